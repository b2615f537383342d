// Drives played by host folders and the one way from a DOS name to a host file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "console_internal.h"
#include "diskette_sets.h"
#include "image_drive.h"
#include "image_internal.h"
#include "medium.h"
#include "overlay.h"
#include "pc_internal.h"

namespace fs = std::filesystem;

namespace dos {

namespace internal {

disk_state disk;

void set_last_error(dos_error e)
{
    disk.error = e;
}

bool fault_now()
{
    ++disk.operations;
    if (disk.action_countdown > 0 && --disk.action_countdown == 0)
        disk.action();
    if (disk.fault_countdown <= 0)
        return false;
    return --disk.fault_countdown == 0;
}

// A diskette is write-protected as a whole; a folder without write
// permission also protects everything below it.
bool disk_writable(const resolved_path& r)
{
    if (disk.drives[r.drive].write_protected)
        return false;
    return r.medium && r.medium->writable(parent_folder(r.host_path));
}

dos_error error_from_errno(int err, dos_error otherwise)
{
    switch (err) {
    case ENOENT: return dos_error::file_not_found;
    case ENOTDIR: return dos_error::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP: return dos_error::access_denied;
    case EROFS: return dos_error::write_protected;
    case EEXIST:
    case ENOTEMPTY: return dos_error::already_exists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return dos_error::insufficient_disk_space;
    default: return otherwise;
    }
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upper_char(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_case(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = upper_char(c);
    return out;
}

path_parts split_last_part(std::string_view path)
{
    std::size_t sep = path.find_last_of("\\/");
    std::size_t cut = sep != std::string_view::npos ? sep + 1 : (path.size() >= 2 && path[1] == ':') ? 2 : 0;
    return {std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

namespace {

void take_hold()
{
    if (disk.diskettes_held++ == 0)
        ++disk.held_command;
}

void let_hold_go()
{
    if (--disk.diskettes_held > 0)
        return;
    for (std::optional<drive_medium*>& held : disk.held_media)
        held.reset();
    disk.held_writable.clear();
    disk.held_kinds.clear();
}

}  // namespace

diskettes_held::diskettes_held()
{
    take_hold();
}

diskettes_held::~diskettes_held()
{
    let_hold_go();
}

}  // namespace internal

using namespace internal;

namespace {

// -------------------------------------------------------------------
// DOS names
// -------------------------------------------------------------------

// The characters no DOS name may hold, wildcards among them, looked up in
// one table: every name of every listing goes through here.
constexpr std::string_view refused_in_names = " \"*+,/:;<=>?[\\]|";

struct refused_table {
    bool refused[256] = {};
    constexpr refused_table()
    {
        for (int c = 0; c < 256; ++c)
            refused[c] = c < 0x20 || c >= 0x7F;
        for (char c : refused_in_names)
            refused[static_cast<unsigned char>(c)] = true;
    }
};

constexpr refused_table refused_chars;

bool refused_char(unsigned char c, bool wildcards = false)
{
    if (wildcards && (c == '*' || c == '?'))
        return false;
    return refused_chars.refused[c];
}

// The upper-case 8.3 form of one name part, a longer base or extension cut
// as DOS cuts it; nothing when DOS would refuse the name.
std::optional<std::string> dos_form(std::string_view name, bool wildcards = false)
{
    for (unsigned char c : name)
        if (c != '.' && refused_char(c, wildcards))
            return std::nullopt;
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (base.empty() || ext.find('.') != std::string_view::npos)
        return std::nullopt;
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
    std::string out;
    out.reserve(base.size() + 1 + ext.size());
    for (char c : base)
        out += upper_char(c);
    if (!ext.empty()) {
        out += '.';
        for (char c : ext)
            out += upper_char(c);
    }
    return out;
}

std::string base_of(const std::string& dos_name)
{
    return dos_name.substr(0, dos_name.find('.'));
}

bool is_null_name(const std::string& dos_name)
{
    return base_of(dos_name) == "NUL";
}

// Device names other than NUL: they are never files.
bool is_device_name(const std::string& dos_name)
{
    static constexpr std::string_view devices[] = {"CON",  "PRN",  "AUX",  "COM1", "COM2", "COM3",
                                                   "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    std::string_view base = std::string_view(dos_name).substr(0, dos_name.find('.'));
    return std::find(std::begin(devices), std::end(devices), base) != std::end(devices);
}

// The DOS name a host entry is seen by; nothing when DOS could not see it.
std::optional<std::string> visible_name(const std::string& host_name)
{
    std::optional<std::string> dos = dos_form(host_name);
    if (!dos || is_null_name(*dos) || is_device_name(*dos))
        return std::nullopt;
    return dos;
}

// -------------------------------------------------------------------
// Host folders
// -------------------------------------------------------------------

// The root of the drive's medium now; empty when it is not ready.
std::string drive_root(int drive)
{
    drive_medium* m = medium_of(drive);
    return m ? m->root() : std::string();
}

// A host path one part below a folder, built as a string: paths are made
// for every name looked up.
std::string host_child(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + '/' + name;
}

struct host_entry {
    std::string name;
    bool is_directory = false;
};

// The entry of a folder seen by a DOS name: the one spelled as asked, else
// the first in sorted order.
std::optional<host_entry> find_entry(drive_medium& m, const std::string& dir, const std::string& dos,
                                     const std::string& asked)
{
    const folder_listing& listing = m.listing(dir);
    auto found = listing.by_dos_name.find(dos);
    if (found == listing.by_dos_name.end())
        return std::nullopt;
    const std::vector<std::string>& same = found->second;
    auto spelled = std::find(same.begin(), same.end(), asked);
    if (spelled != same.end())
        if (std::optional<bool> kind = m.kind(host_child(dir, *spelled)))
            return host_entry{*spelled, *kind};
    for (auto n = same.begin(); n != same.end(); ++n)
        if (n != spelled)
            if (std::optional<bool> kind = m.kind(host_child(dir, *n)))
                return host_entry{*n, *kind};
    return std::nullopt;
}

// -------------------------------------------------------------------
// Resolving
// -------------------------------------------------------------------

struct name_part {
    std::string asked;  // as typed (or as the host spells a current directory)
    std::string dos;
};

struct split_name {
    dos_error error = dos_error::none;
    int drive = 0;
    std::vector<name_part> parts;
};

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
        std::optional<std::string> dos = dos_form(piece);
        if (!dos || is_device_name(*dos)) {
            s.error = dos_error::invalid_name;
            return s;
        }
        s.parts.push_back({std::string(piece), *dos});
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
        host = host_child(host, e->name);
        found.push_back(e->name);
    }
    return true;
}

// The last part: the directory itself, the null device, what is there, or
// the upper-case name a new file would get.
void find_last_part(resolved_path& r, drive_medium& m, const split_name& s, std::string& host,
                    std::vector<std::string>& found)
{
    if (s.parts.empty()) {
        r.exists = r.is_directory = true;
    } else if (is_null_name(s.parts.back().dos)) {
        r.exists = r.is_null_device = true;
        host.clear();
    } else if (std::optional<host_entry> e = find_entry(m, host, s.parts.back().dos, s.parts.back().asked)) {
        r.exists = true;
        r.is_directory = e->is_directory;
        host = host_child(host, e->name);
        found.push_back(e->name);
    } else {
        host = host_child(host, s.parts.back().dos);
    }
}

// The whole resolution; host_names gets the host spelling of each part found.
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
    find_last_part(r, *m, s, host, found);
    r.host_path = host;
    if (host_names)
        *host_names = found;
    return r;
}

// A resolution that must name an existing file, not a directory or device.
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

// -------------------------------------------------------------------
// Boot
// -------------------------------------------------------------------

std::vector<std::string> split_list(const std::string& value, bool is_list)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= value.size()) {
        std::size_t to = is_list ? value.find(':', from) : std::string::npos;
        if (to == std::string::npos)
            to = value.size();
        if (to > from)
            out.push_back(value.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

std::string absolute_folder(const std::string& folder, const fs::path& start)
{
    fs::path p = fs::path(folder).is_absolute() ? fs::path(folder) : start / folder;
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path())
        p = p.parent_path();
    return p.string();
}

void read_drive_variable(int drive, const fs::path& start)
{
    std::string var = std::string("DOS_DRIVE_") + drive_letter(drive);
    const char* value = std::getenv(var.c_str());
    drive_state& d = disk.drives[drive];
    // Without its variable, a drive comes from the emulator's configuration.
    if (const drive_source* source = drive_source_of(drive); !value && source) {
        d.diskettes = source->media;
        d.given = source->given;
        d.write_protected = source->write_protected;
    }
    for (const std::string& f : value ? split_list(value, drive < 2) : std::vector<std::string>{})
        for (const listed_diskette& l : diskette_set(absolute_folder(f, start), f)) {
            d.diskettes.push_back(l.path);
            d.given.push_back(l.given);
        }
    d.exists = !d.diskettes.empty();
}

// The host parts from the drive's root down to the start directory, each
// reachable by its DOS name; empty (the root) when one is not.
std::vector<std::string> reachable_parts(drive_medium& m, const fs::path& here)
{
    std::vector<std::string> names;
    fs::path root = m.root();
    fs::path dir = root;
    for (const fs::path& part : here.lexically_relative(root)) {
        std::string n = part.string();
        std::optional<std::string> dos = visible_name(n);
        if (n == ".")
            continue;
        std::optional<host_entry> e;
        if (dos)
            e = find_entry(m, dir.string(), *dos, *dos);
        if (!e || e->name != n || !e->is_directory)
            return {};
        names.push_back(n);
        dir /= n;
    }
    return names;
}

// The drive whose folder holds the start directory (the deepest one) becomes
// current, with the start directory as its current directory.
void pick_start_drive(const fs::path& start)
{
    std::error_code ec;
    fs::path here = fs::canonical(start, ec);
    if (ec)
        return;
    int best = -1;
    std::size_t best_depth = 0;
    for (int d = 0; d < drive_count; ++d) {
        fs::path root = drive_root(d);
        std::size_t depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
        if (!root.empty() && is_within(here, root) && (best < 0 || depth > best_depth)) {
            best = d;
            best_depth = depth;
        }
    }
    if (best < 0)
        return;
    disk.current = best;
    disk.drives[best].current_dir = reachable_parts(*medium_of(best), here);
}

// -------------------------------------------------------------------
// Listing
// -------------------------------------------------------------------

// DOS's 11-character pattern form: base padded to 8, extension to 3, a '*'
// filling the rest of its field with '?'.
std::string fcb_form(std::string_view name)
{
    std::string out(11, ' ');
    std::size_t dot = name.find('.');
    std::string_view fields[2] = {name.substr(0, dot),
                                  dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1)};
    std::size_t widths[2] = {8, 3};
    std::size_t at = 0;
    for (int f = 0; f < 2; ++f) {
        for (std::size_t i = 0; i < widths[f] && i < fields[f].size(); ++i) {
            if (fields[f][i] == '*') {
                std::fill(out.begin() + static_cast<long>(at + i), out.begin() + static_cast<long>(at + widths[f]), '?');
                break;
            }
            out[at + i] = upper_char(fields[f][i]);
        }
        at += widths[f];
    }
    return out;
}

struct list_request {
    std::string directory;  // DOS name of the directory, may be empty
    std::string pattern;
};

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
    set_last_error(result);
    return result == dos_error::none ? 0 : -1;
}

bool injected_fault()
{
    if (!fault_now())
        return false;
    set_last_error(dos_error::write_fault);
    return true;
}

}  // namespace

std::optional<std::string> internal::visible_dos_name(const std::string& host_name)
{
    return visible_name(host_name);
}

// ===================================================================
// Drives
// ===================================================================

void boot_pc()
{
    disk.fault_countdown = 0;
    close_all_files();
    forget_images();
    forget_folder_media();
    forget_overlays();
    reset_screen();
    reset_console();
    reset_journal();
    disk = disk_state{};
    forget_listings();
    std::error_code ec;
    fs::path start = fs::current_path(ec);
    for (int d = 0; d < drive_count; ++d)
        read_drive_variable(d, start);
    if (!disk.drives[0].exists && !(drive_source_of(0) && !std::getenv("DOS_DRIVE_A"))) {
        disk.drives[0].exists = true;
        disk.drives[0].diskettes = {start.string()};
    }
    // Before anything else looks at an image: a run cut short left it as
    // its journal says.
    // A check run changes nothing, these neither: an image with a journal
    // beside it is refused at its mount, and a temporary left is no entry DOS sees.
    disk.boot_notes = checking() ? std::string() : roll_back_left_journals();
    pick_start_drive(start);
    if (!checking())
        remove_left_temporaries();
    // The emulated PC booted from A:.
    if (!std::getenv("COMSPEC"))
        setenv("COMSPEC", "A:\\COMMAND.COM", 1);
}

int drive_number(char letter)
{
    if (letter >= 'A' && letter <= 'J')
        return letter - 'A';
    if (letter >= 'a' && letter <= 'j')
        return letter - 'a';
    return -1;
}

char drive_letter(int drive)
{
    return drive >= 0 && drive < drive_count ? static_cast<char>('A' + drive) : '?';
}

int current_drive()
{
    return disk.current;
}

bool select_drive(int drive)
{
    if (!drive_exists(drive)) {
        set_last_error(dos_error::invalid_drive);
        return false;
    }
    if (!drive_ready(drive)) {
        set_last_error(dos_error::not_ready);
        return false;
    }
    disk.current = drive;
    set_last_error(dos_error::none);
    return true;
}

bool drive_exists(int drive)
{
    return drive >= 0 && drive < drive_count && disk.drives[drive].exists;
}

// The medium as found now, or as found first in the command line being run.
drive_medium* internal::medium_of(int drive)
{
    if (!drive_exists(drive))
        return nullptr;
    std::optional<drive_medium*>& held = disk.held_media[drive];
    if (disk.diskettes_held > 0 && held)
        return *held;
    const drive_state& d = disk.drives[drive];
    drive_medium* m = nullptr;
    if (std::optional<drive_medium*> image = image_medium_in(drive))
        m = *image;
    else
        m = folder_medium_at(d.diskettes[static_cast<std::size_t>(d.diskette)]);
    // A check run sees a folder through its overlay; an image has its own
    // below its FAT.
    if (m && checking() && !image_file_of(d.diskettes[static_cast<std::size_t>(d.diskette)]))
        m = overlay_of(m);
    if (disk.diskettes_held > 0)
        held = m;
    return m;
}

std::optional<drive_room> room_on(int drive)
{
    drive_medium* m = medium_of(drive);
    if (!m)
        return std::nullopt;
    std::optional<std::uint64_t> free = m->free_bytes();
    if (!free)
        return std::nullopt;
    return drive_room{*free, m->cluster_bytes(), m->root_slots_free()};
}

bool drive_ready(int drive)
{
    return !drive_root(drive).empty();
}

std::string diskette_in(int drive)
{
    return drive_exists(drive) ? disk.drives[drive].diskettes[static_cast<std::size_t>(disk.drives[drive].diskette)]
                               : std::string();
}

std::string current_directory(int drive)
{
    std::string out = "\\";
    if (!drive_exists(drive))
        return out;
    const std::vector<std::string>& parts = disk.drives[drive].current_dir;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "\\" : "") + dos_form(parts[i]).value_or(parts[i]);
    return out;
}

int diskette_count(int drive)
{
    return drive_exists(drive) ? static_cast<int>(disk.drives[drive].diskettes.size()) : 0;
}

int diskette_index(int drive)
{
    return drive_exists(drive) ? disk.drives[drive].diskette : 0;
}

// A diskette change starts the drive at its root again, as DOS does when it
// sees new media.
void next_diskette(int drive)
{
    if (!drive_exists(drive))
        return;
    image_leaves_drive(drive);
    drive_state& d = disk.drives[drive];
    d.diskette = (d.diskette + 1) % static_cast<int>(d.diskettes.size());
    d.current_dir.clear();
}

std::string diskette_label(int drive)
{
    if (!drive_exists(drive))
        return {};
    if (std::optional<std::string> label = image_label(drive))
        return *label;
    const drive_state& d = disk.drives[drive];
    return fs::path(d.diskettes[static_cast<std::size_t>(d.diskette)]).filename().string();
}

std::string drive_problem(int drive)
{
    if (drive < 0 || drive >= 26)
        return "there is no such drive letter";
    std::string letter = std::string(1, static_cast<char>('A' + drive)) + ":";
    std::string variable = "DOS_DRIVE_" + letter.substr(0, 1);
    if (drive >= drive_count)
        return letter + " is not a drive of this PC, which has A: to " + drive_letter(drive_count - 1) + ":";
    const drive_source* source = drive_source_of(drive);
    bool configured = source && !std::getenv(variable.c_str());
    if (!drive_exists(drive))
        return letter + " is not set up: " +
               (configured && !source->refusal.empty() ? source->refusal : variable + " is not in the environment");
    if (drive_ready(drive))
        return {};
    const drive_state& d = disk.drives[drive];
    std::size_t i = static_cast<std::size_t>(d.diskette);
    const std::string& folder = d.diskettes[i];
    std::string what;
    if (d.given.empty())
        what = letter + " is the directory the program started in, " + folder;
    else if (configured && d.diskettes.size() == 1)
        what = letter + " is " + d.given[i] + " (" + source->origin + ")";
    else if (configured)
        what = letter + " holds " + d.given[i] + " (" + std::to_string(i + 1) + " of " +
               std::to_string(d.diskettes.size()) + " in " + source->origin + ")";
    else if (d.diskettes.size() == 1)
        what = letter + " is " + variable + "=" + d.given[i];
    else
        what = letter + " holds " + d.given[i] + " (" + std::to_string(i + 1) + " of " +
               std::to_string(d.diskettes.size()) + " in " + variable + ")";
    if (std::string problem = image_problem(drive); !problem.empty())
        return what + ", which " + problem;
    std::error_code ec;
    fs::file_status st = fs::status(folder, ec);
    if (st.type() == fs::file_type::not_found)
        return what + ", which does not exist";
    if (st.type() == fs::file_type::regular)
        return what + ", a file, not a folder";
    if (ec || st.type() == fs::file_type::directory)
        return what + ", which cannot be reached" + (ec ? " (" + ec.message() + ")" : "");
    return what + ", which is not a folder";
}

dos_error last_error()
{
    return disk.error;
}

const char* error_text(dos_error e)
{
    switch (e) {
    case dos_error::none: return "No error";
    case dos_error::file_not_found: return "File not found";
    case dos_error::path_not_found: return "Path not found";
    case dos_error::access_denied: return "Access denied";
    case dos_error::write_protected: return "Write protect error";
    case dos_error::invalid_name: return "Invalid filename";
    case dos_error::invalid_drive: return "Invalid drive specification";
    case dos_error::not_ready: return "Not ready";
    case dos_error::already_exists: return "File exists";
    case dos_error::read_fault: return "Read fault";
    case dos_error::write_fault: return "Write fault";
    case dos_error::onto_itself: return "File cannot be copied onto itself";
    case dos_error::insufficient_disk_space: return "Insufficient disk space";
    }
    return "Unknown error";
}

// Compared as host files, so that another spelling, case or drive letter
// for the same folder is caught too.
bool same_file(const resolved_path& a, const resolved_path& b)
{
    if (!a.exists || !b.exists || a.is_null_device || b.is_null_device || !a.medium)
        return false;
    return a.host_path == b.host_path || a.medium->same_entry(a.host_path, b.host_path);
}

// ===================================================================
// Names and listings
// ===================================================================

bool dos_name_char(char c)
{
    return c != '.' && !refused_char(static_cast<unsigned char>(c));
}

resolved_path resolve_path(std::string_view name)
{
    resolved_path r = resolve_into(name, nullptr);
    set_last_error(r.error);
    return r;
}

// DOS matching: "*" fills the rest of the base or extension, "?" also
// matches the blank after a short name ("A?.*" finds "A.TXT").
namespace {

// A name against a pattern already in its 11-character form.
bool fcb_match(const std::string& pattern_fcb, std::string_view name)
{
    std::string n = fcb_form(name);
    for (std::size_t i = 0; i < pattern_fcb.size(); ++i)
        if (pattern_fcb[i] != '?' && pattern_fcb[i] != n[i])
            return false;
    return true;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    return fcb_match(fcb_form(pattern), name);
}

// The same as the holding of one command line, which may be within it.
holding_diskettes::holding_diskettes()
{
    take_hold();
}

holding_diskettes::~holding_diskettes()
{
    let_hold_go();
}

std::vector<dir_entry> list_directory(std::string_view pattern, bool with_directories)
{
    list_request q = split_pattern(pattern);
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
    // Of host names alike but for case, the first that DOS can see stands.
    std::set<std::string> twins_seen;
    const std::string pattern_fcb = fcb_form(q.pattern);
    auto take = [&](const std::string& n) {
        std::string dos = *visible_name(n);
        if (!fcb_match(pattern_fcb, dos))
            return;
        std::uint64_t size = 0;
        std::optional<bool> kind = m.kind(host_child(dir.host_path, n), &size);
        if (!kind || (*kind && !with_directories))
            return;
        if (listing.by_dos_name.at(dos).size() > 1 && !twins_seen.insert(dos).second)
            return;
        out.push_back({std::move(dos), *kind, size});
    };
    // An image lists its entries in the order of their slots, as DOS does;
    // a folder in the order of the host's names.
    if (listing.in_order.empty())
        std::for_each(listing.names.begin(), listing.names.end(), take);
    else
        std::for_each(listing.in_order.begin(), listing.in_order.end(), take);
    set_last_error(out.empty() ? dos_error::file_not_found : dos_error::none);
    return out;
}

// ===================================================================
// Directories and files
// ===================================================================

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
    if (!r.exists || !r.is_directory || r.host_path == r.medium->root()) {
        set_last_error(dos_error::path_not_found);
        return -1;
    }
    if (!folder_writable(r) || injected_fault())
        return -1;
    return medium_change(r.medium->remove_directory(r.host_path));
}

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
    record_change(b.exists ? change_kind::file_replaced : change_kind::file_made, b.dos_path, b.host_path,
                  entry_size(b));
    return 0;
}

}  // namespace dos
