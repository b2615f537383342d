// The emulated PC's environment: the program's own process environment.
#include <cstdlib>
#include <string>

#include "pc/interpreter/environment.h"

namespace dos {

// "NAME=value" sets NAME; "NAME=" removes it, as DOS's SET does.
void set_environment(std::string_view assignment)
{
    std::size_t eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return;
    std::string name(assignment.substr(0, eq));
    std::string value(assignment.substr(eq + 1));
    if (value.empty())
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
}

std::string get_environment(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    return value ? value : "";
}

}  // namespace dos
