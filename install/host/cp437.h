// Code page 437, the PC's character set: the Unicode glyph of each byte, and
// how the locale the program runs in can show it.
#pragma once

#include <cstdint>

namespace host {

wchar_t cp437_to_unicode(std::uint8_t b);

// The VT100 line-drawing letter (as curses' ACS names it) that stands in for
// a box-drawing byte 0xB0..0xDF where the locale cannot show it; 0 elsewhere.
char cp437_line_drawing(std::uint8_t b);

struct glyph {
    wchar_t unicode = L' ';
    bool printable = false;  // the locale can encode it
    char bytes[8] = {};      // its bytes in the locale's encoding, else an ASCII stand-in; NUL-ended
};

// Learns how the current locale (LC_CTYPE) encodes each of the 256 glyphs.
void learn_glyphs(glyph (&glyphs)[256]);

}  // namespace host
