// The one way from a DOS name to a host file: drive, current directory,
// '.' and '..' applied to the text, then each part looked up on the medium.
#include <algorithm>
#include <optional>

#include "pc/errors.h"
#include "pc/media/medium.h"
#include "pc/names/dos_names.h"
#include "pc/paths/listings.h"
#include "pc/paths/paths.h"
#include "pc/pc_state.h"

namespace dos {

namespace internal {

std::string host_child(const std::string& folder, const std::string& name)
{
    // One allocation: a copy of many files asks this for each name.
    bool slash = !folder.empty() && folder.back() != '/';
    std::string path;
    path.reserve(folder.size() + slash + name.size());
    path += folder;
    if (slash)
        path += '/';
    path += name;
    return path;
}

std::optional<host_entry> find_entry(drive_medium& m, const std::string& dir, const std::string& dos,
                                     const std::string& asked)
{
    const folder_listing& listing = m.listing(dir);
    auto found = listing.by_dos_name.find(dos);
    if (found == listing.by_dos_name.end())
        return std::nullopt;
    const std::vector<std::string>& same = found->second;
    auto spelled = std::find(same.begin(), same.end(), asked);
    if (spelled != same.end()) {
        std::string path = host_child(dir, *spelled);
        if (std::optional<bool> kind = m.kind(path))
            return host_entry{*spelled, *kind, std::move(path)};
    }
    for (auto n = same.begin(); n != same.end(); ++n)
        if (n != spelled) {
            std::string path = host_child(dir, *n);
            if (std::optional<bool> kind = m.kind(path))
                return host_entry{*n, *kind, std::move(path)};
        }
    return std::nullopt;
}

namespace {

struct name_part {
    std::string asked;  // as typed (or as the host spells a current directory)
    std::string dos;
};

struct split_name {
    dos_error error = dos_error::none;
    int drive = 0;
    std::vector<name_part> parts;
};

// One part of a name as typed, in its DOS form; none for a name DOS refuses.
std::optional<name_part> part_named(std::string_view piece)
{
    std::optional<std::string> dos = dos_form(piece);
    if (!dos || is_device_name(*dos))
        return std::nullopt;
    return name_part{std::string(piece), std::move(*dos)};
}

// Drive designator, current directory, '.' and '..' applied to the text
// alone, as DOS does before it looks at the disk.
split_name split_dos_name(std::string_view name)
{
    split_name s;
    s.drive = disk.current;
    if (name.size() >= 2 && name[1] == ':' && is_letter(name[0])) {
        s.drive = drive_number(name[0]);
        name.remove_prefix(2);
    }
    if (!drive_exists(s.drive)) {
        s.error = dos_error::invalid_drive;
        return s;
    }
    bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
    if (!absolute)
        for (const std::string& h : disk.drives[s.drive].current_dir)
            s.parts.push_back({h, dos_form(h).value_or(h)});
    while (!name.empty()) {
        std::size_t sep = name.find_first_of("\\/");
        std::string_view piece = name.substr(0, sep);
        name.remove_prefix(sep == std::string_view::npos ? name.size() : sep + 1);
        if (piece.empty() || piece == ".")
            continue;
        if (piece == "..") {
            if (!s.parts.empty())
                s.parts.pop_back();
            continue;
        }
        std::optional<name_part> part = part_named(piece);
        if (!part) {
            s.error = dos_error::invalid_name;
            return s;
        }
        s.parts.push_back(std::move(*part));
    }
    return s;
}

std::string dos_path_of(const split_name& s)
{
    std::string out = std::string(1, drive_letter(s.drive)) + ":\\";
    for (std::size_t i = 0; i < s.parts.size(); ++i)
        out += (i ? "\\" : "") + s.parts[i].dos;
    return out;
}

// Finds the directories above the last part; false when one is missing.
bool walk_directories(drive_medium& m, const split_name& s, std::string& host, std::vector<std::string>& found)
{
    for (std::size_t i = 0; i + 1 < s.parts.size(); ++i) {
        std::optional<host_entry> e = find_entry(m, host, s.parts[i].dos, s.parts[i].asked);
        if (!e || !e->is_directory)
            return false;
        host = std::move(e->path);
        found.push_back(std::move(e->name));
    }
    return true;
}

// The last part: the directory itself, the null device, what is there, or
// the upper-case name a new file would get.
void find_last_part(resolved_path& r, drive_medium& m, const name_part* last, std::string& host,
                    std::vector<std::string>* found)
{
    if (!last) {
        r.exists = r.is_directory = true;
    } else if (is_null_name(last->dos)) {
        r.exists = r.is_null_device = true;
        host.clear();
    } else if (std::optional<host_entry> e = find_entry(m, host, last->dos, last->asked)) {
        r.exists = true;
        r.is_directory = e->is_directory;
        host = std::move(e->path);
        if (found)
            found->push_back(std::move(e->name));
    } else {
        host = host_child(host, last->dos);
    }
}

}  // namespace

resolved_path resolve_into(std::string_view name, std::vector<std::string>* host_names)
{
    resolved_path r;
    split_name s = split_dos_name(name);
    r.drive = s.drive;
    r.error = s.error;
    drive_medium* m = r.error == dos_error::none ? medium_of(s.drive) : nullptr;
    if (r.error == dos_error::none && !m)
        r.error = dos_error::not_ready;
    if (r.error != dos_error::none)
        return r;
    r.medium = m;
    r.dos_path = dos_path_of(s);
    std::string host = m->root();
    std::vector<std::string> found;
    if (!walk_directories(*m, s, host, found)) {
        r.error = dos_error::path_not_found;
        return r;
    }
    find_last_part(r, *m, s.parts.empty() ? nullptr : &s.parts.back(), host, &found);
    r.host_path = host;
    if (host_names)
        *host_names = found;
    return r;
}

resolved_path resolve_existing_file(std::string_view name)
{
    resolved_path r = resolve_into(name, nullptr);
    if (r.error != dos_error::none)
        return r;
    if (r.is_null_device || r.is_directory)
        r.error = dos_error::access_denied;
    else if (!r.exists)
        r.error = dos_error::file_not_found;
    return r;
}

}  // namespace internal

using namespace internal;

// Compared as host files, so that another spelling, case or drive letter
// for the same folder is caught too.
bool same_file(const resolved_path& a, const resolved_path& b)
{
    if (!a.exists || !b.exists || a.is_null_device || b.is_null_device || !a.medium)
        return false;
    return a.host_path == b.host_path || a.medium->same_entry(a.host_path, b.host_path);
}

resolved_path resolve_path(std::string_view name)
{
    resolved_path r = resolve_into(name, nullptr);
    set_last_error(r.error);
    return r;
}

std::optional<resolved_path> resolve_path_in(const resolved_path& dir, std::string_view name)
{
    // Only one plain part below a directory still on its drive's medium.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string_view::npos ||
        dir.error != dos_error::none || !dir.exists || !dir.is_directory || dir.is_null_device || !dir.medium ||
        dir.dos_path.empty() || medium_of(dir.drive) != dir.medium)
        return std::nullopt;
    resolved_path r;
    r.drive = dir.drive;
    std::optional<name_part> part = part_named(name);
    if (!part) {
        r.error = dos_error::invalid_name;
        set_last_error(r.error);
        return r;
    }
    r.medium = dir.medium;
    bool in_root = dir.dos_path.back() == '\\';
    r.dos_path.reserve(dir.dos_path.size() + !in_root + part->dos.size());
    r.dos_path += dir.dos_path;
    if (!in_root)
        r.dos_path += '\\';
    r.dos_path += part->dos;
    std::string host = dir.host_path;
    find_last_part(r, *dir.medium, &*part, host, nullptr);
    r.host_path = std::move(host);
    set_last_error(r.error);
    return r;
}

}  // namespace dos
