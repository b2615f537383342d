// How DOS attributes look on terminals of each colour kind, NO_COLOR too.
#include <gtest/gtest.h>

#include "host/cell_look.h"

namespace {

using host::cell_look;
using host::colour_mode;

constexpr std::uint8_t normal = 0x07;         // grey on black, found at start
constexpr std::uint8_t installer = 0x1F;      // bright white on blue
constexpr std::uint8_t please_wait = 0x9F;    // the same, blinking
constexpr std::uint8_t red_on_black = 0x04;

struct look_case {
    const char* name;
    colour_mode mode;
    std::uint8_t attr;
    cell_look look;
};

void PrintTo(const look_case& c, std::ostream* os)
{
    *os << c.name;
}

class CellLook : public testing::TestWithParam<look_case> {};

TEST_P(CellLook, OfAnAttribute)
{
    const look_case& c = GetParam();
    EXPECT_EQ(host::look_of(c.attr, normal, c.mode), c.look);
}

// {fg, bg, bold, blink, reverse}; -1 is the terminal's own colour.
INSTANTIATE_TEST_SUITE_P(
    Terminal, CellLook,
    testing::Values(
        look_case{"NormalIsTheTerminalsOwnInColour", colour_mode::sixteen, normal, {}},
        look_case{"NormalIsTheTerminalsOwnWithoutColour", colour_mode::none, normal, {}},
        look_case{"InstallerIn16Colours", colour_mode::sixteen, installer, {15, 4, false, false, false}},
        look_case{"InstallerIn8ColoursIsBold", colour_mode::eight, installer, {7, 4, true, false, false}},
        look_case{"InstallerWithoutColoursIsReversedAndBold", colour_mode::none, installer,
                  {-1, -1, true, false, true}},
        look_case{"PleaseWaitBlinksIn16Colours", colour_mode::sixteen, please_wait, {15, 4, false, true, false}},
        look_case{"RedOnBlackKeepsItsBlackBackground", colour_mode::sixteen, red_on_black,
                  {1, 0, false, false, false}},
        // NO_COLOR: every screen in the terminal's own colours, and only the
        // blinking please-wait line stands out, reversed.
        look_case{"NoColorInstallerIsTheTerminalsOwn", colour_mode::own, installer, {}},
        look_case{"NoColorRedIsTheTerminalsOwn", colour_mode::own, red_on_black, {}},
        look_case{"NoColorPleaseWaitIsReversedAndBlinks", colour_mode::own, please_wait,
                  {-1, -1, false, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The normal attribute is the one found at start, whatever it is.
TEST(CellLookNormal, IsTheAttributeFoundAtStart)
{
    EXPECT_EQ(host::look_of(installer, installer, colour_mode::sixteen), cell_look{});
    EXPECT_NE(host::look_of(normal, installer, colour_mode::sixteen), cell_look{});
}

}  // namespace
