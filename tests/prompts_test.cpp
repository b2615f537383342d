// The keyboard layer: both key reads over one type-ahead buffer, the line
// editor's blanking, editing and endings, and which keys beep.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "pc/dos_services.h"
#include "pc/console/pc_keys.h"
#include "installer/prompts.h"
#include "test_pc.h"

using namespace installer;

namespace {

int beeps = 0;
void count_beep() { ++beeps; }

constexpr dos::pc_key up = dos::key_up, down = dos::key_down, left = dos::key_left, f1 = dos::key_f1,
                      other = dos::key_other;

dos::pc_key ch(char c) { return {static_cast<std::uint8_t>(c), 0}; }

// The prompts' answers to the keys typed, none of which ends the run.
char drive_letter_answer(const char* question, int column, int row)
{
    char letter = 0;
    EXPECT_EQ(ask_drive_letter(question, column, row, letter).kind, ending::none);
    return letter;
}

bool yes_no_answer(const char* question, int column, int row, bool escape_cancels)
{
    bool yes = false;
    EXPECT_EQ(ask_yes_no(question, column, row, escape_cancels, yes).kind, ending::none);
    return yes;
}

class KeyboardTest : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override
    {
        pc.boot();
        beeps = 0;
        dos::install_console_backend({nullptr, nullptr, count_beep, nullptr, true});
    }
    void type(std::initializer_list<dos::pc_key> keys)
    {
        for (auto k : keys)
            dos::type_ahead(k);
    }
    void type(const std::string& s)
    {
        for (char c : s)
            dos::type_ahead(ch(c));
    }
    std::string text(int column, int row, int n)
    {
        std::string s;
        for (int c = column; c < column + n; ++c)
            s.push_back(static_cast<char>(dos::screen.cells[row - 1][c - 1].ch));
        return s;
    }
};

TEST_F(KeyboardTest, KeyWithoutCharacterIsZeroThenScanCodeOrMinusScanCode)
{
    type({f1, ch('x'), up});
    EXPECT_EQ(read_console_key(), 0);
    EXPECT_EQ(read_console_key(), 59);
    EXPECT_EQ(read_key(), 'x');
    EXPECT_EQ(read_key(), -72);
}

TEST_F(KeyboardTest, BothReadsDrawOnOneBuffer)
{
    type({ch('a'), ch('b'), ch('c')});
    EXPECT_EQ(read_key(), 'a');
    EXPECT_EQ(read_console_key(), 'b');
    EXPECT_EQ(read_key(), 'c');
}

TEST_F(KeyboardTest, FirstPrintableKeyBlanksTheWholeFieldThenTypes)
{
    dos::move_cursor(10, 4);
    dos::console_write("OLD ANSWER THAT IS LONG");
    dos::move_cursor(10, 4);
    char buffer[21];
    type("AB\r");
    EXPECT_EQ(edit_field(buffer, 20, 0), 13);
    EXPECT_STREQ(buffer, "AB");
    EXPECT_EQ(text(10, 4, 20), "AB" + std::string(18, ' '));
    EXPECT_EQ(text(30, 4, 3), "ONG");  // beyond the field: untouched
    EXPECT_EQ(beeps, 0);
}

TEST_F(KeyboardTest, EnterFirstReturnsEmptyTextAndLeavesTheFieldAsItWas)
{
    dos::move_cursor(5, 5);
    dos::console_write("DOS");
    dos::move_cursor(5, 5);
    char buffer[21];
    std::memset(buffer, 'x', sizeof buffer);
    type("\r");
    EXPECT_EQ(edit_field(buffer, 20, 0), 13);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(text(5, 5, 3), "DOS");
}

TEST_F(KeyboardTest, BackspaceErasesAndStopsAtTheStartWithoutBeep)
{
    dos::move_cursor(20, 7);
    char buffer[20];
    type("AB\b");
    type({ch('\r')});
    EXPECT_EQ(edit_field(buffer, 19, 0), 13);
    EXPECT_STREQ(buffer, "A");
    EXPECT_EQ(text(20, 7, 2), "A ");
    EXPECT_EQ(dos::screen.cursor_column, 21);  // on the erased column

    dos::move_cursor(20, 9);
    type("\b\bX\b\b\r");
    EXPECT_EQ(edit_field(buffer, 19, 0), 13);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(dos::screen.cursor_column, 20);
    EXPECT_EQ(beeps, 0);
}

TEST_F(KeyboardTest, FullFieldEndsWithoutEnterAndLeavesEnterInTheBuffer)
{
    char buffer[21];
    type("12345678901234567890\r");
    EXPECT_EQ(edit_field(buffer, 20, 0), 255);
    EXPECT_STREQ(buffer, "12345678901234567890");
    EXPECT_EQ(read_key(), 13);
}

TEST_F(KeyboardTest, StartAtOrPastWidthReadsNothing)
{
    char buffer[6] = "abcde";
    type("z");
    EXPECT_EQ(edit_field(buffer, 5, 5), 255);
    EXPECT_EQ(buffer[5], '\0');
    EXPECT_EQ(read_key(), 'z');
}

TEST_F(KeyboardTest, EscAndUpEndTheFieldKeepingTheText)
{
    char buffer[21];
    type("DO");
    type({up});
    EXPECT_EQ(edit_field(buffer, 20, 0), -72);
    EXPECT_STREQ(buffer, "DO");
    type("W");
    type({ch(27)});
    EXPECT_EQ(edit_field(buffer, 20, 0), 27);
    EXPECT_STREQ(buffer, "W");
}

TEST_F(KeyboardTest, KeysTheFieldRefusesBeepAndAreNotTaken)
{
    struct {
        dos::pc_key key;
        bool taken;
    } cases[] = {
        {ch('}'), true}, {ch(' '), true}, {ch('~'), false}, {ch(127), false}, {ch('\t'), false},
        {{200, 0}, false}, {down, false}, {left, false}, {f1, false}, {other, false},
    };
    for (auto& t : cases) {
        beeps = 0;
        char buffer[21];
        type({t.key, ch('\r')});
        edit_field(buffer, 20, 0);
        EXPECT_EQ(std::strlen(buffer), t.taken ? 1u : 0u) << int(t.key.ch) << "/" << int(t.key.scan);
        EXPECT_EQ(beeps, t.taken ? 0 : 1) << int(t.key.ch) << "/" << int(t.key.scan);
    }
}

TEST_F(KeyboardTest, DriveLetterAcceptsAToJInEitherCaseSilently)
{
    type({ch('k'), ch('1'), ch('\r'), f1, ch('z'), ch('c')});
    EXPECT_EQ(drive_letter_answer("install-drive", 48, 7), 'C');
    EXPECT_EQ(text(48, 7, 2), "C:");
    EXPECT_EQ(beeps, 0);
    type("j");
    EXPECT_EQ(drive_letter_answer("boot-drive", 53, 9), 'J');
}

// The PC gives a key without a character as 0 and its scan code; the scan
// codes of Up (72), F7 (65) and Alt-] (27) must not pass for H, A and Esc.
TEST_F(KeyboardTest, KeysWithoutACharacterNeverPassForLettersOrEsc)
{
    constexpr dos::pc_key f7{0, 65}, alt_bracket{0, 27};
    type({up, f7, alt_bracket, ch('d')});
    EXPECT_EQ(drive_letter_answer("install-drive", 48, 7), 'D');
    type({f1, ch('y')});
    EXPECT_FALSE(yes_no_answer("drives-correct", 40, 11, true));
    EXPECT_TRUE(yes_no_answer("drives-correct", 40, 11, true));
    type({alt_bracket, ch('q')});
    EXPECT_EQ(wait_start_or_cancel("insert-boot-disk", 57, 11).kind, ending::none);  // a key like any other, not Esc
    EXPECT_EQ(read_key(), 'q');
}

TEST_F(KeyboardTest, YesNoTakesOnlyYAsYes)
{
    type("yYnN\r");
    type({ch(27), f1});
    EXPECT_TRUE(yes_no_answer("drives-correct", 40, 11, true));
    EXPECT_TRUE(yes_no_answer("drives-correct", 40, 11, true));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(yes_no_answer("directory-correct", 44, 7, false));  // n, N, Enter, Esc where it does not cancel
    EXPECT_FALSE(yes_no_answer("directory-correct", 44, 7, false));      // F1's leading 0
    EXPECT_EQ(text(40, 11, 1), " ");             // nothing echoed
}

// Esc ends the run at the questions that say so: their outcome is cancelled
// (the program ends with status 0); elsewhere it is an ordinary no. Another
// key before it is read past or counts as its question says.
TEST_F(KeyboardTest, EscCancelsOnlyWhereTheQuestionSaysSo)
{
    char letter = 0;
    bool yes = true;
    int key = 0;
    struct {
        const char* what;
        std::string keys;
        std::function<outcome()> ask;
        ending expected;
    } cases[] = {
        {"menu", "x\x1b", [&] { return ask_key("menu", "AaBbCc\x1b", key); }, ending::cancelled},
        {"drive letter", "1\x1b", [&] { return ask_drive_letter("install-drive", 48, 7, letter); }, ending::cancelled},
        {"drives correct", "\x1b", [&] { return ask_yes_no("drives-correct", 40, 11, true, yes); }, ending::cancelled},
        {"directory correct", "\x1b", [&] { return ask_yes_no("directory-correct", 44, 7, false, yes); },
         ending::none},
        {"insert screen", "\x1b", [&] { return wait_start_or_cancel("insert-boot-disk", 57, 11); }, ending::cancelled},
    };
    for (const auto& c : cases) {
        type(c.keys + "q");
        outcome o = c.ask();
        EXPECT_EQ(o.kind, c.expected) << c.what;
        EXPECT_EQ(o.status, 0) << c.what;
        EXPECT_EQ(read_key(), 'q') << c.what << ": read no further than the Esc";
    }
    EXPECT_FALSE(yes);  // the Esc that is a no
    EXPECT_EQ(beeps, 0);
}

TEST_F(KeyboardTest, StartOrCancelTakesAFunctionKeyAsOneKey)
{
    type({f1, ch('q')});
    EXPECT_EQ(wait_start_or_cancel("insert-boot-disk", 57, 11).kind, ending::none);
    EXPECT_EQ(read_key(), 'q');  // F1's scan code was used by the wait
}

TEST_F(KeyboardTest, AnyKeyTakesEscToo)
{
    type({ch(27), ch('q')});
    wait_any_key(7, 13);
    EXPECT_EQ(read_key(), 'q');
}

TEST_F(KeyboardTest, LineInputEchoesEditsAndStopsAtItsLimit)
{
    dos::move_cursor(59, 5);
    type("ABC\bD");
    type(std::string(20, 'x'));
    type("\r");
    std::string line = dos::read_line(19);
    EXPECT_EQ(line, "ABD" + std::string(16, 'x'));
    EXPECT_EQ(text(59, 5, 19), line);
    EXPECT_EQ(beeps, 4);  // the four characters past 19
}

std::string all_but_new_taken(const std::string& line)
{
    return line == "NEW" ? "" : "taken";
}

// A whole line its question finds wrong is refused on its line: a beep, the
// text cleared, the cursor back at its start, and the line read again.
TEST_F(KeyboardTest, ALineTheQuestionRefusesIsClearedAndAskedAgain)
{
    struct {
        std::string keys;
        int beeps;
    } cases[] = {{"NEW\r", 0}, {"OLDNAME\rNEW\r", 1}, {"\rOLDER\rNEW\r", 2}, {"NEWS\bX\rNEW\r", 1}};
    for (const auto& c : cases) {
        beeps = 0;
        dos::move_cursor(59, 5);
        type(c.keys);
        std::string line;
        EXPECT_EQ(ask_line("program-directory", 12, nullptr, all_but_new_taken, line).kind, ending::none) << c.keys;
        EXPECT_EQ(line, "NEW") << c.keys;
        EXPECT_EQ(text(59, 5, 10), "NEW" + std::string(7, ' ')) << c.keys;
        EXPECT_EQ(beeps, c.beeps) << c.keys;
        EXPECT_EQ(dos::screen.cursor_column, 62);
        EXPECT_EQ(dos::screen.cursor_row, 5);
    }
}

}  // namespace
