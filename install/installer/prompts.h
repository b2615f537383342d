// The installer's keyboard layer: the two key reads, the beep, the line
// editor and the four prompt idioms the flows repeat.
#pragma once

#include <cstdint>

namespace installer {

// Console read without echo: a character's code, or 0 and then the scan code.
int read_console_key();
// BIOS read: a character's code 1..255, or minus the scan code (Up is -72).
std::int16_t read_key();
void beep();

// A single-key answer read with read_console_key: the character's code, or
// no_character for a key without one. Its scan code is read and dropped, so
// that an arrow or function key can never pass for a letter or Esc.
constexpr int no_character = -1;
int read_answer_key();

// Fixed-width input field at the cursor. Returns 13 (Enter), 27 (Esc),
// -72 (Up) or 255 (field full, or start not below width).
std::int16_t edit_field(char* buffer, int width, int start);

// Returns 'A'..'J' after showing it with ':' at (column, row). Esc aborts.
char ask_drive_letter(int column, int row);
// True for Y or y. Esc aborts when escape_aborts, else it is a no.
bool ask_yes_no(int column, int row, bool escape_aborts);
// Returns on any key but Esc, which aborts.
void wait_start_or_cancel(int column, int row);
// Returns after one keystroke, Esc included.
void wait_any_key(int column, int row);

}  // namespace installer
