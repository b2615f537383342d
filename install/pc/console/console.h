// The keyboard, the speaker, and the console behind them: the terminal or a
// test script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>


namespace dos {

// One keystroke as the PC keyboard gives it: a character code, or 0 and a
// scan code for a key without a character.
// Named keys: pc/console/pc_keys.h.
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

}  // namespace dos
