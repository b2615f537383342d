// The real terminal behind the emulated PC, as the program entry starts it.
#pragma once

#include "pc/console/console.h"

namespace host {

// What would keep start_terminal from running, found without taking the
// terminal or writing to it; nullptr when nothing would.
const char* terminal_problem();
// Takes over the controlling terminal (also when standard output is
// redirected). Returns nullptr when it runs, else what stood in the way.
const char* start_terminal();

// The console backend that shows dos::screen on the terminal and reads its
// keys; stdout_is_console is left for the caller to set.
dos::console_backend terminal_console();

// A run without a terminal (install --answers): the ending signals are
// handled as with one (the log gets its last line), and the backend shows
// nothing, reads no key, sends standard output to the real one and, at the
// end, prints the text of the last screen there.
void start_without_terminal();
dos::console_backend no_terminal_console();

}  // namespace host
