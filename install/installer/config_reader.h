// Reads CONFIG.SYS (and FreeDOS's FDCONFIG.SYS) as DOS reads it, once for
// every way of starting the PC: what FILES and BUFFERS each boot choice
// gets, and which lines a rewrite must put right. Text only: no file is
// opened here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The two settings, and the least of each that every boot choice must get.
constexpr int files_setting = 0;
constexpr int buffers_setting = 1;
constexpr int needed_at_least[2] = {20, 15};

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

// The number a FILES= or BUFFERS= line sets, read as DOS reads it: the
// decimal digits after '=', blanks and tabs before them skipped, up to the
// first other character; 0 without digits, 32767 at most.
std::int16_t parse_files_value(std::string_view line);
std::int16_t parse_buffers_value(std::string_view line);

// A FILES or BUFFERS line too low (or of a value DOS refuses) that a boot
// choice falling short of that setting reads: the rewrite raises it where
// it stands.
struct line_to_raise {
    std::size_t begin = 0;         // where the line starts in the text
    std::size_t next = 0;          // where the line after it starts: its line end goes with it
    std::string_view before_word;  // indent and FreeDOS prefix, kept
    int setting = files_setting;
    bool high = false;             // FILESHIGH= or BUFFERSHIGH=
    std::string_view second;       // BUFFERS' second number (read-ahead buffers), kept
};

// The text read for every boot choice, in a few passes over it. The text
// must outlive the reading.
class config_reading {
public:
    explicit config_reading(std::string_view text);
    ~config_reading();
    config_reading(const config_reading&) = delete;
    config_reading& operator=(const config_reading&) = delete;

    bool sufficient() const;
    std::vector<boot_choice> boot_choices() const;

    std::string_view text() const;
    // Where DOS stops reading: at the first Ctrl-Z, else the end.
    std::size_t reading_end() const;
    // Where the first block line ("[MENU]") starts; npos without one.
    std::size_t first_block() const;
    // A choice that falls short of the setting has no line for it at all:
    // the rewrite adds one.
    bool lacks(int setting) const;
    // Calls visit for each line to raise, in the order of the text.
    void each_line_to_raise(const std::function<void(const line_to_raise&)>& visit) const;

private:
    struct parts;
    std::unique_ptr<parts> parts_;
};

}  // namespace installer
