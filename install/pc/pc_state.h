// The emulated PC's state in one object, the_pc: what the program set it up
// with, kept from one boot to the next (the console behind it, the log, the
// drives an emulator's configuration gives, the check mode), and what each
// boot_pc makes afresh (the drives, the screen, the journal and its
// account, the media and what is kept of them). Only what a signal handler
// reads lies outside it, in plain variables of fixed size beside the code
// that sets them: program_end.cpp's closing note, image_drive.cpp's signal
// flags, log.cpp's descriptor, temporaries.cpp's slots and screen.cpp's held
// output.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "pc/console/console.h"
#include "pc/console/console_internal.h"
#include "pc/console/program_end.h"
#include "pc/console/screen.h"
#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/log/account_internal.h"
#include "pc/log/journal.h"
#include "pc/media/medium.h"
#include "pc/media/overlay.h"
#include "pc/paths/listings.h"

namespace dos {

struct dos_file;

namespace internal {

class folder_medium;
class folder_overlay;
class image_medium;

struct drive_state {
    bool exists = false;
    // Absolute host folders, one per diskette; a drive given as one folder
    // holds one. Kept as names and looked up at every access.
    std::vector<std::string> diskettes;
    // Each diskette as its variable spells it; empty for A: without one.
    std::vector<std::string> given;
    int diskette = 0;
    bool write_protected = false;  // the configuration's -ro: every diskette of the drive
    // The current directory below the root, as the host spells its parts.
    std::vector<std::string> current_dir;
};

struct disk_state {
    drive_state drives[drive_count];
    int current = 0;
    dos_error error = dos_error::none;
    int fault_countdown = 0;  // 0: no fault planned
    int action_countdown = 0; // 0: no test action planned
    void (*action)() = nullptr;
    bool full[drive_count] = {};  // the test hook's full disks
    bool unnamed_temporaries = true;  // false: the test hook's file system without them
    int operations = 0;       // host file operations since boot
    std::set<dos_file*> open_files;
    // What was found of the diskettes during the command line being run
    // (see diskettes_held): each drive's folder, and whether a folder takes
    // writes. Nothing is kept outside one.
    int diskettes_held = 0;
    unsigned held_command = 0;  // counts the command lines run, to tell them apart
    std::optional<drive_medium*> held_media[drive_count];
    std::map<std::string, bool> held_writable;
    // What each host path looked at was, and the size of a file, taken with
    // its kind. No size is kept while a folder's file is open for writing,
    // and those kept before go when one is opened: a size counts only when
    // taken in the current sizes_round (folder_medium.cpp).
    struct held_entry {
        bool is_directory = false;
        bool sized = false;
        unsigned sizes_round = 0;
        std::uint64_t size = 0;
    };
    std::unordered_map<std::string, held_entry> held_entries;
    unsigned sizes_round = 0;
    int folder_writers = 0;  // folder streams open for writing
    // What boot found and did before the log was open (journals rolled
    // back), one line each, for the log's start.
    std::string boot_notes;
};

// What the log knows of a file before a change: the digest of its bytes
// and where they are kept.
struct old_state {
    std::string sha;
    std::string kept;
};

// One descriptor and one lock per image file, shared by the partitions of
// it that are drives.
struct open_image {
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1;       // for reading, and writing when writable
    int lock_fd = -1;  // holds the lock
    bool writable = false;
    int users = 0;
};

struct drive_image {
    std::string medium_name;  // the diskette as the drive's list has it
    file_identity identity;   // of the image file when it was looked at
    std::shared_ptr<image_medium> medium;
    std::string problem;      // why it cannot be used; empty when it can
};

struct kept_listing {
    folder_listing listing;
    file_identity stamp;
    // Read in the same clock tick as the folder's last change: a change later
    // in that tick could leave the stamp as it is, so it serves one look only.
    bool racy = false;
    // The command line during which it was last found current (0: none).
    unsigned looked_at_in = 0;
};

// Where the running command's report goes: standard output, the file named
// by > or >> (a temporary that takes its name when the command is done), or
// nowhere (>NUL).
struct report_channel {
    dos_file* file = nullptr;
    bool discard = false;
};

// What the program set the PC up with: kept from one boot to the next.
struct pc_setup {
    // The console (console.cpp, program_end.cpp): what shows the screen
    // and gives keys, the lines left at the program's own end, the lines for
    // standard error held while the terminal shows the screen, and whether
    // a log or a recording lost part of what it was to get.
    console_backend backend = quiet_backend();
    std::vector<end_line> end_lines;
    std::vector<std::string> held_error_lines;
    bool output_lost = false;

    // The drives of an emulator's configuration (emulator_config.cpp) and
    // the check mode (overlay_device.cpp), for every boot from now on.
    std::vector<std::optional<drive_source>> sources;
    bool check_mode = false;

    // The log (log.cpp): the file open_log made (given up before anything
    // went into it, it goes again), its name as given, whether it is a
    // regular file (one that keeps what undo needs), and what undo needs:
    // each file's old state by host path, the renames both ways, and the
    // count of files whose bytes were kept beside the log.
    std::string made_log;
    std::string log_name;
    bool log_is_file = false;
    std::map<std::string, old_state> coming;
    std::map<std::string, std::string> moved_from;  // target's host path -> source's DOS path
    std::map<std::string, std::string> moved_to;    // source's host path -> target's DOS path
    unsigned kept_files = 0;

    // The images taken out of archives in this run, each in a memory file of
    // its own, by the name the drive's list gives it ("/x/set.zip#disk1.img")
    // (diskette_sets.cpp).
    std::map<std::string, int> archive_members;
    // Whether each device is a pseudo file system: a mount keeps its device
    // number while it lasts (pseudo_fs.cpp).
    std::map<dev_t, bool> pseudo_devices;
    // The temporaries made in this run, for their names (temporaries.cpp).
    unsigned temporaries_made = 0;
    // The block of memory copies go through, kept from one to the next: a
    // COPY of many small files would otherwise take and give back one for
    // each (copy.cpp).
    std::unique_ptr<unsigned char[]> copy_block;
    std::size_t copy_block_size = 0;
    // Test hook: the kill tests end the program from here at the n-th host
    // write or sync (image_store.cpp).
    void (*image_write_hook)() = nullptr;
};

// What a boot makes afresh. The media come first: what is kept of them
// refers to them, and goes first.
struct pc_booted {
    // Host folders as media, one per folder, kept while its root is the
    // same folder; one that another folder took the place of stays until
    // boot: a stream being written may still need it (folder_medium.cpp).
    std::map<std::string, std::shared_ptr<folder_medium>> folders;
    std::vector<std::shared_ptr<folder_medium>> retired_folders;
    // A check run's layers (overlay_device.cpp, overlay_medium.cpp): what
    // they all hold in memory, each image's and each folder's.
    std::uint64_t overlay_memory = 0;
    std::map<std::tuple<dev_t, ino_t, std::uint64_t>, std::unique_ptr<overlay_device>> image_overlays;
    std::map<std::string, std::shared_ptr<folder_overlay>> folder_overlays;
    // The image files open in this program, and the images in the drives,
    // with the changes that could not be made lasting, one line each
    // (image_drive.cpp).
    std::vector<std::unique_ptr<open_image>> open_images;
    drive_image images_in_drive[drive_count];
    std::string lost_changes;
    // The image files the boot's look for journals opened, held until the
    // start drive is picked (image_drive.cpp).
    std::vector<open_image*> held_from_boot;

    // The drives, their current directories and what is held of them while
    // a command line runs; the last error; the test hooks' countdowns.
    disk_state disk;
    // The folder listings kept while each folder is unchanged (listings.cpp).
    std::unordered_map<std::string, kept_listing> listings;
    // The journal of changes and whether each is logged (from log_start
    // on) (journal.cpp); the account folded from it (account.cpp).
    std::vector<change> changes;
    bool changes_logged = false;
    account_state account;

    // The screen, and everything sent to standard output (screen.cpp).
    text_screen screen;
    std::string stdout_record;
    // The keyboard (console.cpp): the type-ahead buffer, the scan code a
    // key without a character leaves for the next DOS read, and the label
    // each diskette of A: and B: was last seen with, by its place in the
    // drive's list.
    std::deque<pc_key> type_ahead;
    int pending_scan = -1;
    std::vector<std::string> seen_labels[2];

    // The running command's report and every line of it, for the log, and
    // whether its last copy found the disk full (interpreter.cpp).
    report_channel report;
    std::string report_text;
    bool disk_full = false;
};

struct pc_state {
    pc_setup setup;
    pc_booted booted;
};

// The one PC. boot_pc gives it a fresh booted part.
extern pc_state& the_pc;

// The drives' part, by the short name their code has always used.
inline disk_state& disk = the_pc.booted.disk;

}  // namespace internal

}  // namespace dos
