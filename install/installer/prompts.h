// The installer's keyboard layer: the two key reads, the beep, the line
// editor and the prompt idioms the flows repeat. Each idiom that asks a
// question is given the question's name (answers.h): from an answer file
// it takes that question's answer instead of keys, checks it as it checks
// keys, and shows it as typed keys would have; every answer it takes goes
// into the log and the recording. A question that ends the run (Esc where
// it cancels, an answer of the file refused) says so in the outcome it
// returns; the answer itself goes into the last argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installer/outcome.h"
#include "pc/console/console.h"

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

// One key for a choice among accepted: at the keys any other is read past.
// From a file the answer is one of accepted ("Esc" for 27), shown nowhere,
// as keys are not. Esc, when accepted, cancels.
outcome ask_key(const char* question, std::string_view accepted, int& key);
// edit_field for a question, however the field is ended: from a file the
// answer is the field's text (at most width characters a field takes),
// typed into the field.
outcome ask_field(const char* question, char* buffer, int width, int start);
// Why a whole line does not do for its question (what it names is there
// already, say); empty when it does.
using line_check = std::string (*)(const std::string& line);
// DOS line input (echoed at the cursor) for a question, may_take as for
// dos::read_line: from a file the answer is the line, at most max_chars
// characters, each of them one the typed line would take where it stands.
// A line that refused finds wrong is refused on its line: a beep, the text
// cleared, and the line asked again (from a file: the answer refused).
outcome ask_line(const char* question, std::size_t max_chars, dos::line_filter may_take, line_check refused,
                 std::string& line);

// 'A'..'J', shown with ':' at (column, row). Esc cancels.
outcome ask_drive_letter(const char* question, int column, int row, char& letter);
// yes for Y or y. Esc cancels when escape_cancels, else it is a no. From a
// file the answer is Y or N (either case), or Esc where it cancels.
outcome ask_yes_no(const char* question, int column, int row, bool escape_cancels, bool& yes);
// An "Insert ..." screen: goes on at any key but Esc, which cancels. From a
// file the answer names the diskette each drive is to hold, "A:BOOT
// B:BLANK1" (by label, dos::diskette_label), and they are put in; or Esc.
outcome wait_start_or_cancel(const char* question, int column, int row);
// The screen's test, made on the diskettes now in: passed gives the answer,
// the diskettes of A: and B: (logged, recorded). A failed test from a file
// ends the run, the answer refused, naming the question and why; at the
// keys it is logged and the run goes on for the caller to ask again.
outcome diskettes_tested(const char* question, bool passed, std::string_view why);
// Returns after one keystroke, Esc included. From a file it goes on at once:
// it asks nothing.
void wait_any_key(int column, int row);

}  // namespace installer
