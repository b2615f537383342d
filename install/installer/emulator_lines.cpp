// The emulator's side of a run: the configuration's drives as the PC's
// drive sources, what became of them, and the lines that start PRD in the
// emulator afterwards. A line is given only where that emulator takes the
// drive as it is; otherwise the section says why not, as the emulators'
// own code decides it:
//  - DOSBox 0.74 and DOSBox Staging mount no FAT32 volume, and take a
//    hard-disk image by the first entry with a size in its partition table;
//    DOSBox-X mounts FAT32 with a reported DOS version of 7.10 or later and
//    takes another partition with -o partidx (counted from 0).
//  - None of them mounts a FAT volume without a partition table as a hard
//    disk: each reads the first sector as a partition table.
//  - DOSBox 0.74 and Staging guess a hard disk's geometry only for images of
//    whole 16-head, 63-sector cylinders, so the lines give -size.
//  - In 86Box DOS itself sees the drives: it gives a hard disk's letter to
//    its first DOS partition, and finds none on a disk without a table.
#include "emulator_lines.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "pc/log/log.h"

namespace fs = std::filesystem;

namespace installer {

namespace {

std::optional<dos::emulator_config> in_use;

const char* const heading = "To start PRD in the emulator:\n";

std::string letter_of(int drive)
{
    return std::string(1, dos::drive_letter(drive));
}

// One drive's part of the section: its line, or why there is none, and a
// remark to add under the lines.
struct drive_part {
    std::string line;
    std::string problem;
    std::string remark;
};

// A path as a DOSBox line holds it: in quotes when it has a blank. A name
// with a '"' cannot be written at all (nullopt).
std::optional<std::string> dosbox_path(const std::string& path)
{
    if (path.find('"') != std::string::npos)
        return std::nullopt;
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

// The -size DOSBox 0.74 and Staging need for a hard disk that is not made
// of whole cylinders of 16 heads and 63 sectors (DOSBox-X reads it alike).
std::string size_option(std::uint64_t sectors)
{
    return " -size 512,63,16," + std::to_string((sectors + 1007) / 1008);
}

// The MOUNT or IMGMOUNT line of the medium in the drive, in this member
// of the DOSBox family.
drive_part dosbox_part(int drive, const std::string& medium, dos::dosbox_flavour flavour)
{
    drive_part p;
    dos::medium_facts m = dos::describe_medium(medium);
    std::string d = letter_of(drive);
    std::string emulator = dos::flavour_name(flavour);
    std::optional<std::string> path = dosbox_path(m.file);
    if (!path) {
        p.problem = d + ": is " + m.file + ", a name that a DOSBox line cannot hold (it has a '\"').";
        return p;
    }
    using kind = dos::medium_facts::kind;
    switch (m.what) {
    case kind::folder:
        p.line = "MOUNT " + d + " " + *path + (drive < 2 ? " -t floppy" : "");
        return p;
    case kind::diskette_image:
        p.line = "IMGMOUNT " + d + " " + *path + " -t floppy";
        return p;
    case kind::bare_volume:
        p.problem = d + ": is a FAT volume without a partition table (" + m.file + "), and " + emulator +
                    " mounts a hard-disk image only by its partition table.";
        return p;
    case kind::partitioned_disk:
        break;
    case kind::missing:
    case kind::other:
        p.problem = d + ": (" + m.file + ") is no FAT image that " + emulator + " mounts.";
        return p;
    }
    bool x = flavour == dos::dosbox_flavour::x;
    if (m.fat_bits == 32 && !x) {
        p.problem = d + ": is a FAT32 volume (" + m.file + "), and " + emulator + " mounts none.";
        return p;
    }
    if (!m.first_sized && !x) {
        p.problem = d + ": is partition " + std::to_string(m.partition) + " of " + m.file + ", and " + emulator +
                    " mounts only the first partition of a hard-disk image.";
        return p;
    }
    p.line = "IMGMOUNT " + d + " " + *path + " -t hdd" + size_option(m.sectors);
    if (x && !m.first_fat)
        p.line += " -o partidx=" + std::to_string(m.partition - 1);
    if (x && m.fat_bits == 32)
        p.remark = "DOSBox-X mounts " + d + ": (FAT32) with its reported DOS version at 7.10 or later "
                   "(ver = 7.1 in its [dos] section).";
    return p;
}

// "C:" and "C: and D:".
std::string drive_list(const std::vector<int>& drives)
{
    std::string text;
    for (std::size_t i = 0; i < drives.size(); ++i)
        text += (i == 0 ? "" : i + 1 == drives.size() ? " and " : ", ") + letter_of(drives[i]) + ":";
    return text;
}

// The drives whose DOS_DRIVE_ variable took the place of the configuration.
std::string override_lines(const dos::emulator_config& config, const std::vector<int>& drives)
{
    std::string text;
    for (int d : drives) {
        const dos::configured_drive* c = config.drive(d);
        std::string variable = "DOS_DRIVE_" + letter_of(d);
        if (c && std::getenv(variable.c_str()))
            text += "  " + letter_of(d) + ": came from " + variable + " in this run, not from " + c->where + ".\n";
    }
    return text;
}

// The [autoexec] lines: each drive's MOUNT or IMGMOUNT line, then the
// commands. When the drive PRD starts from has none, only why not.
std::string dosbox_section(const dos::emulator_config& config, const std::vector<int>& drives, const std::vector<std::string>& media,
                           const std::vector<std::string>& commands)
{
    std::vector<drive_part> parts;
    for (std::size_t i = 0; i < drives.size(); ++i)
        parts.push_back(dosbox_part(drives[i], media[i], config.flavour));
    std::string text = heading + override_lines(config, drives);
    if (parts[0].line.empty())
        return text + "  " + parts[0].problem + "\n";
    std::vector<int> with_lines;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].line.empty())
            with_lines.push_back(drives[i]);
    text += "  In the [autoexec] section of " + config.name + " (in place of any lines it has for " +
            drive_list(with_lines) + "):\n";
    for (const drive_part& p : parts)
        if (!p.line.empty())
            text += "    " + p.line + "\n";
    for (const std::string& c : commands)
        text += "    " + c + "\n";
    for (const drive_part& p : parts)
        for (const std::string& more : {p.problem, p.remark})
            if (!more.empty())
                text += "  " + more + "\n";
    return text;
}

// The 86box.cfg key that holds the drive's image: the one the configuration
// gave it, else the first two floppy drives' and hard disks'.
std::string key_of_86box(const dos::emulator_config& config, int drive)
{
    if (const dos::configured_drive* c = config.drive(drive); c && !c->key.empty())
        return c->key;
    switch (drive) {
    case 0: return "fdd_01_fn";
    case 1: return "fdd_02_fn";
    case 2: return "hdd_01_fn";
    case 3: return "hdd_02_fn";
    default: return {};
    }
}

// An image name as 86Box saves it: relative to the machine's folder when in it.
std::string name_for_86box(const dos::emulator_config& config, const std::string& file)
{
    fs::path relative = fs::path(file).lexically_relative(fs::path(config.path).parent_path());
    return relative.empty() || *relative.begin() == ".." ? file : relative.string();
}

drive_part box_part(const dos::emulator_config& config, int drive, const std::string& medium)
{
    drive_part p;
    dos::medium_facts m = dos::describe_medium(medium);
    std::string d = letter_of(drive);
    std::string key = key_of_86box(config, drive);
    using kind = dos::medium_facts::kind;
    if (key.empty())
        p.problem = d + ": has no image name in 86Box: its letters come from the first two floppy drives and "
                        "hard disks.";
    else if (m.what == kind::folder)
        p.problem = d + ": is the folder " + m.file + ", and 86Box takes image files only.";
    else if (m.what == kind::bare_volume && drive >= 2)
        p.problem = d + ": is a FAT volume without a partition table (" + m.file +
                    "), on which DOS in 86Box finds no drive.";
    else if (m.what == kind::partitioned_disk && !m.first_dos)
        p.problem = d + ": is partition " + std::to_string(m.partition) + " of " + m.file +
                    ", and DOS gives a hard disk's letter to its first DOS partition.";
    else if (m.what != kind::diskette_image && m.what != kind::partitioned_disk)
        p.problem = d + ": (" + m.file + ") is no FAT image that 86Box's DOS reads.";
    if (!p.problem.empty())
        return p;
    const char* section = drive < 2 ? "[Floppy and CD-ROM drives] " : "[Hard disks] ";
    p.line = section + key + " = " + name_for_86box(config, m.file);
    if (m.fat_bits == 32)
        p.remark = d + ": is FAT32, which DOS reads from version 7.1 (Windows 95 OSR2) on.";
    return p;
}

// The image names to set, then what to type once DOS is started.
std::string box_section(const dos::emulator_config& config, const std::vector<int>& drives, const std::vector<std::string>& media,
                        const std::string& then)
{
    std::vector<drive_part> parts;
    for (std::size_t i = 0; i < drives.size(); ++i)
        parts.push_back(box_part(config, drives[i], media[i]));
    std::string text = heading + override_lines(config, drives);
    if (parts[0].line.empty())
        return text + "  " + parts[0].problem + "\n";
    text += "  In " + config.name + " (86Box's Settings, Storage devices), these image names:\n";
    for (const drive_part& p : parts)
        if (!p.line.empty())
            text += "    " + p.line + "\n";
    text += "  " + then + "\n";
    for (const drive_part& p : parts)
        for (const std::string& more : {p.problem, p.remark})
            if (!more.empty())
                text += "  " + more + "\n";
    return text;
}

}  // namespace

void use_emulator_config(dos::emulator_config config)
{
    dos::set_drive_sources(dos::drive_sources_of(config));
    in_use = std::move(config);
}

const dos::emulator_config* emulator_config_in_use()
{
    return in_use ? &*in_use : nullptr;
}

void tell_configured_drives(bool on_standard_error)
{
    if (!in_use)
        return;
    for (int d = 0; d < dos::drive_count; ++d) {
        const dos::configured_drive* c = in_use->drive(d);
        std::string variable = "DOS_DRIVE_" + letter_of(d);
        const char* value = std::getenv(variable.c_str());
        if (!c || !value)
            continue;
        std::string line = letter_of(d) + ": is " + variable + "=" + value + ", in place of " + c->where;
        dos::log_entry(line);
        if (on_standard_error)
            std::fprintf(stderr, "install: %s\n", line.c_str());
    }
    for (const std::string& note : in_use->notes)
        dos::log_entry("not taken: " + note);
}

std::string hard_drive_start_section(const dos::emulator_config& config, int install_drive, int boot_drive,
                                     const std::string& program_dir)
{
    std::vector<int> drives = {install_drive};
    if (boot_drive != install_drive && dos::drive_exists(boot_drive))
        drives.push_back(boot_drive);
    std::vector<std::string> media;
    for (int d : drives)
        media.push_back(dos::diskette_in(d));
    std::string d = letter_of(install_drive) + ":";
    if (config.kind == dos::emulator_kind::the_86box) {
        std::string steps = install_drive == boot_drive ? "" : d + ", ";
        return box_section(config, drives, media,
                           "Then, with DOS started from " + letter_of(boot_drive) + ":, type " + steps + "CD " +
                               program_dir + " and PRD.");
    }
    return dosbox_section(config, drives, media, {d, "CD " + program_dir, "PRD"});
}

std::string two_floppy_start_section(const dos::emulator_config& config, const std::string& program_disk,
                                     const std::string& data_disk)
{
    if (program_disk.empty() || data_disk.empty())
        return {};
    if (config.kind == dos::emulator_kind::the_86box)
        return box_section(config, {0, 1}, {program_disk, data_disk}, "Then, with DOS started, type A: and PRD.");
    return dosbox_section(config, {0, 1}, {program_disk, data_disk}, {"A:", "PRD"});
}

}  // namespace installer
