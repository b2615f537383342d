// Makes sure CONFIG.SYS asks for at least 20 files and 15 buffers: leaves a
// sufficient file alone, creates a missing one, or backs it up and rewrites it.
#pragma once

#include <cstdint>
#include <vector>

namespace installer {

// One piece of CONFIG.SYS as read: at most 79 characters, with the line feed
// that ended the line when it fell within them. A longer line takes several
// entries; only the last one has the line feed.
struct config_entry {
    char raw[80];         // as read, NUL-terminated
    char key[80];         // raw upper-cased, every blank removed (tabs stay)
    std::uint8_t length;  // characters in raw, so that a NUL read is kept too
};

struct config_line_store {
    std::vector<config_entry> entries;  // the whole file, in order
    std::int16_t files_enough;          // 1 when some line sets 20 files or more
    std::int16_t buffers_enough;        // 1 when some line sets 15 buffers or more
};

// Filled and used within one call of update_config_sys.
extern config_line_store config_lines;

// Works on "config.sys" in the current directory of the current drive.
// Returns 0 when it was sufficient and left untouched, 1 when it was created
// or rewritten (the computer must then be restarted). Ends the program with
// status 1 when the file cannot be read, backed up or written; CONFIG.SYS is
// then exactly as it was.
std::int16_t update_config_sys();

// Removes every blank from a NUL-terminated line, in place.
void squeeze_blanks(char* line);

// The number set by the line that starts at entry i, read as DOS reads it:
// the decimal digits after '=', blanks and tabs before them skipped, up to
// the first other character; 0 without digits, 32767 at most.
std::int16_t parse_files_value(int i);
std::int16_t parse_buffers_value(int i);

}  // namespace installer
