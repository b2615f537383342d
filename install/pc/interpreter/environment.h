// The program's own environment, as SET and COMSPEC see it.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// "NAME=value" sets NAME in the program's own environment.
void set_environment(std::string_view assignment);
std::string get_environment(std::string_view name);

}  // namespace dos
