// Upper-casing as DOS does it, the PC's own: every comparison of the
// installer that ignores case (answers, diskette labels, CONFIG.SYS words)
// goes through it.
#pragma once

#include <cstddef>
#include <string_view>

#include "pc/names/dos_names.h"

namespace installer {

using dos::upper_char;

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
