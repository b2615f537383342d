// How the program ends: at its own will, or by an ending signal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dos {

// A log or a recording could not be written: the line is told as
// tell_standard_error tells it, the installation goes on, and the
// program's exit status is at least 1.
void report_output_lost(std::string_view line);
// A line the program leaves as it ends at its own will (not by a signal),
// before the log's last entries: told on standard error as
// tell_standard_error tells it, and written to the log.
struct end_line {
    std::string told;
    std::string logged;
};
// Replaces the lines set before.
void set_end_lines(std::vector<end_line> lines);

// Flushes and closes everything, writes changed images back, lets the
// console restore itself, exits.
[[noreturn]] void end_program(int status);

// For the host's handler of an ending signal (Ctrl-C, SIGTERM, a hang-up).
// True when the program may end now: nothing was unsaved, or the program
// was waiting for a key and its images have been written back. False when
// the PC was busy: it then ends by that signal itself, with its images
// written back, as soon as the work in hand is done.
bool end_on_signal(int sig);
// Ends the program by the signal's own default action (status 128 + sig
// where that action is no end), the log's last line saying so. Safe in a
// signal handler.
[[noreturn]] void die_by_signal(int sig);

// Lines the program wants left below its last screen however it ends (at
// its own end, or by a signal); empty for none. Replaces what was set.
void set_closing_note(std::string_view text);
// The note as set last. Safe in a signal handler: it neither allocates nor
// sees a note half replaced.
const char* closing_note();

}  // namespace dos
