// DOS names: upper-casing, the characters a name may hold, the 8.3 form,
// device names and wildcard patterns. Every rule of a DOS name is here, for
// the folder and the image media, the paths and the installer alike.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// DOS upper-cases names and reads drive letters in ASCII only, whatever
// the host's locale says.
constexpr char upper_char(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool is_letter(char c);
std::string upper_case(std::string_view s);

// True when DOS takes the character in a file or directory name: a letter,
// a digit or one of the signs it allows. Not '.', which only parts the base
// name from the extension.
bool dos_name_char(char c);

// True when a DOS name (one part, 8.3) matches a pattern with * and ?.
bool wildcard_match(std::string_view pattern, std::string_view name);

namespace internal {

// A DOS path cut after its drive and directory: "A:\PRD\" + "*.DBF",
// "B:" + "X.TXT", "" + "X.TXT".
struct path_parts {
    std::string prefix;
    std::string name;
};
path_parts split_last_part(std::string_view path);

// True for a character no DOS name may hold; with wildcards, '*' and '?'
// are taken.
bool refused_char(unsigned char c, bool wildcards = false);
// True for a byte no name in a directory entry holds (an image's entries):
// fewer than refused_char, as DOS keeps a blank or a '+' found on the disk.
// Inline, from a table: every byte of every name of an image is checked at
// mount.
struct unholdable_table {
    bool refused[256] = {};
    constexpr unholdable_table()
    {
        for (int c = 0; c < 0x20; ++c)
            refused[c] = true;
        refused[0x7F] = true;
        for (char c : std::string_view("\"*/:<>?\\|."))
            refused[static_cast<unsigned char>(c)] = true;
    }
};
inline constexpr unholdable_table unholdable_bytes;
inline bool entry_cannot_hold(std::uint8_t c)
{
    return unholdable_bytes.refused[c];
}
// A name as the 11 bytes of a directory entry: the base padded to 8, the
// extension to 3.
using short_name = std::array<std::uint8_t, 11>;
// "PRD.EXE" as the 11 bytes of an entry, in upper case, a first 0xE5 as
// DOS's stand-in 0x05; false when it is no 8.3 name an entry can hold (a
// longer part is refused, not cut).
bool to_short_name(const std::string& name, short_name& out);
// The upper-case 8.3 form of one name part, a longer base or extension cut
// as DOS cuts it; nothing when DOS would refuse the name.
std::optional<std::string> dos_form(std::string_view name, bool wildcards = false);
// NUL, whatever its extension.
bool is_null_name(const std::string& dos_name);
// Device names other than NUL: they are never files.
bool is_device_name(const std::string& dos_name);
// The DOS name a host entry is seen by; nothing when DOS could not see it.
std::optional<std::string> visible_dos_name(const std::string& host_name);
// DOS's 11-character pattern form: base padded to 8, extension to 3, a '*'
// filling the rest of its field with '?'.
std::string fcb_form(std::string_view name);
// A name against a pattern already in its 11-character form.
bool fcb_match(const std::string& pattern_fcb, std::string_view name);

}  // namespace internal

}  // namespace dos
