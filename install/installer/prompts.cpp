// The installer's keyboard layer: the console and BIOS key reads, the error
// beep, the fixed-width line editor and the prompt idioms. Each prompt takes
// its answer from the one answer source, the keys or the answer file, and
// checks it once; only what a refused answer then does depends on where it
// came from.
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

// What the field editor takes as typed; the DOS line editor takes '~' too.
bool is_field_char(int k)
{
    return k >= 32 && k <= 125;
}

bool is_line_char(int k)
{
    return k >= 32 && k <= 126;
}

void put_char(char ch)
{
    dos::console_write(std::string_view(&ch, 1));
}

// How the recording and the log write a key: itself, or Esc.
std::string key_as_answer(int k)
{
    return k == key_escape ? "Esc" : std::string(1, static_cast<char>(k));
}

// ---------------------------------------------------------------------
// The one answer source: the keys, or the answer file
// ---------------------------------------------------------------------

// A question's next answer: at the keys one key, read as read_answer_key
// reads it; from the file its text, and the key that stands for: its one
// character, or Esc (in any case); no_character for any other text.
struct next_answer {
    int key = no_character;
    std::string text;
};

next_answer take_next(const char* question)
{
    if (!answers_from_file())
        return {read_answer_key(), {}};
    next_answer a{no_character, take_answer(question).text};
    if (same_but_case(a.text, "Esc"))
        a.key = key_escape;
    else if (a.text.size() == 1)
        a.key = static_cast<unsigned char>(a.text[0]);
    return a;
}

// Esc at a question that it cancels: logged as its answer, and the run ends.
[[noreturn]] void cancel_at(const char* question)
{
    answer_given(question, "Esc");
    abort_install();
}

// A question answered by one key: the keys that answer it (Esc among them
// where it cancels) and what another key does at the keyboard: it counts
// as one of them, or it is read past. From the file an answer that is none
// of them is refused, saying why.
constexpr int read_past = -2;
struct key_question {
    const char* name;
    std::string_view keys;
    int other = read_past;
    std::string refusal;
};

// The key that answers the question, checked once whatever its source.
int ask_one_key(const key_question& q)
{
    for (;;) {
        next_answer a = take_next(q.name);
        if (a.key != no_character && q.keys.find(static_cast<char>(a.key)) != std::string_view::npos)
            return a.key;
        if (answers_from_file())
            refuse_answer(q.refusal);
        if (q.other != read_past)
            return q.other;
    }
}

// A text the file gives for a field or a line: at most most characters,
// each one the editor takes (takes_char) and, where the question filters
// them, one the question takes where it stands, and a line it lets end
// there: as typing could have given it.
void check_as_typed(const std::string& text, std::size_t most, bool (*takes_char)(int), dos::line_filter may_take)
{
    if (text.size() > most)
        refuse_answer("longer than the " + std::to_string(most) + " characters it takes");
    for (char c : text) {
        int k = static_cast<unsigned char>(c);
        if (!takes_char(k))
            refuse_answer(std::string("it cannot take the character ") +
                          (k >= 32 && k < 127 ? "'" + std::string(1, c) + "'" : "of code " + std::to_string(k)));
    }
    if (!may_take)
        return;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!may_take(std::string_view(text).substr(0, i), text[i]))
            refuse_answer("the question does not take '" + text.substr(i, 1) + "' as character " +
                          std::to_string(i + 1));
    if (!may_take(text, '\r'))
        refuse_answer("the question does not take a line that ends so");
}

// A line as typed: with the DOS line editor at the keys; from the file its
// answer, as typing could have given it, shown as typing shows it.
std::string take_line(const char* question, std::size_t max_chars, dos::line_filter may_take)
{
    if (!answers_from_file())
        return dos::read_line(max_chars, may_take);
    std::string text = take_answer(question).text;
    check_as_typed(text, max_chars, is_line_char, may_take);
    dos::console_write(text);
    return text;
}

// ---------------------------------------------------------------------
// The diskettes an "Insert ..." screen's answer names
// ---------------------------------------------------------------------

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
            std::string label = dos::diskette_label(c.drive);
            if (exact ? label == c.label : same_but_case(label, c.label))
                return true;
            seen += (seen.empty() ? "" : ", ") + label;
            dos::next_diskette(c.drive);
        }
    }
    return false;
}

void put_in_diskettes(const std::string& answer)
{
    std::vector<diskette_choice> choices;
    std::string wrong = parse_diskette_answer(answer, choices);
    if (!wrong.empty())
        refuse_answer(wrong);
    for (const diskette_choice& c : choices) {
        std::string letter(1, dos::drive_letter(c.drive));
        if (!dos::drive_exists(c.drive))
            refuse_answer("there is no drive " + letter + ":");
        std::string seen;
        if (!put_in(c, seen))
            refuse_answer("drive " + letter + ": has no diskette " + c.label + " (it has " + seen + ")");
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
    std::string choices;
    for (char c : accepted)
        choices += (choices.empty() ? "" : ", ") + key_as_answer(static_cast<unsigned char>(c));
    int k = ask_one_key({question, accepted, read_past, "the answer is one of " + choices});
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
    std::string text = take_answer(question).text;
    check_as_typed(text, static_cast<std::size_t>(width > start ? width - start : 0), is_field_char, nullptr);
    // Shown as typing it would: the old answer blanked at the first character.
    if (!text.empty()) {
        int column = dos::screen.cursor_column;
        int row = dos::screen.cursor_row;
        dos::console_write(std::string(static_cast<std::size_t>(width), ' '));
        dos::move_cursor(column, row);
        dos::console_write(text);
    }
    std::copy(text.begin(), text.end(), buffer + start);
    int end = start + static_cast<int>(text.size());
    buffer[end] = '\0';
    answer_given(question, text);
    return end >= width ? field_full : static_cast<std::int16_t>(key_enter);
}

std::string ask_line(const char* question, std::size_t max_chars, dos::line_filter may_take, line_check refused)
{
    int column = dos::screen.cursor_column;
    int row = dos::screen.cursor_row;
    for (;;) {
        std::string line = take_line(question, max_chars, may_take);
        std::string why = refused ? refused(line) : std::string();
        if (why.empty()) {
            answer_given(question, line);
            return line;
        }
        answer_not_taken(answer_file_line(question, line), why);
        beep();
        dos::write_at(column, row, std::string(line.size(), ' '));
        dos::move_cursor(column, row);
    }
}

char ask_drive_letter(const char* question, int column, int row)
{
    dos::move_cursor(column, row);
    int k = ask_one_key({question, "AaBbCcDdEeFfGgHhIiJj\x1b", read_past,
                         "a drive is a letter from A to J, or the answer is Esc"});
    if (k == key_escape)
        cancel_at(question);
    char letter = upper_char(static_cast<char>(k));
    dos::console_write(std::string{letter, ':'});
    answer_given(question, std::string(1, letter));
    return letter;
}

// At the keys every other key is a no, Esc too where it does not cancel.
bool ask_yes_no(const char* question, int column, int row, bool escape_aborts)
{
    dos::move_cursor(column, row);
    int k = ask_one_key({question, escape_aborts ? "YyNn\x1b" : "YyNn", 'N',
                         escape_aborts ? "the answer is Y, N or Esc" : "the answer is Y or N"});
    if (k == key_escape)
        cancel_at(question);
    bool yes = k == 'Y' || k == 'y';
    answer_given(question, yes ? "Y" : "N");
    return yes;
}

// A key without a character counts as one other key. From the file the
// answer is Esc or the diskettes to put in.
void wait_start_or_cancel(const char* question, int column, int row)
{
    dos::move_cursor(column, row);
    next_answer a = take_next(question);
    if (a.key == key_escape)
        cancel_at(question);
    if (answers_from_file())
        put_in_diskettes(a.text);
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
    answer_not_taken(std::string(question) + " = " + in, reason);
    return false;
}

void wait_any_key(int column, int row)
{
    dos::move_cursor(column, row);
    if (!answers_from_file())
        read_answer_key();
}

}  // namespace installer
