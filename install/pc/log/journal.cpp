// The journal of what the program changed on the PC's drives: every folder
// and file the file services made, replaced or removed, as it happened.
#include <algorithm>

#include "pc/log/account_internal.h"
#include "pc/log/journal.h"
#include "pc/log/log.h"
#include "pc/pc_state.h"

namespace dos {

using namespace internal;

namespace internal {

void record_change(change_kind kind, const std::string& dos_path, const std::string& host_path,
                   std::uint64_t size)
{
    the_pc.booted.changes.push_back({kind, dos_path, host_path, size});
    const change& last = the_pc.booted.changes.back();
    if (the_pc.booted.changes_logged)
        log_change(last);
    account_after_change(last);
}

void drop_changes_since(std::size_t from, const std::string& prefix)
{
    std::vector<change>& entries = the_pc.booted.changes;
    auto first = entries.begin() + static_cast<std::ptrdiff_t>(std::min(from, entries.size()));
    entries.erase(std::remove_if(first, entries.end(),
                                 [&](const change& c) { return c.host_path.starts_with(prefix); }),
                  entries.end());
    account_after_drop();
}

}  // namespace internal

const std::vector<change>& changes()
{
    return the_pc.booted.changes;
}

const char* change_kind_text(change_kind kind)
{
    switch (kind) {
    case change_kind::directory_made: return "directory made";
    case change_kind::file_made: return "made";
    case change_kind::file_replaced: return "replaced";
    case change_kind::file_removed: return "removed";
    }
    return "changed";
}

}  // namespace dos
