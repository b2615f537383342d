// Taking an installation back (install --undo LOG): the changes its log
// records, newest first, each only while the file is still what the run
// left.
#pragma once

#include <string>

namespace installer {

// Runs the undo of the log's run; check: only tells what it would do.
// Returns the exit status: 0 when everything was taken back (or nothing
// was left to take back), 1 when something was kept, 2 when the log
// cannot be read or records nothing undo can work from.
int undo_installation(const std::string& log, bool check);

}  // namespace installer
