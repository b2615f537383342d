// Shared between the screen and the console code of the emulated PC.
#pragma once

namespace dos {

// True when standard output goes to the console rather than a redirect.
bool stdout_is_console();
// Back to the state of a PC just switched on (boot_pc calls it).
void reset_screen();
void reset_console();

}  // namespace dos
