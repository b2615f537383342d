// DOS names: upper-casing, the 8.3 form of a name, device names, and the
// 11-character pattern form that wildcards are matched in.
#include <algorithm>

#include "pc/names/dos_names.h"

namespace dos {

namespace internal {

path_parts split_last_part(std::string_view path)
{
    std::size_t sep = path.find_last_of("\\/");
    std::size_t cut = sep != std::string_view::npos ? sep + 1 : (path.size() >= 2 && path[1] == ':') ? 2 : 0;
    return {std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

namespace {

// The characters no DOS name may hold, wildcards among them, looked up in
// one table: every name of every listing goes through here.
constexpr std::string_view refused_in_names = " \"*+,/:;<=>?[\\]|";

struct refused_table {
    bool refused[256] = {};
    constexpr refused_table()
    {
        for (int c = 0; c < 256; ++c)
            refused[c] = c < 0x20 || c >= 0x7F;
        for (char c : refused_in_names)
            refused[static_cast<unsigned char>(c)] = true;
    }
};

constexpr refused_table refused_chars;

}  // namespace

bool refused_char(unsigned char c, bool wildcards)
{
    if (wildcards && (c == '*' || c == '?'))
        return false;
    return refused_chars.refused[c];
}

bool to_short_name(const std::string& name, short_name& out)
{
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || base[0] == ' ')
        return false;
    out.fill(' ');
    std::transform(base.begin(), base.end(), out.begin(), upper_char);
    std::transform(ext.begin(), ext.end(), out.begin() + 8, upper_char);
    for (std::uint8_t c : out)
        if (entry_cannot_hold(c))
            return false;
    if (out[0] == 0xE5)
        out[0] = 0x05;  // DOS's stand-in for a name that begins with 0xE5
    return true;
}

// The upper-case 8.3 form of one name part, a longer base or extension cut
// as DOS cuts it; nothing when DOS would refuse the name.
std::optional<std::string> dos_form(std::string_view name, bool wildcards)
{
    for (unsigned char c : name)
        if (c != '.' && refused_char(c, wildcards))
            return std::nullopt;
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos)
        return std::nullopt;
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    // Made in place and copied once: every name of every listing comes here.
    char out[12];
    std::size_t n = 0;
    for (char c : base)
        out[n++] = upper_char(c);
    if (!ext.empty()) {
        out[n++] = '.';
        for (char c : ext)
            out[n++] = upper_char(c);
    }
    return std::string(out, n);
}

bool is_null_name(const std::string& dos_name)
{
    return dos_name.substr(0, dos_name.find('.')) == "NUL";
}

bool is_device_name(const std::string& dos_name)
{
    static constexpr std::string_view devices[] = {"CON",  "PRN",  "AUX",  "COM1", "COM2", "COM3",
                                                   "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    std::string_view base = std::string_view(dos_name).substr(0, dos_name.find('.'));
    return std::find(std::begin(devices), std::end(devices), base) != std::end(devices);
}

std::optional<std::string> visible_dos_name(const std::string& host_name)
{
    std::optional<std::string> dos = dos_form(host_name);
    if (!dos || is_null_name(*dos) || is_device_name(*dos))
        return std::nullopt;
    return dos;
}

// DOS's 11-character pattern form: base padded to 8, extension to 3, a '*'
// filling the rest of its field with '?'.
std::string fcb_form(std::string_view name)
{
    std::string out(11, ' ');
    std::size_t dot = name.find('.');
    std::string_view fields[2] = {name.substr(0, dot),
                                  dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1)};
    std::size_t widths[2] = {8, 3};
    std::size_t at = 0;
    for (int f = 0; f < 2; ++f) {
        for (std::size_t i = 0; i < widths[f] && i < fields[f].size(); ++i) {
            if (fields[f][i] == '*') {
                std::fill(out.begin() + static_cast<long>(at + i), out.begin() + static_cast<long>(at + widths[f]), '?');
                break;
            }
            out[at + i] = upper_char(fields[f][i]);
        }
        at += widths[f];
    }
    return out;
}

// A name against a pattern already in its 11-character form.
bool fcb_match(const std::string& pattern_fcb, std::string_view name)
{
    std::string n = fcb_form(name);
    for (std::size_t i = 0; i < pattern_fcb.size(); ++i)
        if (pattern_fcb[i] != '?' && pattern_fcb[i] != n[i])
            return false;
    return true;
}

}  // namespace internal

using namespace internal;

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string upper_case(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = upper_char(c);
    return out;
}

bool dos_name_char(char c)
{
    return c != '.' && !refused_char(static_cast<unsigned char>(c));
}

// DOS matching: "*" fills the rest of the base or extension, "?" also
// matches the blank after a short name ("A?.*" finds "A.TXT").
bool wildcard_match(std::string_view pattern, std::string_view name)
{
    return fcb_match(fcb_form(pattern), name);
}

}  // namespace dos
