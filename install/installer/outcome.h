// What became of an installation, or of one step of it: it goes on, or the
// program is to end, and how. Every step and flow returns it up to the menu,
// which alone ends the program with it, so that each end is seen where the
// flow is called.
#pragma once

#include <string>
#include <vector>

namespace installer {

enum class ending {
    none,          // not ended: the flow goes on
    complete,      // the installation is complete
    not_complete,  // it is not: the closing text says what is missing and why
    cancelled,     // Esc at a question that cancels
    refused,       // the answer file gives no answer to a question, or one that does not do
};

// What the program leaves as it ends, in this order: a line for standard
// error and the failure the log names; the screen cleared in the normal
// attribute (not for a message that stands below what the screen shows);
// then standard output, the screen's text, the problem of each drive given
// that has one, each in rows of its own, and a last text below them.
struct closing_text {
    std::string error_line;
    std::string failure;
    bool clear = true;
    std::string output;
    std::string screen;
    std::vector<int> problem_drives;  // 0 = A:
    std::string last;
};

struct outcome {
    ending kind = ending::none;
    int status = 0;  // the exit status the program ends with
    closing_text closing;

    bool ended() const { return kind != ending::none; }
};

outcome going_on();
// Esc: the screen cleared, COMSPEC back on A:, status 0.
outcome cancelled();
outcome complete(closing_text closing);
// Status 1, as for a script that must tell it from success.
outcome not_complete(closing_text closing);
outcome refused(closing_text closing);

// Leaves the closing text of an ended outcome; the caller then ends the
// program with its status.
void show_closing(const outcome& o);

}  // namespace installer
