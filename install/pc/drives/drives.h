// The drives of the emulated PC: booting it, each drive's medium and
// diskettes, the words for a drive that cannot be used, its room and the
// check mode that sees every drive through a copy-on-write layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "pc/paths/paths.h"

namespace dos {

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

// What keeps the diskette in a ready drive (0 = A:) from taking changes, in
// drive_problem's words: "C: is write-protected: DOS_DRIVE_C=/x/ro.img has
// no write permission". Empty when it takes them, and for a drive that is
// not ready (drive_problem says why).
std::string write_protection(int drive);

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

// While one lives, each drive's folder is found once, each folder's write
// protection read once, each folder's listing checked once, and what each
// entry is (file or directory, its size) seen once, not at every name: for
// the run of one command line, and for work between two key waits (a room
// check, a copy and the listings around it). Only at a key wait can a
// diskette be changed or a write-protect tab moved: what was seen before
// one is looked at afresh after it. They nest.
class holding_diskettes {
public:
    holding_diskettes();
    ~holding_diskettes();
    holding_diskettes(const holding_diskettes&) = delete;
    holding_diskettes& operator=(const holding_diskettes&) = delete;
};

namespace internal {

// The run of one command line holds the diskettes (holding_diskettes).
using diskettes_held = holding_diskettes;

// A key was waited for: what the holding saw is looked at afresh.
void forget_what_was_held();

// No folder from the one holding r up to the drive's root is write-protected.
bool disk_writable(const resolved_path& r);

// True for a host file system whose files are no diskette's (proc, sysfs,
// devtmpfs and the like). dev is the st_dev of path.
bool pseudo_file_system(dev_t dev, const char* path);

}  // namespace internal

}  // namespace dos
