// The emulated text screen: attribute rules, console output, wrap, scroll.
#include <gtest/gtest.h>

#include "pc/dos_services.h"
#include "test_pc.h"

namespace {

// Checks the emulated screen by calling the console functions and then reading the global
// dos::screen, its cells, current attribute and cursor; the fixture boots the PC before each test.
// Cursor columns and rows count from 1 but cells from 0, so row_text(3) reads cells[2]. It drops
// trailing blanks, and a blank row gives an empty string, because npos + 1 is 0.
std::string row_text(int row)
{
    std::string s;
    for (const dos::cell& c : dos::screen.cells[row - 1])
        s.push_back(static_cast<char>(c.ch));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

class ScreenTest : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override { pc.boot(); }
};

// In an attribute 0x70 is the background and 0x8F the blink bit with the foreground. All 65536
// pairs are tried.
TEST_F(ScreenTest, TextColourKeepsBackgroundAndTakesBlinkFromTheColour)
{
    for (int start = 0; start < 256; ++start)
        for (int c = 0; c < 256; ++c) {
            dos::screen.attr = static_cast<std::uint8_t>(start);
            dos::set_text_color(c);
            ASSERT_EQ(dos::screen.attr & 0x70, start & 0x70) << start << " " << c;
            ASSERT_EQ(dos::screen.attr & 0x8F, c & 0x8F) << start << " " << c;
        }
}

// Bit 3 of the background is dropped rather than carried into blink: 9 gives 1.
TEST_F(ScreenTest, BackgroundKeepsForegroundAndBlinkAndTakesThreeBits)
{
    for (int start = 0; start < 256; ++start)
        for (int c = 0; c < 16; ++c) {
            dos::screen.attr = static_cast<std::uint8_t>(start);
            dos::set_text_background(c);
            ASSERT_EQ(dos::screen.attr & 0x8F, start & 0x8F);
            ASSERT_EQ((dos::screen.attr >> 4) & 7, c & 7);
        }
}

TEST_F(ScreenTest, InstallerColoursFromAnyStartingAttribute)
{
    // From 0xCE, background 1 gives 0x9E with blink still on; colour 15 then clears blink, leaving
    // 0x1F, or 31. Colour 143 is 15 with blink, hence 159.
    struct {
        int start, background, colour, expected;
    } cases[] = {
        {0x07, 1, 15, 31}, {0xCE, 1, 15, 31}, {0x00, 1, 143, 159}, {31, 1, 143, 159}, {0x4F, 9, 15, 0x1F},
    };
    for (auto& t : cases) {
        dos::screen.attr = static_cast<std::uint8_t>(t.start);
        dos::set_text_background(t.background);
        dos::set_text_color(t.colour);
        EXPECT_EQ(dos::screen.attr, t.expected) << t.start;
    }
    dos::restore_normal_attribute();
    EXPECT_EQ(dos::screen.attr, 7);
}

TEST_F(ScreenTest, ClearBlanksInCurrentAttributeAndHomesCursor)
{
    dos::console_write("junk");
    dos::screen.attr = 31;
    dos::clear_screen();
    EXPECT_EQ(dos::screen.cursor_column, 1);
    EXPECT_EQ(dos::screen.cursor_row, 1);
    for (auto& row : dos::screen.cells)
        for (auto& c : row) {
            ASSERT_EQ(c.ch, ' ');
            ASSERT_EQ(c.attr, 31);
        }
}

TEST_F(ScreenTest, MovesOffTheScreenAreIgnored)
{
    dos::move_cursor(7, 13);
    // A bad column or row cancels the whole move: (81, 5) doesn't change the row either.
    for (auto [c, r] : {std::pair{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-3, -3}}) {
        dos::move_cursor(c, r);
        EXPECT_EQ(dos::screen.cursor_column, 7);
        EXPECT_EQ(dos::screen.cursor_row, 13);
    }
    dos::move_cursor(80, 25);
    EXPECT_EQ(dos::screen.cursor_column, 80);
    EXPECT_EQ(dos::screen.cursor_row, 25);
}

TEST_F(ScreenTest, TextGoesAtCursorInCurrentAttributeAndLineFeedGoesToColumnOne)
{
    dos::screen.attr = 0x1F;
    dos::move_cursor(10, 3);
    dos::console_write("ab\ncd");
    EXPECT_EQ(row_text(3), std::string(9, ' ') + "ab");
    EXPECT_EQ(row_text(4), "cd");
    EXPECT_EQ(dos::screen.cells[2][9].attr, 0x1F);
    // The cell left of the text keeps its old attribute; only written cells take the new one.
    EXPECT_EQ(dos::screen.cells[2][8].attr, 7);
    EXPECT_EQ(dos::screen.cursor_column, 3);
    EXPECT_EQ(dos::screen.cursor_row, 4);
}

TEST_F(ScreenTest, WrapsAfterColumnEighty)
{
    // Column 80 is still filled, and z goes to column 1 of the next row, leaving the cursor at 2.
    dos::move_cursor(79, 2);
    dos::console_write("xyz");
    EXPECT_EQ(dos::screen.cells[1][78].ch, 'x');
    EXPECT_EQ(dos::screen.cells[1][79].ch, 'y');
    EXPECT_EQ(dos::screen.cells[2][0].ch, 'z');
    EXPECT_EQ(dos::screen.cursor_column, 2);
    EXPECT_EQ(dos::screen.cursor_row, 3);
}

TEST_F(ScreenTest, ScrollsAfterRowTwentyFiveWithNewRowInCurrentAttribute)
{
    dos::move_cursor(1, 1);
    dos::console_write("top");
    dos::move_cursor(1, 25);
    dos::console_write("bottom");
    dos::screen.attr = 0x1F;
    // The line feed on row 25 moves everything up by one. Column 51 lies beyond "new", so its
    // attribute comes from the scroll and not from the text.
    dos::console_write("\nnew");
    EXPECT_EQ(row_text(1), "");  // "top" scrolled away
    EXPECT_EQ(row_text(24), "bottom");
    EXPECT_EQ(row_text(25), "new");
    EXPECT_EQ(dos::screen.cells[24][50].attr, 0x1F);
    EXPECT_EQ(dos::screen.cells[23][50].attr, 7);
    EXPECT_EQ(dos::screen.cursor_row, 25);
}

TEST_F(ScreenTest, StandardOutputOnTheConsoleIsShownAndRecorded)
{
    dos::move_cursor(1, 1);
    dos::standard_output("Copy Complete\n");
    EXPECT_EQ(row_text(1), "Copy Complete");
    EXPECT_EQ(dos::screen.cursor_row, 2);
    // The record keeps the line feed that the screen turns into a cursor move.
    EXPECT_EQ(dos::standard_output_record(), "Copy Complete\n");
}

}  // namespace
