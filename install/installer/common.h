// The installer's one shared record, its colours and what the flows'
// screens and closing messages share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/outcome.h"
#include "pc/errors.h"

namespace installer {

struct install_settings_record {
    std::int16_t install_kind;   // the last menu key, as typed
    char install_drive[3];       // "C:" and NUL
    char boot_drive[3];          // "C:" and NUL
    char program_dir_name[20];   // at most 19 characters and NUL
    std::int16_t custom_dir;     // 1 when program_dir_name is the program directory
};

// Zeroed at start, as static storage is.
extern install_settings_record install_settings;

// The hard-drive flow could not select the drive (0 = A:): "Error in
// selecting drive.", the drive's problem on the line below it.
outcome drive_not_selected(int drive);

// A text in rows of at most width characters, broken at a blank, or in a
// word longer than a row after a backslash or slash in it, else where it is
// full: nothing of it is cut off, and a name shorter than a row stays on one.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// The problem of each drive given that has one (dos::drive_problem), each
// in rows of its own below what the screen shows so far, for a closing
// message.
void write_drive_problems(const std::vector<int>& drives);

// Why a diskette screen does not take the diskettes now in: the screen's
// own error line (none for a drive that is not ready or takes no writes)
// and the reason, which says what was looked for or what is wrong with the
// drive.
struct refusal {
    const char* error_line = nullptr;  // " The Disk in A: is not the Postrider Disk."
    std::string reason;                // "A: holds no PRD.EXE"

    bool refused() const { return error_line != nullptr || !reason.empty(); }
    // Both on one line, for standard error and the log.
    std::string text() const;
};

// The refusal on the lowest rows a terminal of 24 rows shows: the error
// line, then the reason wrapped in rows of its own, the last on row 24. A
// one-row reason leaves the error line on row 23.
void show_refusal(const refusal& r);

// A diskette screen: paint writes its prompts, the key is waited for at
// (column, row), and test tells what is wrong with the diskettes now in.
// The screen comes again, with the refusal under its prompts, until the
// test passes; Esc cancels.
outcome wait_for_diskettes(const char* question, void (*paint)(), int column, int row,
                           const std::function<refusal()>& test);

// The Postrider Disk in A:, or why not, with the screen's error line.
refusal postrider_disk_in_a(const char* error_line);
// "A: holds no PRD.EXE": where a file was looked for (the drive and, when
// it is not the root, its current directory).
std::string holds_no(int drive, const char* name);
// What keeps the drive from being written to: its problem, or its write
// protection. Empty when it takes writes.
std::string unwritable(int drive);

// The colours of the installer's screens, as PC colour numbers.
constexpr int blue = 1;               // the background
constexpr int bright_white = 15;      // the text
constexpr int blinking_bright_white = bright_white + 128;  // the copying notice

// A cleared screen in the installer's colours, bright white on blue.
void clear_to_installer_colours();

// " PLEASE WAIT, COPYING FILES. " in blinking bright white at row 7, left in
// that colour for what follows.
void show_please_wait();

// The closing message of a complete installation: "Installation Complete"
// and the steps to start the program, after a reboot when CONFIG.SYS was
// changed; the steps stand one under the other.
std::string complete_summary(bool reboot, const std::vector<std::string>& steps);
// Names for a closing message: separated by blanks, in lines that fit the
// 80-column screen, each line indented by two blanks and ended by "\n", so
// that a long list does not scroll the heading above it away.
std::string name_lines(const std::vector<std::string>& names);

// A file of an installation that is not there whole, and why (none when
// the flow cannot tell: a command copied it).
struct missing_file {
    std::string name;
    dos::dos_error why = dos::dos_error::none;
};

// The missing files for a closing message, in rows as name_lines makes
// them: first those without a known reason, then for each reason, in the
// order first met, a row "  Reason: NAME NAME ..." (continued in rows
// indented by four blanks).
std::string missing_lines(const std::vector<missing_file>& files);

// The closing message of an installation that did not complete: the
// heading, the missing files of each disk under its own line, the drive
// problems, the CONFIG.SYS reminder when it was changed and the line that
// names the changed file and its backup.
struct missing_on {
    std::string heading;  // "Missing from the Program Disk:", or empty
    std::vector<missing_file> files;
};
// drives are those the run used: each one's problem, if it has one, is
// named below the files.
outcome incomplete(const std::string& heading, const std::vector<missing_on>& disks, bool reboot,
                   const std::vector<int>& drives);

}  // namespace installer
