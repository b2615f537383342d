// What must hold for any text the CONFIG.SYS rewrite is given, whatever its
// bytes: shared by the seeded loop of the test suite and the fuzz target.
#pragma once

#include <string>
#include <string_view>

// Empty when everything holds, else what did not.
std::string check_correction(std::string_view text);
