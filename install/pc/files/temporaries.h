// Temporaries: how a file is written whole, beside its target, under no
// name or one DOS cannot see, taking the target's name only when complete.
#pragma once

#include <string>
#include <string_view>

#include "pc/errors.h"
#include "pc/files/files.h"
#include "pc/paths/paths.h"

namespace dos::internal {

// A new temporary beside a target's host path: a hidden name of this run.
std::string temporary_name(const std::string& target_host_path);
// True when a host file name is one that temporary_name makes.
bool is_temporary_name(std::string_view host_name);
// Keeps the host path of a temporary being written, for
// remove_temporaries_now. The slot, or -1 when none was free.
int keep_temporary(const std::string& host_path);
void forget_temporary(int slot);
// Removes what a killed run left: unlocked temporaries in the roots of every
// drive's diskettes, the directories right below them and each drive's
// current directory.
void remove_left_temporaries();

// Opens a temporary for writing target whole, in mode "w" or "wb", after the
// checks DOS makes before it creates a file. A target of NUL gives a stream
// that keeps nothing. nullptr on failure, with last_error() set.
dos_file* open_temporary(const resolved_path& target, const char* mode);

struct finish_result {
    bool renamed = false;     // the temporary is the target now
    bool at_rename = false;   // the failure came when it was to take the name
    dos_error error = dos_error::none;
};

// Ends a stream from open_temporary. When written_well, its bytes are
// checked (and synced, when target exists) and closed, and the temporary
// takes target's name (with an old target's host name and permissions);
// otherwise, or on any failure, the temporary is removed and target left as
// it was.
finish_result finish_temporary(dos_file* f, bool written_well, const resolved_path& target);

}  // namespace dos::internal
