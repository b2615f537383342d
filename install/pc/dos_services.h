// The emulated PC the installer runs on: drives played by host folders, DOS
// names and paths, DOS file streams, whole-file copy and replacement, the
// 80 x 25 text screen, the keyboard buffer, the environment and the built-in
// command interpreter.
// Every other module of the installer reaches the machine only through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// ===================================================================
// Drives and paths
// ===================================================================

constexpr int drive_count = 10;  // A: to J:

// Starts the emulated PC: reads DOS_DRIVE_A .. DOS_DRIVE_J (each a folder or
// an image file, for A: and B: also a ':'-separated list of diskettes, the
// first in the drive; "disk.img@2" is partition 2 of a hard-disk image),
// picks the current drive and directory from the starting directory,
// gives COMSPEC its boot value when the environment has none, and removes
// the temporaries a killed run left on the drives.
void boot_pc();

// A drive as the user's emulator configuration gives it (--dosbox-conf,
// --86box-cfg; see emulator_config.h). boot_pc takes it for a drive that
// no DOS_DRIVE_ variable names: the variable wins.
struct drive_source {
    // Absolute host paths, one per diskette, the first in the drive: folders
    // or image files ("disk.img@2" partition 2). Empty: the drive is not
    // set up, and refusal says why.
    std::vector<std::string> media;
    std::vector<std::string> given;  // each as the configuration spells it
    bool write_protected = false;    // nothing on the drive may change (-ro)
    bool diskette_drive = false;     // a floppy drive (-t floppy), whatever its letter
    std::string origin;              // "line 12 of dosbox.conf"
    std::string refusal;             // "line 12 of dosbox.conf mounts an ISO"
};
// The sources for every boot_pc from now on, by drive number (0 = A:); a
// drive without one (nullopt, or past the vector's end) comes from its
// variable as before, A: from the starting directory. {} forgets them.
void set_drive_sources(std::vector<std::optional<drive_source>> sources);
// The drive's source; nullptr when it has none.
const drive_source* drive_source_of(int drive);
// The medium in the drive now: a host folder or image file ("hd.img@2"),
// absolute; empty when the drive does not exist.
std::string diskette_in(int drive);

// The drive number (0 = A:) of a letter, or -1 for anything but A..J / a..j.
int drive_number(char letter);
char drive_letter(int drive);

int current_drive();
// Makes the drive current. False when it does not exist or is not ready.
bool select_drive(int drive);
bool drive_exists(int drive);  // has a variable or configuration line naming a folder or image
// Exists and its folder or image is usable now. A folder on a pseudo file
// system (proc, sysfs, devtmpfs and the like) is never ready: its files are
// no diskette's, and reading some of them would never end.
bool drive_ready(int drive);
// What keeps a drive (0 = A:) from being used, naming the drive, its
// variable or medium and what is wrong: "C: is not set up: DOS_DRIVE_C is
// not in the environment", "B: is DOS_DRIVE_B=/x/B-blnk1, which does not
// exist", "A: is DOS_DRIVE_A=x.img, which is not a FAT diskette image: it
// has no FAT boot sector". Empty when the drive is ready. Every such line
// of the program comes from here.
// (Changes that could not be written back into an image are told by
// end_program.)
std::string drive_problem(int drive);

// The drive's current directory in DOS form: "\" at the root, "\PRD\SUB" below.
std::string current_directory(int drive);

// Diskettes of a drive given as a list. A drive given as one folder holds
// one diskette.
int diskette_count(int drive);
int diskette_index(int drive);           // 0-based
void next_diskette(int drive);           // round the list
// An image's volume label, else the last part of the folder's or file's name.
std::string diskette_label(int drive);

enum class dos_error {
    none,
    file_not_found,
    path_not_found,
    access_denied,    // read-only file, or a directory where a file was asked
    write_protected,  // the folder has no write permission
    invalid_name,     // characters DOS refuses, or a device name
    invalid_drive,    // no such drive
    not_ready,        // drive's folder is not there
    already_exists,
    read_fault,
    write_fault,
    onto_itself,      // a copy whose target is its own source
    insufficient_disk_space,  // an image's clusters or root directory full
};

// The last error a service below reported (like DOS's extended error).
dos_error last_error();
// Plain words for an error, as DOS would say it ("File not found").
const char* error_text(dos_error e);

// One DOS path turned into a host path. Every file service goes through
// resolve_path; nothing else builds a host path.
namespace internal {
class drive_medium;
}

struct resolved_path {
    dos_error error = dos_error::none;
    internal::drive_medium* medium = nullptr;  // the drive's medium as it was resolved
    int drive = 0;
    std::string dos_path;   // full DOS form, upper case: "C:\PRD\DRVCFG.MEM"
    // Where it is, or would be created, as a user finds it: a host path, or
    // for an image the file and the path in it as mtools takes them
    // ("/x/hd.img@@1M ::/PRD/PRD.EXE").
    std::string host_path;
    bool exists = false;
    bool is_directory = false;
    bool is_null_device = false;  // NUL
};

// Resolves drive + current directory + name. Every part but the last must
// exist; the last may be missing (exists false, host name in upper case).
// Names are cut to 8.3; '.' and '..' stay inside the drive.
resolved_path resolve_path(std::string_view name);

// True when both name the same existing host file, whatever the spelling,
// case or drive letter (two drives may be one folder).
bool same_file(const resolved_path& a, const resolved_path& b);

// True when DOS takes the character in a file or directory name: a letter,
// a digit or one of the signs it allows. Not '.', which only parts the base
// name from the extension.
bool dos_name_char(char c);

// True when a DOS name (one part, 8.3) matches a pattern with * and ?.
bool wildcard_match(std::string_view pattern, std::string_view name);

struct dir_entry {
    std::string name;  // 8.3, upper case, as DOS shows it
    bool is_directory = false;
    std::uint64_t size = 0;
};

// Entries of a directory matching a pattern ("A:*.*", "C:\PRD\*.DBF",
// "B:X.TXT"), files only unless with_directories, sorted by host order.
// Empty and last_error() set when the directory cannot be read.
std::vector<dir_entry> list_directory(std::string_view pattern, bool with_directories = false);

// While one lives, what the drives hold is found once and each file looked
// at once, as during one command line: for work that waits for no key (a
// copy and the listings around it).
class holding_diskettes {
public:
    holding_diskettes();
    ~holding_diskettes();
    holding_diskettes(const holding_diskettes&) = delete;
    holding_diskettes& operator=(const holding_diskettes&) = delete;
};

// What keeps the diskette in a ready drive (0 = A:) from taking changes, in
// drive_problem's words: "C: is write-protected: DOS_DRIVE_C=/x/ro.img has
// no write permission". Empty when it takes them, and for a drive that is
// not ready (drive_problem says why).
std::string write_protection(int drive);

// ===================================================================
// Directories and files
// ===================================================================

int change_directory(std::string_view path);  // 0 on success
int make_directory(std::string_view name);    // 0 on success
bool file_exists(std::string_view name);      // a file (not a directory)
std::optional<std::uint64_t> file_size(std::string_view name);
int remove_file(std::string_view name);       // 0 on success
int remove_directory(std::string_view name);  // an empty one; 0 on success
// Renames a file, or moves it within its drive. An existing target file is
// replaced, and the file takes over its host name and permissions. 0 on
// success.
int rename_file(std::string_view from, std::string_view to);

struct dos_file;  // an open stream

// Modes: "r" text read, "a" text append, "w" text write, "rb", "wb".
// Text read drops every CR and ends at Ctrl-Z; text write sends LF as CR LF.
// nullptr on failure, with last_error() set.
dos_file* open_file(std::string_view name, const char* mode);
int read_char(dos_file* f);  // a byte 0..255, or -1 at end of file or on error
std::size_t read_block(dos_file* f, void* buffer, std::size_t size);
// Streams keep no write buffer: each block goes to the host file at once.
// Returns the bytes taken; fewer than size means a write error.
std::size_t write_block(dos_file* f, const void* data, std::size_t size);
bool write_text(dos_file* f, std::string_view text);  // false on a write error
void rewind_file(dos_file* f);
bool file_failed(dos_file* f);  // a read or write error happened on it
// Closes and frees the stream. 0 on success; -1 when the host file would not
// close (last_error() a read or write fault, after the stream's direction)
// or the stream was not open.
int close_file(dos_file* f);
// Closes every stream still open (at program end).
void close_all_files();

// Makes every image's changes lasting now (ends its transaction), as a
// diskette change and the program's end do. False when one could not be.
bool save_images();
// The same, with a line for each image whose changes could not be made
// lasting and are lost ("C: /x/hd.img was not written: why."); empty when
// all were.
std::string commit_images();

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

// ===================================================================
// Check mode
// ===================================================================

// From the next boot_pc on (on) every drive is seen through a copy-on-write
// layer: the installation runs as usual, and nothing of any drive changes,
// not a byte, a time stamp, a journal or a lock left. Images are opened for
// reading only and their commits keep nothing; the room on a drive is what
// it would be after the run's writes, so a file that would not fit fails
// as it would in a real run.
void set_check_mode(bool on);
bool check_mode();

// The room on the diskette in a drive (0 = A:), as DOS counts it.
struct drive_room {
    std::uint64_t free_bytes = 0;
    std::uint32_t cluster_bytes = 512;  // what a file's size is rounded up to
    // Free entries of a root directory of fixed size (FAT12, FAT16);
    // nothing where the root grows as needed.
    std::optional<std::uint32_t> root_slots_free;
};
// Nothing when the drive is not ready or cannot tell.
std::optional<drive_room> room_on(int drive);

// ===================================================================
// Whole files
// ===================================================================

// Every file written whole goes to a temporary beside it first, so no
// listing, COPY *.* or file test ever finds it: a new file is written with
// no name at all where the host's file system can do that (O_TMPFILE), and
// otherwise, as a replacement always is, under a host name DOS cannot see
// (".install-tmp.<process>.<n>.<name>"). Only a temporary that was written
// and checked in full (and synced, when it replaces a file) takes the file's
// name, so the file is at every moment the old one (or none) or the whole
// new one, even when the program is killed. The original of a replaced file
// stays until the rename.

// Where a copy_file stopped.
enum class copy_step {
    done,
    onto_itself,    // the target is the source: nothing was opened
    open_source,
    create_target,  // the target is as it was
    read,           // the target is as it was
    write,          // a write, or the closing of the copy: the target is as it was
    rename,         // the whole copy could not take the target's name: the target is as it was
};

struct copy_result {
    copy_step failed_at = copy_step::done;
    dos_error error = dos_error::none;  // why, as the file layer said it
};

// Copies a file byte for byte, block_size bytes at a time, into a temporary
// that takes the target's name (and an old target's host name and
// permissions) once all of it is there. A target that is the source itself
// is refused before either is opened. A copy that fails leaves the target as
// it was and no temporary. A target of NUL takes the bytes and keeps nothing.
copy_result copy_file(std::string_view from, std::string_view to, std::size_t block_size);

// Where a replace_file stopped.
enum class replace_step {
    done,
    create,  // the temporary file could not be made
    write,   // writing or closing it failed
    rename,  // it could not take the file's place
};

struct replace_result {
    replace_step failed_at = replace_step::done;
    dos_error error = dos_error::none;  // why, as the file layer said it
};

// Gives a file new contents so that it is at every moment either the old
// file or the whole new one. write_contents writes them into a stream
// opened with mode ("w" or "wb") on a temporary beside the file and returns
// false on a write error. Only when every write and the close succeeded
// does the temporary take the file's place, with the replaced file's host
// name and permissions; on any failure it is removed again and the file is
// as it was.
replace_result replace_file(std::string_view name, const char* mode,
                            const std::function<bool(dos_file*)>& write_contents);
// The same for contents held whole, written in binary.
replace_result replace_file(std::string_view name, std::string_view bytes);

// Removes every temporary being written now. For an ending signal's
// handler: it only calls unlink() on names kept in fixed buffers, so it is
// safe to call there. A temporary left by a run that could not do this
// (killed) is removed when the next run starts (boot_pc), on every drive.
void remove_temporaries_now();

// ===================================================================
// What the program changed
// ===================================================================

enum class change_kind {
    directory_made,
    file_made,
    file_replaced,  // new contents: rewritten, replaced by a copy or a rename, or added to
    file_removed,
};

// One change, as the file services made it. A whole-file replacement is one
// entry, its temporary file none.
struct change {
    change_kind kind = change_kind::file_made;
    std::string dos_path;   // "C:\PRD\DRVCFG.MEM"
    std::string host_path;  // the host file or folder
    std::uint64_t size = 0; // a file's size as made or replaced; 0 otherwise
};

// Every change since boot_pc, in order. A stream opened for writing counts
// when it is closed; a renamed file is removed under its old name and made
// (or replaces another) under its new one.
const std::vector<change>& changes();
// Calls listener after each change is recorded (a log, the program's own
// account of what it did). boot_pc forgets the listeners.
void add_change_listener(std::function<void(const change&)> listener);
// "directory made", "made", "replaced", "removed".
const char* change_kind_text(change_kind kind);

// ===================================================================
// Environment
// ===================================================================

// "NAME=value" sets NAME in the program's own environment.
void set_environment(std::string_view assignment);
std::string get_environment(std::string_view name);

// ===================================================================
// Text screen
// ===================================================================

constexpr int screen_columns = 80;
constexpr int screen_rows = 25;

struct cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 7;
};

struct text_screen {
    cell cells[screen_rows][screen_columns];  // [row-1][column-1]
    int cursor_column = 1;
    int cursor_row = 1;
    std::uint8_t attr = 7;         // current attribute
    std::uint8_t normal_attr = 7;  // attribute found at start
};

extern text_screen screen;

void set_text_color(int c);       // attr = (attr & 0x70) | (c & 0x8F)
void set_text_background(int c);  // attr = (attr & 0x8F) | ((c * 16) & 0x70)
void restore_normal_attribute();
void clear_screen();                  // blank in current attribute, cursor (1,1)
void move_cursor(int column, int row);  // off the screen: ignored
// Direct console output at the cursor in the current attribute: LF to column
// 1 of the next row, CR to column 1, wrap after column 80, scroll after row 25.
void console_write(std::string_view text);
// Direct console output from (column, row).
void write_at(int column, int row, std::string_view text);
// Standard output: on the console as above, unless it is redirected.
void standard_output(std::string_view text);
// The screen's characters as text, a line for each row up to the last that
// is not blank, blanks at a row's end left out; characters beyond ASCII as
// '?'. Empty for a blank screen.
std::string screen_text();
// Everything sent to standard output since the start (for the test runner).
const std::string& standard_output_record();

// ===================================================================
// Keyboard, speaker and the console behind them
// ===================================================================

// One keystroke as the PC keyboard gives it: a character code, or 0 and a
// scan code for a key without a character.
// Named keys: pc/pc_keys.h.
struct pc_key {
    std::uint8_t ch = 0;
    std::uint8_t scan = 0;

    bool operator==(const pc_key&) const = default;
};

// What shows the screen and delivers keys: the terminal, or a test script.
struct console_backend {
    // Waits for the next key. False when no key will ever come (the program
    // then ends with status 1).
    bool (*next_key)(pc_key& key) = nullptr;
    // Shows the screen as it is now (called before each wait, and before
    // commands and file opens, so that long copies show what was written).
    void (*show_screen)() = nullptr;
    void (*sound_beep)() = nullptr;
    // Called once as the program ends, before exit.
    void (*end)(int status) = nullptr;
    bool stdout_is_console = true;
    // The PC's own key put the next diskette in the drive (0 = A:), before
    // the screen is shown again.
    void (*diskette_changed)(int drive) = nullptr;
    // Standard output is the host's, read as text lines (a run without a
    // terminal): each message ends its line there, in LF.
    bool stdout_in_lines = false;
    // The backend shows the screen on the terminal: a line for standard
    // error that would land in the middle of it waits for the end.
    bool holds_terminal = false;
};

void install_console_backend(const console_backend& backend);

// One line for standard error: at once, or, while the screen is on the
// terminal that standard error goes to, once the terminal is given back at
// the end.
void tell_standard_error(std::string_view line);
// A log or a recording could not be written: the line is told as above, the
// installation goes on, and the program's exit status is at least 1.
void report_output_lost(std::string_view line);
// Called once as the program ends at its own will (not by a signal), before
// the log's last entries; replaces what was set.
void at_program_end(void (*hook)());

// Puts a key into the type-ahead buffer (tests). The PC's own diskette swap
// keys, Ctrl-F3 or F3 for A: and Ctrl-F4 or F4 for B:, never go in: they
// change the diskette at once, from the backend's keys as from these.
void type_ahead(pc_key key);

// The drive (0 = A:) whose next diskette one of the PC's own keys puts in;
// -1 for a key that goes to the program.
int swap_key_drive(pc_key key);

// The line that tells which diskette each drive of several holds and the
// keys that change them ("A: 1 of 2 BOOT  (F3 or Ctrl-F3 A:)"), at most
// width characters (diskette names are cut first); empty when no drive
// holds several diskettes.
std::string diskette_status(std::size_t width);
// What a diskette change put in the drive: "A: now holds A-boot, 2 of 2".
std::string diskette_change_text(int drive);
// DOS console read without echo: a character's code, or 0 then the scan code.
int console_read_char();
// BIOS keyboard read: the next keystroke, character and scan code.
pc_key bios_read_key();
// DOS line input: echoed at the cursor, Backspace edits, at most max_chars
// characters (more beep), Enter ends; the line end is not kept. When
// may_take is given, it says whether c may be added to the line so far (and
// for c '\r' whether the line may end there); what it refuses beeps.
using line_filter = bool (*)(std::string_view line, char c);
std::string read_line(std::size_t max_chars, line_filter may_take = nullptr);

// Speaker: one short tone of fixed length.
void speaker_beep();

// ===================================================================
// Program end
// ===================================================================

// Flushes and closes everything, writes changed images back, lets the
// console restore itself, exits.
[[noreturn]] void end_program(int status);

// For the host's handler of an ending signal (Ctrl-C, SIGTERM, a hang-up).
// True when the program may end now: nothing was unsaved, or the program
// was waiting for a key and its images have been written back. False when
// the PC was busy: it then ends by that signal itself, with its images
// written back, as soon as the work in hand is done.
bool end_on_signal(int sig);
// Ends the program by the signal's own default action (status 128 + sig
// where that action is no end), the log's last line saying so. Safe in a
// signal handler.
[[noreturn]] void die_by_signal(int sig);

// Lines the program wants left below its last screen however it ends (at
// its own end, or by a signal); empty for none. Replaces what was set.
void set_closing_note(std::string_view text);
// The note as set last. Safe in a signal handler: it neither allocates nor
// sees a note half replaced.
const char* closing_note();

// ===================================================================
// The log of a run
// ===================================================================

// A journal of the run in a host file, appended to: each entry is written
// whole as it happens, so a run cut short leaves its log up to the cut.
// Opens the file (made when missing): a regular file, a pipe or fifo that a
// program reads from, or a character device such as a terminal; never
// waits. Empty on success, else why not. An entry that cannot be written
// ends the log there (report_output_lost).
std::string open_log(const std::string& host_path);
// Closes the log before its first entry, removing the file when open_log
// made it: for a run refused before it started.
void give_up_log();
bool log_kept();
// "build/install --undo install.log": how to take back what this run
// changed, when its log is a file that keeps what undo needs; empty
// otherwise.
std::string undo_command();
// One entry: a line, or a heading and the lines below it ("\n" between).
// Nothing while no log is kept.
void log_entry(std::string_view entry);
// A heading with text under it, each line of text indented by four blanks;
// a CR before a line's end is dropped, unless every byte is to be kept (a
// diff that patch is to apply).
std::string log_lines(std::string_view heading, std::string_view text, bool every_byte = false);
// The start: time, version, process and how it runs, then each drive with
// its variable and its folder or image (call after boot_pc, which forgets
// the listeners: from here on each change of the journal is logged as it
// comes).
void log_start(std::string_view version, std::string_view how);
// The screen as the program leaves it and the exit status (end_program
// calls it).
void log_end(int status);
// The host's time as the log writes it: "2025-03-01 14:05:09 +0100".
std::string local_time_text();
// "interrupted by signal N" with nothing but write(2): for a signal handler.
void log_signal(int sig);

// ===================================================================
// Command interpreter
// ===================================================================

// The bytes COPY moves at a time (one host read and one write for the test
// hook). Measured through a block of memory, 64 KiB copied a large file as
// fast as cp did, larger blocks slower again (they no longer stay in the
// processor's cache); between plain files the kernel moves them itself.
constexpr std::size_t command_copy_block_size = 64 * 1024;

// Runs one command line with the built-in interpreter (whatever COMSPEC
// names; nothing reaches the host's shell). Returns the error level:
// 0 when the command did all it was asked.
int run_command(std::string_view line);

}  // namespace dos
