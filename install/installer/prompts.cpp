// The installer's keyboard layer: the console and BIOS key reads, the error
// beep, the fixed-width line editor and the single-key prompt idioms.
#include "prompts.h"

#include <string>

#include "pc/dos_services.h"
#include "installer/common.h"

namespace installer {

namespace {

constexpr int key_escape = 27;
constexpr int key_enter = 13;
constexpr int key_backspace = 8;
constexpr int key_up = -72;
constexpr std::int16_t field_full = 255;

bool is_field_char(int k)
{
    return k >= 32 && k <= 125;
}

int upper_case(int k)
{
    return (k >= 'a' && k <= 'z') ? k - 'a' + 'A' : k;
}

void put_char(char ch)
{
    dos::console_write(std::string_view(&ch, 1));
}

}  // namespace

int read_console_key()
{
    return dos::console_read_char();
}

std::int16_t read_key()
{
    dos::pc_key key = dos::bios_read_key();
    if (key.ch != 0)
        return key.ch;
    return static_cast<std::int16_t>(-key.scan);
}

int read_answer_key()
{
    int k = read_console_key();
    if (k != 0)
        return k;
    read_console_key();
    return no_character;
}

void beep()
{
    dos::speaker_beep();
}

std::int16_t edit_field(char* buffer, int width, int start)
{
    int p = start;
    bool blanked = false;
    while (p <= width - 1) {
        int k = read_key();
        if (!blanked && is_field_char(k)) {
            // The old answer goes at the first character typed, not before.
            int column = dos::screen.cursor_column;
            int row = dos::screen.cursor_row;
            dos::console_write(std::string(static_cast<std::size_t>(width), ' '));
            dos::move_cursor(column, row);
            blanked = true;
        }
        if (k == key_escape || k == key_up || k == key_enter) {
            buffer[p] = '\0';
            return static_cast<std::int16_t>(k);
        }
        if (k == key_backspace) {
            if (p > 0) {
                dos::move_cursor(dos::screen.cursor_column - 1, dos::screen.cursor_row);
                put_char(' ');
                dos::move_cursor(dos::screen.cursor_column - 1, dos::screen.cursor_row);
                --p;
            }
        } else if (is_field_char(k)) {
            buffer[p] = static_cast<char>(k);
            put_char(static_cast<char>(k));
            ++p;
        } else {
            beep();
        }
    }
    buffer[width] = '\0';
    return field_full;
}

char ask_drive_letter(int column, int row)
{
    for (;;) {
        dos::move_cursor(column, row);
        int k = read_answer_key();
        if (k == key_escape)
            abort_install();
        k = upper_case(k);
        if (k >= 'A' && k <= 'J') {
            char answer[3] = {static_cast<char>(k), ':', '\0'};
            dos::console_write(answer);
            return static_cast<char>(k);
        }
    }
}

bool ask_yes_no(int column, int row, bool escape_aborts)
{
    dos::move_cursor(column, row);
    int k = read_answer_key();
    if (escape_aborts && k == key_escape)
        abort_install();
    return upper_case(k) == 'Y';
}

// A key without a character counts as one other key.
void wait_start_or_cancel(int column, int row)
{
    dos::move_cursor(column, row);
    if (read_answer_key() == key_escape)
        abort_install();
}

void wait_any_key(int column, int row)
{
    dos::move_cursor(column, row);
    read_answer_key();
}

}  // namespace installer
