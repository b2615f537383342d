// The drives: boot reads their variables and the emulator's configuration,
// picks the start drive; each drive's medium, diskettes and room.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "pc/console/console_internal.h"
#include "pc/drives/diskette_sets.h"
#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/files/temporaries.h"
#include "pc/media/image_drive.h"
#include "pc/media/image_internal.h"
#include "pc/media/medium.h"
#include "pc/media/overlay.h"
#include "pc/names/dos_names.h"
#include "pc/paths/paths.h"
#include "pc/pc_state.h"

namespace fs = std::filesystem;

namespace dos {

holding_diskettes::holding_diskettes()
{
    using internal::disk;
    if (disk.diskettes_held++ == 0)
        ++disk.held_command;
}

holding_diskettes::~holding_diskettes()
{
    if (--internal::disk.diskettes_held == 0)
        internal::forget_what_was_held();
}

namespace internal {

void forget_what_was_held()
{
    for (std::optional<drive_medium*>& held : disk.held_media)
        held.reset();
    disk.held_writable.clear();
    disk.held_entries.clear();
    // Listings found current in this holding are checked again.
    if (disk.diskettes_held > 0)
        ++disk.held_command;
}

// The root of the drive's medium now; empty when it is not ready.
std::string drive_root(int drive)
{
    drive_medium* m = medium_of(drive);
    return m ? m->root() : std::string();
}

}  // namespace internal

using namespace internal;

namespace {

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
        std::optional<std::string> dos = visible_dos_name(n);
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

}  // namespace

void boot_pc()
{
    // What the PC holds is let go first, in order: the open files, then the
    // images, the folders and the check run's layers over them; what a
    // signal handler reads is reset beside its code.
    disk.fault_countdown = 0;
    close_all_files();
    forget_images();
    forget_folder_media();
    forget_overlays();
    reset_screen();
    reset_console();
    // All else of the PC as it was switched on.
    the_pc.booted = pc_booted{};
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
    let_go_of_boot_images();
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

}  // namespace dos
