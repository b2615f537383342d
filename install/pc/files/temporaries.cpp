// The temporaries through which every file is written whole: their hidden
// names, the ones being written (kept where an ending signal can remove
// them), and the clean-up of what a killed run left behind.
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pc/drives/drives.h"
#include "pc/files/temporaries.h"
#include "pc/pc_state.h"

namespace fs = std::filesystem;

namespace dos {

namespace internal {

namespace {

// A leading dot: no DOS name can be made of it, so DOS never sees the file.
constexpr std::string_view prefix = ".install-tmp.";

// Enough for the temporaries of a copy and of a redirected report at once.
constexpr int slot_count = 8;

struct temporary_slot {
    volatile std::sig_atomic_t used = 0;
    char path[PATH_MAX] = {};
};

// Outside the PC's state: the handler of an ending signal removes them.
temporary_slot slots[slot_count];
unsigned& temporaries_made = the_pc.setup.temporaries_made;

bool all_digits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes a temporary whose run is gone: the lock its run held ended with it.
void remove_if_left(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
        unlink(path.c_str());
    close(fd);
}

// The temporaries left in a folder go; with below, also those in the
// directories right below it (not through links).
void remove_left_in(const std::string& folder, bool below)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> directories;
    while (dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool temporary = is_temporary_name(name);
        if (!temporary && (!below || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)))
            continue;  // most entries of a diskette: no path is made for them
        std::string path = folder + "/" + e->d_name;
        if (temporary) {
            remove_if_left(path);
            continue;
        }
        struct stat st {};
        bool is_directory = e->d_type == DT_DIR || (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        if (is_directory)
            directories.push_back(std::move(path));
    }
    closedir(dir);
    for (const std::string& d : directories)
        remove_left_in(d, false);
}

// The folders where the installer writes: the root, the directories right
// below it (a program directory), and the current directory.
void remove_left_on(const std::string& diskette, const std::vector<std::string>& current_dir)
{
    std::error_code ec;
    fs::path root = fs::canonical(diskette, ec);
    struct stat st {};
    if (ec || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || pseudo_file_system(st.st_dev, root.c_str()))
        return;
    remove_left_in(root.string(), true);
    fs::path here = root;
    for (const std::string& part : current_dir)
        here /= part;
    if (!current_dir.empty() && fs::is_directory(here, ec) && fs::canonical(here, ec).native().starts_with(root.native()))
        remove_left_in(here.string(), false);
}

}  // namespace

std::string temporary_name(const std::string& target_host_path)
{
    fs::path target(target_host_path);
    std::string name = std::string(prefix) + std::to_string(getpid()) + "." + std::to_string(++temporaries_made) + "." +
                       target.filename().string();
    return (target.parent_path() / name).string();
}

// ".install-tmp.<process>.<n>.<name>", exactly.
bool is_temporary_name(std::string_view host_name)
{
    if (!host_name.starts_with(prefix))
        return false;
    std::string_view rest = host_name.substr(prefix.size());
    std::size_t dot1 = rest.find('.');
    if (dot1 == std::string_view::npos || !all_digits(rest.substr(0, dot1)))
        return false;
    std::size_t dot2 = rest.find('.', dot1 + 1);
    return dot2 != std::string_view::npos && all_digits(rest.substr(dot1 + 1, dot2 - dot1 - 1)) &&
           dot2 + 1 < rest.size();
}

int keep_temporary(const std::string& host_path)
{
    if (host_path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < slot_count; ++i) {
        if (slots[i].used)
            continue;
        std::memcpy(slots[i].path, host_path.c_str(), host_path.size() + 1);
        // The path is whole before a signal may see the slot as used.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slots[i].used = 1;
        return i;
    }
    return -1;
}

void forget_temporary(int slot)
{
    if (slot >= 0 && slot < slot_count)
        slots[slot].used = 0;
}

void remove_left_temporaries()
{
    for (const drive_state& d : disk.drives) {
        if (!d.exists)
            continue;
        for (std::size_t i = 0; i < d.diskettes.size(); ++i)
            remove_left_on(d.diskettes[i], static_cast<int>(i) == d.diskette ? d.current_dir : std::vector<std::string>{});
    }
}

}  // namespace internal

// Runs in a signal handler: unlink() only. A temporary already renamed is
// no longer under the kept name, so nothing else is removed.
void remove_temporaries_now()
{
    for (internal::temporary_slot& s : internal::slots)
        if (s.used)
            unlink(s.path);
}

}  // namespace dos
