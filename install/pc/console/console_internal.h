// Shared between the screen and the console code of the emulated PC.
#pragma once

#include <string_view>

#include "pc/console/console.h"

namespace dos {

// True when standard output goes to the console rather than a redirect.
bool stdout_is_console();
// True when standard output is the host's, read as text lines.
bool stdout_in_lines();
// Standard output without a log entry: a command's report is logged whole
// with its command line.
void emit_standard_output(std::string_view text);
// Writes out the standard output held back for the host; safe in a signal
// handler.
void flush_standard_output();
// A console that shows nothing and gives no key: the one before the
// program installs its own.
console_backend quiet_backend();
// Back to the state of a PC just switched on (boot_pc calls them): what
// was held for standard output written out, the closing note empty.
void reset_screen();
void reset_console();
// One line to standard error now, after what is held for standard output.
void write_standard_error(std::string_view line);
// Shows the screen now, as the PC's display always does, so that what was
// written before a long copy is seen during it.
void show_screen_now();

}  // namespace dos
