// Upper-casing as DOS does it: the ASCII letters only, whatever the host's
// locale says. The installer's one; every comparison that ignores case
// (answers, diskette labels, CONFIG.SYS words) goes through it.
#pragma once

#include <cstddef>
#include <string_view>

namespace installer {

constexpr char upper_char(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The same text but for the case of its letters.
constexpr bool same_but_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_char(a[i]) != upper_char(b[i]))
            return false;
    return true;
}

}  // namespace installer
