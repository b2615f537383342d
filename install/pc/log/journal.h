// The journal of what the program changed on the drives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dos {

enum class change_kind {
    directory_made,
    file_made,
    file_replaced,  // new contents: rewritten, replaced by a copy or a rename, or added to
    file_removed,
};

// One change, as the file services made it. A whole-file replacement is one
// entry, its temporary file none.
struct change {
    change_kind kind = change_kind::file_made;
    std::string dos_path;   // "C:\PRD\DRVCFG.MEM"
    std::string host_path;  // the host file or folder
    std::uint64_t size = 0; // a file's size as made or replaced; 0 otherwise
};

// Every change since boot_pc, in order. A stream opened for writing counts
// when it is closed; a renamed file is removed under its old name and made
// (or replaces another) under its new one.
const std::vector<change>& changes();
// Calls listener after each change is recorded: the program's own account
// of what it did, kept up to date for however the program ends (the log
// is told of each change by the journal itself). boot_pc forgets the
// listeners.
void add_change_listener(std::function<void(const change&)> listener);
// "directory made", "made", "replaced", "removed".
const char* change_kind_text(change_kind kind);

}  // namespace dos
