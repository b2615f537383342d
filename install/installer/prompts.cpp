// The installer's keyboard layer: the console and BIOS key reads, the error
// beep, the fixed-width line editor and the prompt idioms. Each prompt takes
// its answer from the one answer source, the keys or the answer file, and
// checks it once; only what a refused answer then does depends on where it
// came from.
#include "prompts.h"

#include <string>
#include <string_view>
#include <vector>

#include "installer/answers.h"
#include "installer/ascii.h"
#include "pc/console/screen.h"
#include "pc/drives/drives.h"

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

outcome take_next(const char* question, next_answer& a)
{
    a = {};
    if (!answers_from_file()) {
        a.key = read_answer_key();
        return going_on();
    }
    file_answer taken;
    if (outcome o = take_answer(question, taken); o.ended())
        return o;
    a.text = taken.text;
    if (same_but_case(a.text, "Esc"))
        a.key = key_escape;
    else if (a.text.size() == 1)
        a.key = static_cast<unsigned char>(a.text[0]);
    return going_on();
}

// Esc at a question that it cancels: logged as its answer.
outcome cancelled_at(const char* question)
{
    answer_given(question, "Esc");
    return cancelled();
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

// The key that answers the question, checked once whatever its source;
// Esc among its keys cancels.
outcome ask_one_key(const key_question& q, int& key)
{
    for (;;) {
        next_answer a;
        if (outcome o = take_next(q.name, a); o.ended())
            return o;
        key = a.key;
        if (key == no_character || q.keys.find(static_cast<char>(key)) == std::string_view::npos) {
            if (answers_from_file())
                return refuse_answer(q.refusal);
            if (q.other == read_past)
                continue;
            key = q.other;
        }
        return key == key_escape ? cancelled_at(q.name) : going_on();
    }
}

// A text the file gives for a field or a line: at most most characters,
// each one the editor takes (takes_char) and, where the question filters
// them, one the question takes where it stands, and a line it lets end
// there: as typing could have given it.
outcome check_as_typed(const std::string& text, std::size_t most, bool (*takes_char)(int), dos::line_filter may_take)
{
    if (text.size() > most)
        return refuse_answer("longer than the " + std::to_string(most) + " characters it takes");
    for (char c : text) {
        int k = static_cast<unsigned char>(c);
        if (!takes_char(k))
            return refuse_answer(std::string("it cannot take the character ") +
                                 (k >= 32 && k < 127 ? "'" + std::string(1, c) + "'" : "of code " + std::to_string(k)));
    }
    if (!may_take)
        return going_on();
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!may_take(std::string_view(text).substr(0, i), text[i]))
            return refuse_answer("the question does not take '" + text.substr(i, 1) + "' as character " +
                                 std::to_string(i + 1));
    if (!may_take(text, '\r'))
        return refuse_answer("the question does not take a line that ends so");
    return going_on();
}

// A line as typed: with the DOS line editor at the keys; from the file its
// answer, as typing could have given it, shown as typing shows it.
outcome take_line(const char* question, std::size_t max_chars, dos::line_filter may_take, std::string& line)
{
    if (!answers_from_file()) {
        line = dos::read_line(max_chars, may_take);
        return going_on();
    }
    file_answer taken;
    if (outcome o = take_answer(question, taken); o.ended())
        return o;
    line = taken.text;
    if (outcome o = check_as_typed(line, max_chars, is_line_char, may_take); o.ended())
        return o;
    dos::console_write(line);
    return going_on();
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

outcome put_in_diskettes(const std::string& answer)
{
    std::vector<diskette_choice> choices;
    std::string wrong = parse_diskette_answer(answer, choices);
    if (!wrong.empty())
        return refuse_answer(wrong);
    for (const diskette_choice& c : choices) {
        std::string letter(1, dos::drive_letter(c.drive));
        if (!dos::drive_exists(c.drive))
            return refuse_answer("there is no drive " + letter + ":");
        std::string seen;
        if (!put_in(c, seen))
            return refuse_answer("drive " + letter + ": has no diskette " + c.label + " (it has " + seen + ")");
    }
    return going_on();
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

outcome ask_key(const char* question, std::string_view accepted, int& key)
{
    std::string choices;
    for (char c : accepted)
        choices += (choices.empty() ? "" : ", ") + key_as_answer(static_cast<unsigned char>(c));
    if (outcome o = ask_one_key({question, accepted, read_past, "the answer is one of " + choices}, key); o.ended())
        return o;
    answer_given(question, key_as_answer(key));
    return going_on();
}

outcome ask_field(const char* question, char* buffer, int width, int start)
{
    if (!answers_from_file()) {
        edit_field(buffer, width, start);
        answer_given(question, buffer);
        return going_on();
    }
    file_answer taken;
    if (outcome o = take_answer(question, taken); o.ended())
        return o;
    const std::string& text = taken.text;
    std::size_t room = static_cast<std::size_t>(width > start ? width - start : 0);
    if (outcome o = check_as_typed(text, room, is_field_char, nullptr); o.ended())
        return o;
    // Shown as typing it would: the old answer blanked at the first character.
    if (!text.empty()) {
        int column = dos::screen.cursor_column;
        int row = dos::screen.cursor_row;
        dos::console_write(std::string(static_cast<std::size_t>(width), ' '));
        dos::move_cursor(column, row);
        dos::console_write(text);
    }
    std::copy(text.begin(), text.end(), buffer + start);
    buffer[start + static_cast<int>(text.size())] = '\0';
    answer_given(question, text);
    return going_on();
}

outcome ask_line(const char* question, std::size_t max_chars, dos::line_filter may_take, line_check refused,
                 std::string& line)
{
    int column = dos::screen.cursor_column;
    int row = dos::screen.cursor_row;
    for (;;) {
        if (outcome o = take_line(question, max_chars, may_take, line); o.ended())
            return o;
        std::string why = refused ? refused(line) : std::string();
        if (why.empty()) {
            answer_given(question, line);
            return going_on();
        }
        if (outcome o = answer_not_taken(answer_file_line(question, line), why); o.ended())
            return o;
        beep();
        dos::write_at(column, row, std::string(line.size(), ' '));
        dos::move_cursor(column, row);
    }
}

outcome ask_drive_letter(const char* question, int column, int row, char& letter)
{
    dos::move_cursor(column, row);
    int k = no_character;
    if (outcome o = ask_one_key({question, "AaBbCcDdEeFfGgHhIiJj\x1b", read_past,
                                 "a drive is a letter from A to J, or the answer is Esc"},
                                k);
        o.ended())
        return o;
    letter = upper_char(static_cast<char>(k));
    dos::console_write(std::string{letter, ':'});
    answer_given(question, std::string(1, letter));
    return going_on();
}

// At the keys every other key is a no, Esc too where it does not cancel.
outcome ask_yes_no(const char* question, int column, int row, bool escape_cancels, bool& yes)
{
    dos::move_cursor(column, row);
    int k = no_character;
    if (outcome o = ask_one_key({question, escape_cancels ? "YyNn\x1b" : "YyNn", 'N',
                                 escape_cancels ? "the answer is Y, N or Esc" : "the answer is Y or N"},
                                k);
        o.ended())
        return o;
    yes = k == 'Y' || k == 'y';
    answer_given(question, yes ? "Y" : "N");
    return going_on();
}

// A key without a character counts as one other key. From the file the
// answer is Esc or the diskettes to put in.
outcome wait_start_or_cancel(const char* question, int column, int row)
{
    dos::move_cursor(column, row);
    next_answer a;
    if (outcome o = take_next(question, a); o.ended())
        return o;
    if (a.key == key_escape)
        return cancelled_at(question);
    return answers_from_file() ? put_in_diskettes(a.text) : going_on();
}

outcome diskettes_tested(const char* question, bool passed, std::string_view why)
{
    std::string in = diskettes_now();
    if (passed) {
        answer_given(question, in);
        return going_on();
    }
    std::string reason = std::string(why);
    reason.erase(0, reason.find_first_not_of(' '));
    return answer_not_taken(std::string(question) + " = " + in, reason);
}

void wait_any_key(int column, int row)
{
    dos::move_cursor(column, row);
    if (!answers_from_file())
        read_answer_key();
}

}  // namespace installer
