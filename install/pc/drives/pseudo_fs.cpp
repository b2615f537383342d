// Which host file systems hold no diskette's files: the kernel's own views
// (proc, sysfs, devtmpfs and the like), where a file may be endless or a read
// may wait for ever.
#include <cstdio>
#include <cstring>
#include <linux/magic.h>
#include <map>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "pc/drives/drives.h"
#include "pc/pc_state.h"

namespace dos::internal {

namespace {

// Magic numbers of the kernel's pseudo file systems, as statfs gives them.
constexpr unsigned long pseudo_magics[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,     DEVPTS_SUPER_MAGIC, DEBUGFS_MAGIC,     TRACEFS_MAGIC,
    SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, PSTOREFS_MAGIC, BPF_FS_MAGIC,
    EFIVARFS_MAGIC,   SELINUX_MAGIC,   SMACK_MAGIC,        BINFMTFS_MAGIC,    NSFS_MAGIC,
    0x62656570 /* configfs */, 0x65735543 /* fusectl */, 0x19800202 /* mqueue */,
};

// devtmpfs says it is a tmpfs: only the mount table tells them apart. The
// line of a mount holds its device as "major:minor" in the third field and
// its type after " - ".
bool mounted_as_devtmpfs(dev_t dev)
{
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (!table)
        return false;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%u:%u", major(dev), minor(dev));
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, table)) {
        char id[32] = "";
        const char* type = std::strstr(line, " - ");
        if (std::sscanf(line, "%*s %*s %31s", id) == 1 && std::strcmp(id, wanted) == 0 && type)
            found = std::strncmp(type + 3, "devtmpfs ", 9) == 0;
    }
    std::fclose(table);
    return found;
}

bool judge(const char* path, dev_t dev)
{
    struct statfs fs {};
    if (statfs(path, &fs) != 0)
        return false;
    unsigned long magic = static_cast<unsigned long>(fs.f_type);
    for (unsigned long m : pseudo_magics)
        if (magic == m)
            return true;
    return magic == TMPFS_MAGIC && mounted_as_devtmpfs(dev);
}

}  // namespace

// Judged once for each device: a mount keeps its device number while it lasts.
bool pseudo_file_system(dev_t dev, const char* path)
{
    std::map<dev_t, bool>& judged = the_pc.setup.pseudo_devices;
    auto it = judged.find(dev);
    if (it == judged.end())
        it = judged.emplace(dev, judge(path, dev)).first;
    return it->second;
}

}  // namespace dos::internal
