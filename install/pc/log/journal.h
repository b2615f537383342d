// The journal of what the program changed on the drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/paths/paths.h"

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
// "directory made", "made", "replaced", "removed".
const char* change_kind_text(change_kind kind);

namespace internal {

// Adds one entry to the journal of changes and tells the log and the
// account (pc/log/account.h).
void record_change(change_kind kind, const std::string& dos_path, const std::string& host_path,
                   std::uint64_t size = 0);
// The file at r is about to be replaced, added to or removed: the log
// keeps what undo needs of it (a digest of its bytes, the bytes themselves
// beside the log).
void before_change(const resolved_path& r);
// A file is about to be renamed or moved: the log ties the entry of its
// old name to the one of its new.
void before_move(const resolved_path& from, const resolved_path& to);
// Changes from entry `from` on whose host path starts with prefix did not
// last (an image whose commit failed is as it was before them): they go.
void drop_changes_since(std::size_t from, const std::string& prefix);

}  // namespace internal

}  // namespace dos
