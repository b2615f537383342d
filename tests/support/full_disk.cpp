// A disk with no room left: a filled tmpfs, or the file layer's hook.
#include "full_disk.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

bool own_mount_namespace()
{
    static const bool own = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

namespace {

// Writes a hidden file (DOS sees no name with a leading dot) until the
// file system says it is full.
bool fill(const std::filesystem::path& folder)
{
    int fd = open((folder / ".filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0)
        return false;
    char block[4096] = {};
    ssize_t n;
    while ((n = write(fd, block, sizeof block)) > 0) {
    }
    int err = errno;
    close(fd);
    return n < 0 && err == ENOSPC;
}

}  // namespace

full_disk::full_disk(const std::filesystem::path& folder, char letter, scenario_options& options, bool may_mount)
    : folder_(folder)
{
    std::filesystem::create_directories(folder);
    mounted_ = may_mount && own_mount_namespace() && mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    if (mounted_ && !fill(folder)) {
        umount2(folder.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    if (!mounted_)
        options.full_drives += letter;
}

full_disk::~full_disk()
{
    if (mounted_)
        umount2(folder_.c_str(), MNT_DETACH);
}
