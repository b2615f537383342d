// Whether the diskette in a drive takes changes, told before anything is
// written to it: a write-protected diskette is said as such, with the host
// file or folder that protects it.
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "pc/drives/drives.h"
#include "pc/media/image_drive.h"
#include "pc/media/image_internal.h"
#include "pc/media/medium.h"
#include "pc/pc_state.h"

namespace dos {

using namespace internal;

namespace {

// The drive's diskette as drive_problem names it: "DOS_DRIVE_C=/x/ro.img",
// "/x/B-blank1 (1 of 2 in DOS_DRIVE_B)".
std::string diskette_named(int drive)
{
    const drive_state& d = disk.drives[drive];
    std::size_t i = static_cast<std::size_t>(d.diskette);
    std::string variable = std::string("DOS_DRIVE_") + drive_letter(drive);
    if (d.given.empty())
        return "the directory the program started in, " + d.diskettes[i] + ",";
    if (d.diskettes.size() == 1)
        return variable + "=" + d.given[i];
    return d.given[i] + " (" + std::to_string(i + 1) + " of " + std::to_string(d.diskettes.size()) + " in " +
           variable + ")";
}

bool on_read_only_file_system(const std::string& host_path)
{
    struct statvfs fs {};
    return statvfs(host_path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// Why the host file or folder of the medium takes no writes; empty when it
// takes them. An image's journal goes beside it, so its folder counts.
std::string why_protected(int drive, const std::string& medium)
{
    if (std::optional<image_file> image = image_file_of(medium); image && image_medium_in(drive)) {
        if (image->memory_fd >= 0)
            return " is a diskette of an archive, which takes no changes";
        const std::string& file = image->file;
        std::string folder = parent_folder(std::filesystem::absolute(file).string());
        if (on_read_only_file_system(file))
            return " is on a read-only file system";
        if (!owner_can_write(file))
            return " has no write permission";
        if (!owner_can_write(folder))
            return " lies in " + folder + ", which has no write permission";
        return {};
    }
    if (on_read_only_file_system(medium))
        return " is on a read-only file system";
    if (!owner_can_write(medium))
        return " has no write permission";
    return {};
}

}  // namespace

std::string write_protection(int drive)
{
    if (!drive_ready(drive))
        return {};
    const drive_state& d = disk.drives[drive];
    std::string why = why_protected(drive, d.diskettes[static_cast<std::size_t>(d.diskette)]);
    if (why.empty())
        return {};
    return std::string(1, drive_letter(drive)) + ": is write-protected: " + diskette_named(drive) + why;
}

// A diskette is write-protected as a whole; a folder without write
// permission also protects everything below it.
bool internal::disk_writable(const resolved_path& r)
{
    if (disk.drives[r.drive].write_protected)
        return false;
    return r.medium && r.medium->writable(parent_folder(r.host_path));
}

}  // namespace dos
