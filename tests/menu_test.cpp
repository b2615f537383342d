// The install menu and its exits, each run as a fresh installer process.
#include <gtest/gtest.h>

#include <sstream>

#include "installer/common.h"
#include "scenario.h"

using namespace installer;

namespace {

void expect_menu(const screen_capture& s)
{
    EXPECT_EQ(s.text(5, 5, 25), "Do you wish to install on");
    EXPECT_EQ(s.text(7, 7, 20), "A. Hard drive system");
    EXPECT_EQ(s.text(7, 9, 20), "B. Two floppy system");
    EXPECT_EQ(s.text(7, 11, 19), "C. Make a file disk");
    EXPECT_EQ(s.cursor_column, 7);
    EXPECT_EQ(s.cursor_row, 13);
    EXPECT_TRUE(s.all_attr(31));
    for (int r : {1, 2, 3, 4, 6, 8, 10, 12, 13, 14, 25})
        EXPECT_EQ(s.line(r), "") << r;
}

TEST(Menu, PaintsWhiteOnBlueAndEscLeavesAClearedScreenInTheNormalAttribute)
{
    test_pc pc;
    scenario_result r = run_scenario(pc, "<Esc>");
    ASSERT_EQ(r.at_key.size(), 1u);
    expect_menu(r.at_key[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    EXPECT_TRUE(r.final_screen.all_attr(7));
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(r.final_screen.line(row), "");
    EXPECT_EQ(r.final_screen.cursor_column, 1);
    EXPECT_EQ(r.final_screen.cursor_row, 1);
    EXPECT_EQ(r.comspec, "A:\\COMMAND.COM");
    EXPECT_EQ(r.standard_output, "");
}

TEST(Menu, EscSetsComspecBackWhateverItWas)
{
    test_pc pc;
    setenv("COMSPEC", "B:\\COMMAND.COM", 1);
    scenario_result r = run_scenario(pc, "<Esc>");
    EXPECT_EQ(r.comspec, "A:\\COMMAND.COM");
}

TEST(Menu, StrayKeysLeaveTheScreenAsItWasWithoutBeep)
{
    test_pc pc;
    // F7, F8 and F9 have the scan codes of A, B and C: they are other keys too.
    scenario_result r = run_scenario(pc, "x<Enter><Up><F1>9<Other><F7><F8><F9><AltC><Esc>");
    ASSERT_EQ(r.at_key.size(), 11u);  // one wait per key, also for those read as 0 and a scan code
    for (const auto& s : r.at_key) {
        expect_menu(s);
        EXPECT_EQ(s.rows, r.at_key[0].rows);
    }
    EXPECT_EQ(r.beeps, 0);
    EXPECT_EQ(r.status, 0);
}

// Both cases of a letter start the same flow: the same screens and output.
TEST(Menu, BothCasesOfALetterStartTheSameFlow)
{
    for (auto [lower, upper] : {std::pair{"a", "A"}, {"b", "B"}, {"c", "C"}}) {
        test_pc pc1, pc2;
        scenario_result l = run_scenario(pc1, lower);
        scenario_result u = run_scenario(pc2, upper);
        ASSERT_GE(l.at_key.size(), 1u);
        EXPECT_EQ(l.final_screen.rows, u.final_screen.rows) << lower;
        EXPECT_EQ(l.standard_output, u.standard_output) << lower;
        EXPECT_EQ(l.at_key.size(), u.at_key.size()) << lower;
        EXPECT_NE(l.final_screen.rows, l.at_key[0].rows) << lower << " left the menu";
    }
}

TEST(Menu, WaitingForAKeyTheScriptDoesNotHaveEndsTheRun)
{
    test_pc pc;
    scenario_result r = run_scenario(pc, "x");
    EXPECT_TRUE(r.ran_out_of_keys);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.keys_read, 1);
}

TEST(NameLines, ListsEveryNameInOrderInRowsThatFitTheScreen)
{
    std::vector<std::string> names;
    for (int i = 0; i < 34; ++i)
        names.push_back("FILE" + std::to_string(i) + ".DBF");
    std::string text = name_lines(names);
    std::vector<std::string> seen;
    std::size_t start = 0;
    int rows = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string row = text.substr(start, end - start);
        EXPECT_LE(row.size(), 79u) << row;
        EXPECT_EQ(row.substr(0, 2), "  ");
        std::istringstream words(row);
        for (std::string w; words >> w;)
            seen.push_back(w);
        start = end + 1;
        ++rows;
    }
    EXPECT_EQ(seen, names);
    EXPECT_LE(rows, 6);
    EXPECT_EQ(name_lines({"PRD.EXE"}), "  PRD.EXE\n");
    EXPECT_EQ(name_lines({}), "");
}

// A text too long for a row goes on in the next: at a blank, and within a
// name longer than a row after one of its backslashes or slashes, so that
// nothing is cut off and a name that fits a row stays on one.
TEST(WrapText, BreaksAtBlanksAndKeepsEveryCharacter)
{
    using rows = std::vector<std::string>;
    struct {
        std::string text;
        std::size_t width;
        rows wrapped;
    } cases[] = {
        {"B: is DOS_DRIVE_B=/x, which does not exist", 80, {"B: is DOS_DRIVE_B=/x, which does not exist"}},
        {"0123456789", 10, {"0123456789"}},
        {"B: is DOS_DRIVE_B=/x/y.img, which", 21, {"B: is", "DOS_DRIVE_B=/x/y.img,", "which"}},
        {"holds /aa/bb/cc/dd/ee", 9, {"holds /", "aa/bb/cc/", "dd/ee"}},
        {"a /bb/cc/dd e", 6, {"a /bb/", "cc/dd", "e"}},
        {"C:\\PRD\\SUB\\X", 8, {"C:\\PRD\\", "SUB\\X"}},
        {"0123456789", 4, {"0123", "4567", "89"}},
        {"a  b", 2, {"a ", "b"}},
        {"", 5, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_text(c.text, c.width), c.wrapped) << c.text << " in " << c.width;
        std::string joined;
        for (const std::string& row : c.wrapped) {
            EXPECT_LE(row.size(), c.width) << row;
            joined += row;
        }
        std::string without_break_blanks = c.text;
        std::erase(without_break_blanks, ' ');
        std::erase(joined, ' ');
        EXPECT_EQ(joined, without_break_blanks) << "nothing lost of " << c.text;
    }
}

}  // namespace
