// Taking an installation back (install --undo LOG): the changes its log
// records, newest first, each only while the file is still what the run
// left.
#pragma once

#include <string>

#include "pc/console/console.h"

namespace installer {

struct undo_result {
    int status = 0;
    // The PC was booted for the work: the program ends through
    // dos::end_program, which leaves the report below.
    bool booted = false;
};

// Takes back the log's last run, on a PC booted with the diskettes its
// changes were made on, shown through console; check: only tells what it
// would do. Status 0 when everything was taken back (or nothing was left
// to take back), 1 when something was kept, 2 when the log cannot be read.
undo_result undo_installation(const std::string& log, bool check, const dos::console_backend& console);

}  // namespace installer
