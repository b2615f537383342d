// The 80 x 25 text screen and standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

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

// The screen of the PC now (its state: boot_pc makes a fresh one).
extern text_screen& screen;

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

}  // namespace dos
