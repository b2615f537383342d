// Code page 437: the glyph of each byte, and how a locale shows them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "host/cp437.h"

namespace {

// Checks how code page 437 bytes map to Unicode, then the 256-entry glyph table filled under a
// UTF-8 locale and under the plain C locale. The mapping test sets no locale. The table tests
// switch LC_CTYPE, which is process-wide, before they fill the table, and a guard object restores
// it when they end.
struct glyph_case {
    int byte;
    wchar_t unicode;
};

TEST(Cp437, BytesHaveThePcGlyphs)
{
    const glyph_case cases[] = {
        {0x00, L' '},      {0x01, L'\u263A'}, {0x1F, L'\u25BC'}, {' ', L' '},       {'A', L'A'},
        {'~', L'~'},       {0x7F, L'\u2302'}, {0x80, L'\u00C7'}, {0xB3, L'\u2502'}, {0xC9, L'\u2554'},
        {0xDB, L'\u2588'}, {0xE1, L'\u00DF'}, {0xFE, L'\u25A0'}, {0xFF, L'\u00A0'},
    };
    for (const glyph_case& c : cases)
        EXPECT_EQ(host::cp437_to_unicode(static_cast<std::uint8_t>(c.byte)), c.unicode) << std::hex << c.byte;
}

// Sets a locale for one test and puts the old one back.
class LocaleFor {
public:
    // A null name only queries the locale. The answer is copied into a string because a later
    // setlocale call may overwrite it.
    explicit LocaleFor(const char* name) : old_(std::setlocale(LC_CTYPE, nullptr))
    {
        // Null means the host lacks that locale; the current one then stays, so tests must check
        // ok() first.
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~LocaleFor() { std::setlocale(LC_CTYPE, old_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

TEST(Cp437, AUtf8LocaleShowsEveryGlyph)
{
    LocaleFor utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    host::glyph glyphs[256];
    host::learn_glyphs(glyphs);
    for (int b = 0; b < 256; ++b)
        EXPECT_TRUE(glyphs[b].printable) << b;
    // 0xC9 maps to U+2554, which takes three bytes in UTF-8.
    EXPECT_STREQ(glyphs[0xC9].bytes, "\xe2\x95\x94");
    EXPECT_STREQ(glyphs['A'].bytes, "A");
}

// Where the locale has only ASCII, box drawing stands in as # | - +.
TEST(Cp437, AnAsciiLocaleGetsStandIns)
{
    LocaleFor ascii("C");
    ASSERT_TRUE(ascii.ok());
    host::glyph glyphs[256];
    host::learn_glyphs(glyphs);
    EXPECT_TRUE(glyphs['A'].printable);
    EXPECT_STREQ(glyphs['A'].bytes, "A");
    const struct {
        int byte;
        const char* stand_in;
        // 0 where the byte has no line-drawing character, as for 0x82.
        char line_drawing;
    } cases[] = {{0xB0, "#", 'a'}, {0xB3, "|", 'x'}, {0xC4, "-", 'q'}, {0xC9, "+", 'l'}, {0xDB, "#", '0'},
                 {0x82, "?", 0},   {0x01, "?", 0}};
    for (const auto& c : cases) {
        EXPECT_FALSE(glyphs[c.byte].printable) << c.byte;
        EXPECT_STREQ(glyphs[c.byte].bytes, c.stand_in) << c.byte;
        EXPECT_EQ(host::cp437_line_drawing(static_cast<std::uint8_t>(c.byte)), c.line_drawing) << c.byte;
    }
}

}  // namespace
