// How a DOS text attribute looks on the terminal.
#include "cell_look.h"

namespace host {

namespace {

// DOS colour numbers to ANSI ones (DOS 1 is blue, ANSI 1 is red).
constexpr int ansi_of_dos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

cell_look look_of(std::uint8_t attr, std::uint8_t normal_attr, colour_mode mode)
{
    cell_look l;
    if (attr == normal_attr)
        return l;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    bool bright = (fg & 8) != 0;
    l.blink = (attr & 0x80) != 0;
    switch (mode) {
    case colour_mode::own:
        // Blinking text is the one that must be seen: the please-wait line.
        l.reverse = l.blink;
        return l;
    case colour_mode::none:
        l.reverse = bg != 0;
        l.bold = bright;
        return l;
    case colour_mode::eight:
        l.fg = ansi_of_dos[fg & 7];
        l.bold = bright;
        break;
    case colour_mode::sixteen:
        l.fg = ansi_of_dos[fg & 7] + (bright ? 8 : 0);
        break;
    }
    l.bg = ansi_of_dos[bg];
    return l;
}

}  // namespace host
