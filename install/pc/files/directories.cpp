// Directory services and the file services that work on names only:
// listing, changing, making and removing directories, file tests, remove
// and rename.
#include <algorithm>
#include <set>

#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/files/directories.h"
#include "pc/log/journal.h"
#include "pc/media/medium.h"
#include "pc/names/dos_names.h"
#include "pc/paths/listings.h"
#include "pc/paths/paths.h"
#include "pc/pc_state.h"
#include "pc/test_hooks.h"

namespace dos {

using namespace internal;

namespace {

struct list_request {
    std::string directory;  // DOS name of the directory, may be empty
    std::string pattern;
};

// Text that ends in "." or ".." names a directory, not a pattern, so that part goes back onto the
// directory and the pattern becomes "*.*": ".." gives directory ".." and pattern "*.*". Empty text
// lists everything in the empty directory name.
list_request split_pattern(std::string_view text)
{
    path_parts parts = split_last_part(text);
    list_request q{parts.prefix, parts.name};
    if (q.pattern == "." || q.pattern == "..") {
        q.directory += q.pattern;
        q.pattern.clear();
    }
    if (q.pattern.empty())
        q.pattern = "*.*";
    return q;
}

// The kind is an optional flag, so comparing it with false holds only for a file: a directory and
// an entry the medium cannot tell both give 0, as does a missing medium.
std::uint64_t entry_size(const resolved_path& r)
{
    std::uint64_t size = 0;
    return r.medium && r.medium->kind(r.host_path, &size) == false ? size : 0;
}

// Fails when the folder holding a host path cannot take changes.
bool folder_writable(const resolved_path& r)
{
    if (disk_writable(r))
        return true;
    set_last_error(dos_error::write_protected);
    return false;
}

// Needs a resolution that has a medium, so callers ask resolved_ok first.
bool file_writable(const resolved_path& r)
{
    if (r.medium->file_writable(r.host_path))
        return true;
    set_last_error(dos_error::access_denied);
    return false;
}

// The error of a resolution becomes the service's error; true when none.
bool resolved_ok(const resolved_path& r)
{
    set_last_error(r.error);
    return r.error == dos_error::none;
}

// One change of the medium, with the test hook in front of it.
int medium_change(dos_error result)
{
    // Stores success too, so that an error left by an earlier call does not outlive a change that
    // worked.
    set_last_error(result);
    return result == dos_error::none ? 0 : -1;
}

bool injected_fault()
{
    // Callers put this last in their chain of tests, so the hook is asked only when the change
    // would otherwise go ahead.
    if (!fault_now())
        return false;
    set_last_error(dos_error::write_fault);
    return true;
}

}  // namespace

std::vector<dir_entry> list_directory(std::string_view pattern, bool with_directories)
{
    list_request q = split_pattern(pattern);
    // The pattern is checked before the directory is resolved: a malformed one gives invalid_name
    // even where the directory is missing too.
    if (!dos_form(q.pattern, true)) {
        set_last_error(dos_error::invalid_name);
        return {};
    }
    resolved_path dir = resolve_into(q.directory, nullptr);
    if (!resolved_ok(dir))
        return {};
    if (!dir.exists || !dir.is_directory) {
        set_last_error(dos_error::path_not_found);
        return {};
    }
    drive_medium& m = *dir.medium;
    std::vector<dir_entry> out;
    const folder_listing& listing = m.listing(dir.host_path);
    out.reserve(listing.names.size());
    // Of host names alike but for case, the first that DOS can see stands.
    std::set<std::string> twins_seen;
    // Fewer DOS names than host names means that some share one: README and readme are two host
    // names under one DOS name. Without twins the lookup for each entry is skipped.
    bool has_twins = listing.by_dos_name.size() < listing.names.size();
    const std::string pattern_fcb = fcb_form(q.pattern);
    bool all_match = pattern_fcb.find_first_not_of('?') == std::string::npos;  // *.*
    // Each entry's host path is made in the same string: no memory is taken
    // for each.
    std::string path = host_child(dir.host_path, "");
    const std::size_t folder_end = path.size();
    // The twin test comes last on purpose. An entry dropped for its kind must not claim the DOS
    // name, or a directory left out of the listing would hide a file that shares its name.
    auto take = [&](const std::string& n) {
        std::string dos = *visible_dos_name(n);
        if (!all_match && !fcb_match(pattern_fcb, dos))
            return;
        std::uint64_t size = 0;
        // Cuts off the name of the entry before, leaving the folder part to append to.
        path.resize(folder_end);
        path += n;
        std::optional<bool> kind = m.kind(path, &size);
        // No kind means the medium could not tell what the entry is, and it is left out.
        if (!kind || (*kind && !with_directories))
            return;
        if (has_twins && listing.by_dos_name.at(dos).size() > 1 && !twins_seen.insert(dos).second)
            return;
        out.push_back({std::move(dos), *kind, size});
    };
    // An image lists its entries in the order of their slots, as DOS does;
    // a folder in the order of the host's names.
    if (listing.in_order.empty())
        std::for_each(listing.names.begin(), listing.names.end(), take);
    else
        std::for_each(listing.in_order.begin(), listing.in_order.end(), take);
    // An empty result is reported as file_not_found even though the directory was found, so the
    // last error tells a caller why nothing came back.
    set_last_error(out.empty() ? dos_error::file_not_found : dos_error::none);
    return out;
}

int change_directory(std::string_view path)
{
    std::vector<std::string> names;
    resolved_path r = resolve_into(path, &names);
    if (!resolved_ok(r))
        return -1;
    if (!r.exists || !r.is_directory) {
        set_last_error(dos_error::path_not_found);
        return -1;
    }
    // Set only after all checks, so a failed change leaves the old directory in force. It belongs
    // to the drive the path resolved to, and no drive is selected here.
    disk.drives[r.drive].current_dir = names;
    return 0;
}

int make_directory(std::string_view name)
{
    resolved_path r = resolve_into(name, nullptr);
    if (!resolved_ok(r))
        return -1;
    if (r.is_null_device) {
        set_last_error(dos_error::access_denied);
        return -1;
    }
    // The medium may hold the name although the resolution found nothing there, and that also
    // counts as existing.
    if (r.exists || r.medium->name_taken(r.host_path)) {
        set_last_error(dos_error::already_exists);
        return -1;
    }
    if (!folder_writable(r) || injected_fault())
        return -1;
    if (medium_change(r.medium->make_directory(r.host_path)) != 0)
        return -1;
    record_change(change_kind::directory_made, r.dos_path, r.host_path);
    return 0;
}

bool file_exists(std::string_view name)
{
    resolved_path r = resolve_into(name, nullptr);
    if (!resolved_ok(r))
        return false;
    bool is_file = r.exists && !r.is_directory;
    if (!is_file)
        set_last_error(dos_error::file_not_found);
    return is_file;
}

// Zero is a valid size, given for the null device as well, so failure is told by an empty result.
std::optional<std::uint64_t> file_size(std::string_view name)
{
    resolved_path r = resolve_into(name, nullptr);
    if (!resolved_ok(r))
        return std::nullopt;
    if (r.is_null_device)
        return 0;
    if (!r.exists || r.is_directory) {
        set_last_error(dos_error::file_not_found);
        return std::nullopt;
    }
    return entry_size(r);
}

int remove_file(std::string_view name)
{
    resolved_path r = resolve_existing_file(name);
    if (!resolved_ok(r) || !folder_writable(r) || !file_writable(r) || injected_fault())
        return -1;
    // Called while the file is still there. The removal is recorded only after it has succeeded.
    before_change(r);
    if (medium_change(r.medium->remove_file(r.host_path)) != 0)
        return -1;
    record_change(change_kind::file_removed, r.dos_path, r.host_path);
    return 0;
}

int remove_directory(std::string_view name)
{
    resolved_path r = resolve_into(name, nullptr);
    if (!resolved_ok(r))
        return -1;
    // The root of a medium is refused with the same error as a missing directory.
    if (!r.exists || !r.is_directory || r.host_path == r.medium->root()) {
        set_last_error(dos_error::path_not_found);
        return -1;
    }
    if (!folder_writable(r) || injected_fault())
        return -1;
    return medium_change(r.medium->remove_directory(r.host_path));
}

// An existing target file is replaced. Source and target may lie in different directories but must
// share a drive, as one medium carries out the whole move.
int rename_file(std::string_view from, std::string_view to)
{
    resolved_path a = resolve_existing_file(from);
    if (!resolved_ok(a))
        return -1;
    resolved_path b = resolve_into(to, nullptr);
    if (!resolved_ok(b))
        return -1;
    bool taken_by_other = !b.exists && b.medium->name_taken(b.host_path);
    if (b.drive != a.drive || b.is_null_device || b.is_directory || taken_by_other) {
        set_last_error(dos_error::access_denied);
        return -1;
    }
    if (!folder_writable(a) || !folder_writable(b) || !file_writable(a))
        return -1;
    // Both names lead to one host file, so there is nothing to do. Leaving here keeps
    // before_change from treating the source as a file about to be replaced.
    if (b.exists && b.host_path == a.host_path) {
        set_last_error(dos_error::none);
        return 0;
    }
    if ((b.exists && !file_writable(b)) || injected_fault())
        return -1;
    if (b.exists)
        before_change(b);
    before_move(a, b);
    if (medium_change(a.medium->rename(a.host_path, b.host_path)) != 0)
        return -1;
    record_change(change_kind::file_removed, a.dos_path, a.host_path);
    // The resolution of the target dates from before the move, so its exists flag still tells
    // replaced from made, while the size is read now, from the file that has arrived.
    record_change(b.exists ? change_kind::file_replaced : change_kind::file_made, b.dos_path, b.host_path,
                  entry_size(b));
    return 0;
}

}  // namespace dos
