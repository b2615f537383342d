// What the tests use to make the PC fail where a real one may: a host file
// operation that fails, a kill at an image write, a full disk, a file system
// without unnamed files.
#pragma once

namespace dos {

// Test hook: the n-th host file operation from now (open, read, write,
// close, rename, remove, mkdir) fails without touching the host file (a
// failed close still lets it go); 0 turns it off. A failed open reports
// access denied, a read a read fault, a write a write fault, a close a read
// or write fault after the stream's direction, and a rename, remove or
// mkdir a write fault. The replacing of a written image counts as one
// operation too.
void fail_file_operation(int n);
// Host file operations counted since the start (for the countdown loops).
int file_operations();
// Test hook: called before every write and every sync of an image or of
// its journal (a test kills the program there); nullptr for none.
void on_image_write(void (*hook)());
// Test hook: action runs just before the n-th host file operation from now
// (a test stops or ends the program there); 0 turns it off.
void at_file_operation(int n, void (*action)());
// Test hook: the disk in the drive has no room left, as a full disk: every
// write of a byte to a file on it fails with insufficient_disk_space. boot_pc ends it.
void fill_disk(int drive);

// Test hook: every temporary is made under a hidden name, as on a file
// system that cannot make a file without one (FAT, NFS). boot_pc ends it.
void name_every_temporary();

namespace internal {

// Counts one host file operation; true when the test hook wants it to fail.
bool fault_now();

}  // namespace internal

}  // namespace dos
