// The installer's keyboard layer: the console and BIOS key reads, the error
// beep, the fixed-width line editor and the single-key prompt idioms.
#include "prompts.h"

#include <string>
#include <string_view>
#include <vector>

#include "pc/dos_services.h"
#include "installer/answers.h"
#include "installer/ascii.h"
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

// A key's code upper-cased; a key without a character stays as it is.
int upper_case(int k)
{
    return k > 0 && k < 256 ? static_cast<unsigned char>(upper_char(static_cast<char>(k))) : k;
}

void put_char(char ch)
{
    dos::console_write(std::string_view(&ch, 1));
}

bool is_escape_answer(const std::string& text)
{
    return same_but_case(text, "Esc");
}

// The key an answer file's answer stands for: one character, or Esc.
int answer_as_key(const file_answer& a)
{
    if (is_escape_answer(a.text))
        return key_escape;
    if (a.text.size() == 1)
        return static_cast<unsigned char>(a.text[0]);
    return no_character;
}

// How the recording and the log write a key: itself, or Esc.
std::string key_as_answer(int k)
{
    return k == key_escape ? "Esc" : std::string(1, static_cast<char>(k));
}

// The characters a text answer may hold, and how many: as the keys would.
void check_text_answer(const file_answer& a, std::size_t most, int last_char)
{
    if (a.text.size() > most)
        refuse_answer(a, "longer than the " + std::to_string(most) + " characters it takes");
    for (char c : a.text) {
        int k = static_cast<unsigned char>(c);
        if (k < 32 || k > last_char)
            refuse_answer(a, std::string("it cannot take the character ") +
                                 (k >= 32 && k < 127 ? "'" + std::string(1, c) + "'" : "of code " + std::to_string(k)));
    }
}

bool same_label(std::string_view a, std::string_view b, bool exact)
{
    return exact ? a == b : same_but_case(a, b);
}

// Puts the diskette with the label in the drive, going round its list as
// the PC's swap key does. Labels are matched without regard to case, as DOS
// names are (one spelled exactly as given wins). False, and the labels
// seen, when it has none such.
bool put_in(const diskette_choice& c, std::string& seen)
{
    int count = dos::diskette_count(c.drive);
    for (bool exact : {true, false}) {
        seen.clear();
        for (int tries = 0; tries < count; ++tries) {
            if (same_label(dos::diskette_label(c.drive), c.label, exact))
                return true;
            seen += (seen.empty() ? "" : ", ") + dos::diskette_label(c.drive);
            dos::next_diskette(c.drive);
        }
    }
    return false;
}

// The pending answer of an "Insert ..." screen, until its test has spoken.
file_answer diskette_answer;

void put_in_diskettes_from_file(const char* question)
{
    diskette_answer = take_answer(question);
    if (is_escape_answer(diskette_answer.text)) {
        answer_given(question, "Esc");
        abort_install();
    }
    std::vector<diskette_choice> choices;
    std::string wrong = parse_diskette_answer(diskette_answer.text, choices);
    if (!wrong.empty())
        refuse_answer(diskette_answer, wrong);
    for (const diskette_choice& c : choices) {
        std::string letter(1, dos::drive_letter(c.drive));
        if (!dos::drive_exists(c.drive))
            refuse_answer(diskette_answer, "there is no drive " + letter + ":");
        std::string seen;
        if (!put_in(c, seen))
            refuse_answer(diskette_answer, "drive " + letter + ": has no diskette " + c.label + " (it has " + seen + ")");
    }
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

int ask_key(const char* question, std::string_view accepted)
{
    int k = no_character;
    if (answers_from_file()) {
        file_answer a = take_answer(question);
        k = answer_as_key(a);
        if (k == no_character || accepted.find(static_cast<char>(k)) == std::string_view::npos) {
            std::string choices;
            for (char c : accepted)
                choices += (choices.empty() ? "" : ", ") + key_as_answer(static_cast<unsigned char>(c));
            refuse_answer(a, "the answer is one of " + choices);
        }
    } else {
        k = read_answer_key();
    }
    if (k != no_character && accepted.find(static_cast<char>(k)) != std::string_view::npos)
        answer_given(question, key_as_answer(k));
    return k;
}

std::int16_t ask_field(const char* question, char* buffer, int width, int start)
{
    if (!answers_from_file()) {
        std::int16_t ended = edit_field(buffer, width, start);
        answer_given(question, buffer);
        return ended;
    }
    file_answer a = take_answer(question);
    check_text_answer(a, static_cast<std::size_t>(width > start ? width - start : 0), 125);
    // Shown as typing it would: the old answer blanked at the first character.
    if (!a.text.empty()) {
        int column = dos::screen.cursor_column;
        int row = dos::screen.cursor_row;
        dos::console_write(std::string(static_cast<std::size_t>(width), ' '));
        dos::move_cursor(column, row);
        dos::console_write(a.text);
    }
    std::copy(a.text.begin(), a.text.end(), buffer + start);
    int end = start + static_cast<int>(a.text.size());
    buffer[end] = '\0';
    answer_given(question, a.text);
    return end >= width ? field_full : static_cast<std::int16_t>(key_enter);
}

std::string ask_line(const char* question, std::size_t max_chars, dos::line_filter may_take, line_check refused)
{
    if (!answers_from_file()) {
        int column = dos::screen.cursor_column;
        int row = dos::screen.cursor_row;
        for (;;) {
            std::string line = dos::read_line(max_chars, may_take);
            std::string why = refused ? refused(line) : std::string();
            if (why.empty()) {
                answer_given(question, line);
                return line;
            }
            dos::log_entry("refused " + answer_file_line(question, line) + ": " + why);
            beep();
            dos::write_at(column, row, std::string(line.size(), ' '));
            dos::move_cursor(column, row);
        }
    }
    file_answer a = take_answer(question);
    check_text_answer(a, max_chars, 126);
    if (may_take) {
        for (std::size_t i = 0; i < a.text.size(); ++i)
            if (!may_take(std::string_view(a.text).substr(0, i), a.text[i]))
                refuse_answer(a, "the question does not take '" + a.text.substr(i, 1) + "' as character " +
                                     std::to_string(i + 1));
        if (!may_take(a.text, '\r'))
            refuse_answer(a, "the question does not take a line that ends so");
    }
    if (refused)
        if (std::string why = refused(a.text); !why.empty())
            refuse_answer(a, why);
    dos::console_write(a.text);
    answer_given(question, a.text);
    return a.text;
}

char ask_drive_letter(const char* question, int column, int row)
{
    for (;;) {
        dos::move_cursor(column, row);
        int k;
        if (answers_from_file()) {
            file_answer a = take_answer(question);
            k = answer_as_key(a);
            if (k != key_escape && !(upper_case(k) >= 'A' && upper_case(k) <= 'J'))
                refuse_answer(a, "a drive is a letter from A to J, or the answer is Esc");
        } else {
            k = read_answer_key();
        }
        if (k == key_escape) {
            answer_given(question, "Esc");
            abort_install();
        }
        k = upper_case(k);
        if (k >= 'A' && k <= 'J') {
            char answer[3] = {static_cast<char>(k), ':', '\0'};
            dos::console_write(answer);
            answer_given(question, std::string(1, static_cast<char>(k)));
            return static_cast<char>(k);
        }
    }
}

bool ask_yes_no(const char* question, int column, int row, bool escape_aborts)
{
    dos::move_cursor(column, row);
    int k;
    if (answers_from_file()) {
        file_answer a = take_answer(question);
        k = upper_case(answer_as_key(a));
        if (k != 'Y' && k != 'N' && !(escape_aborts && k == key_escape))
            refuse_answer(a, escape_aborts ? "the answer is Y, N or Esc" : "the answer is Y or N");
    } else {
        k = read_answer_key();
    }
    if (escape_aborts && k == key_escape) {
        answer_given(question, "Esc");
        abort_install();
    }
    bool yes = upper_case(k) == 'Y';
    answer_given(question, yes ? "Y" : "N");
    return yes;
}

// A key without a character counts as one other key.
void wait_start_or_cancel(const char* question, int column, int row)
{
    dos::move_cursor(column, row);
    if (answers_from_file()) {
        put_in_diskettes_from_file(question);
        return;
    }
    if (read_answer_key() == key_escape) {
        answer_given(question, "Esc");
        abort_install();
    }
}

bool diskettes_pass(const char* question, bool passed, std::string_view why)
{
    std::string in = diskettes_now();
    if (passed) {
        answer_given(question, in);
        return true;
    }
    std::string reason = std::string(why);
    reason.erase(0, reason.find_first_not_of(' '));
    if (answers_from_file())
        refuse_answer(diskette_answer, reason);
    dos::log_entry(std::string("refused ") + question + " = " + in + ": " + reason);
    return false;
}

void wait_any_key(int column, int row)
{
    dos::move_cursor(column, row);
    if (!answers_from_file())
        read_answer_key();
}

}  // namespace installer
