// Makes sure CONFIG.SYS (and FreeDOS's FDCONFIG.SYS) give every way of
// starting the PC at least 20 files and 15 buffers: leaves a sufficient file
// alone, creates a missing one, or backs it up and rewrites only the lines
// that fall short.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// What one boot choice gets from the file: a menu item (MS-DOS [MENU]
// blocks) together with a FreeDOS menu number ("1?" lines).
struct boot_choice {
    std::string block;  // the chosen block's name, upper case; empty without a menu
    int digit = -1;     // FreeDOS menu number 0-9; -1 without one
    int files = -1;     // FILES in force; -1 when no line sets it
    int buffers = -1;   // BUFFERS in force; -1 when no line sets it
};

// Reads the text as DOS reads it, once for every boot choice: the lines
// before the first block, [COMMON] blocks, the chosen block and the blocks it
// includes, FreeDOS's "!" and "n?" prefixes; the last accepted value counts.
std::vector<boot_choice> read_boot_choices(std::string_view text);

// True when every boot choice gets at least 20 files and 15 buffers.
bool config_sufficient(std::string_view text);

// Takes the new text in pieces; false when a piece could not be written.
using text_sink = std::function<bool(std::string_view)>;

// The text put right: every FILES or BUFFERS line that is too low for a
// choice that falls short is replaced in its place, and FILES=20 or
// BUFFERS=15 is added before the first block for a choice that gets none.
// Every other byte stays as it was. False when the sink failed.
bool write_corrected_config(std::string_view text, const text_sink& out);
std::string corrected_config(std::string_view text);

// Works on "config.sys" in the current directory of the current drive, and
// on "fdconfig.sys" when that is there too (FreeDOS reads it instead).
// Returns 0 when they were sufficient and left untouched, 1 when one was
// created or rewritten (the computer must then be restarted). Ends the
// program with status 1 when a file cannot be read, backed up or written;
// that file is then exactly as it was.
std::int16_t update_config_sys();

// True when update_config_sys, run in the current directory of the drive,
// would create or rewrite a file there (so the drive must take writes). A
// file that cannot be read counts as no change: update_config_sys ends on
// it, saying so.
bool config_sys_would_change(int drive);

// After update_config_sys: one line for each file it rewrote, naming the
// file and its backup, for the closing screen; empty when none was.
std::string config_change_note();

// The number a FILES= or BUFFERS= line sets, read as DOS reads it: the
// decimal digits after '=', blanks and tabs before them skipped, up to the
// first other character; 0 without digits, 32767 at most.
std::int16_t parse_files_value(std::string_view line);
std::int16_t parse_buffers_value(std::string_view line);

}  // namespace installer
