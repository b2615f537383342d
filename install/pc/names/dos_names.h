// DOS names: the characters a name may hold and wildcard patterns.
#pragma once

#include <string_view>

namespace dos {

// True when DOS takes the character in a file or directory name: a letter,
// a digit or one of the signs it allows. Not '.', which only parts the base
// name from the extension.
bool dos_name_char(char c);

// True when a DOS name (one part, 8.3) matches a pattern with * and ?.
bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace dos
