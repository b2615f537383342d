// A host folder as a drive's medium: every host call of a folder drive is
// made here. A file is opened through the drive root's descriptor with
// openat2 and RESOLVE_BENEATH, so that no link swapped in between the look
// and the open can lead outside the drive.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <map>
#include <unordered_map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "pc/files/temporaries.h"
#include "pc/media/medium.h"
#include "pc/pc_state.h"
#include "pc/test_hooks.h"

namespace fs = std::filesystem;

namespace dos::internal {

bool owner_can_write(const std::string& host_path)
{
    struct stat st {};
    return stat(host_path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

std::string parent_folder(const std::string& host_path)
{
    std::size_t cut = host_path.find_last_of('/');
    if (cut == std::string::npos)
        return {};
    return cut == 0 ? "/" : host_path.substr(0, cut);
}

bool is_within(const fs::path& p, const fs::path& base)
{
    return std::mismatch(base.begin(), base.end(), p.begin(), p.end()).first == base.end();
}

namespace {

std::string last_name(const std::string& host_path)
{
    std::size_t cut = host_path.find_last_of('/');
    return cut == std::string::npos ? host_path : host_path.substr(cut + 1);
}

// The owner's write bit of a folder, read once in a command line.
bool folder_takes_writes(const std::string& folder)
{
    if (disk.diskettes_held == 0)
        return owner_can_write(folder);
    auto [at, fresh] = disk.held_writable.try_emplace(folder, false);
    if (fresh)
        at->second = owner_can_write(folder);
    return at->second;
}

void forget_sizes()
{
    ++disk.sizes_round;
}

// Sizes are kept while the diskettes are held and no file is being written.
bool sizes_kept_now()
{
    return disk.diskettes_held > 0 && disk.folder_writers == 0;
}

const std::uint64_t* held_size(const disk_state::held_entry& e)
{
    if (!sizes_kept_now() || !e.sized || e.sizes_round != disk.sizes_round)
        return nullptr;
    return &e.size;
}

void keep_size(disk_state::held_entry& e, std::uint64_t size)
{
    if (!sizes_kept_now())
        return;
    e.sized = true;
    e.sizes_round = disk.sizes_round;
    e.size = size;
}

// Files with no name can be given one only through /proc (linkat with
// AT_EMPTY_PATH needs a privilege): without it, temporaries are named.
bool unnamed_files_can_be_named()
{
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can && disk.unnamed_temporaries;
}

std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

class folder_stream final : public medium_stream {
public:
    folder_stream(int fd, bool writing) : fd_(fd), writing_(writing)
    {
        if (writing_) {
            ++disk.folder_writers;
            forget_sizes();
        }
    }
    ~folder_stream() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        done_writing();
    }

    std::size_t read(void* into, std::size_t n, dos_error& error) override
    {
        if (at_end_ && !writing_)
            return 0;
        ssize_t got;
        do
            got = ::read(fd_, into, n);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            error = dos_error::read_fault;
            return 0;
        }
        // A regular file (the only kind opened) gives fewer bytes than asked
        // only at its end: a copy of many small files then asks no more of it.
        at_end_ = static_cast<std::size_t>(got) < n;
        return static_cast<std::size_t>(got);
    }

    std::size_t write(const void* from, std::size_t n, dos_error& error) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(from);
        std::size_t done = 0;
        while (done < n) {
            ssize_t put = ::write(fd_, bytes + done, n - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                // A write that takes nothing and says no more has found no room.
                error = put < 0 ? error_from_errno(errno, dos_error::write_fault) : dos_error::insufficient_disk_space;
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        return done;
    }

    void rewind() override
    {
        lseek(fd_, 0, SEEK_SET);
        at_end_ = false;
    }

    std::optional<std::uint64_t> size() override
    {
        struct stat st {};
        if (fstat(fd_, &st) != 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(st.st_size);
    }

    void drop_final_byte_if(unsigned char byte) override
    {
        struct stat st {};
        unsigned char last = 0;
        if (fstat(fd_, &st) == 0 && st.st_size > 0 && pread(fd_, &last, 1, st.st_size - 1) == 1 && last == byte)
            (void)ftruncate(fd_, st.st_size - 1);
    }

    dos_error check_written(std::uint64_t written, bool sync) override
    {
        struct stat st {};
        if (sync && fdatasync(fd_) != 0)
            return error_from_errno(errno, dos_error::write_fault);
        if (fstat(fd_, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != written)
            return dos_error::write_fault;
        return dos_error::none;
    }

    bool close() override
    {
        int fd = fd_;
        fd_ = -1;
        done_writing();
        return fd < 0 || ::close(fd) == 0;
    }

    int host_descriptor() const override { return fd_; }

    // A stream on a temporary: a file with no name yet (made with
    // O_TMPFILE, reached through its descriptor), or one under a hidden name.
    bool unnamed = false;
    std::string temporary;  // host path of a named temporary
    int slot = -1;          // its place among the temporaries kept for signals

    // The named temporary goes, and its name is forgotten.
    void drop_temporary()
    {
        if (temporary.empty())
            return;
        unlink(temporary.c_str());
        forget_temporary(slot);
        temporary.clear();
        slot = -1;
    }

    void named(std::string path)
    {
        temporary = std::move(path);
        slot = keep_temporary(temporary);
    }

private:
    void done_writing()
    {
        if (writing_)
            --disk.folder_writers;
        writing_ = false;
    }

    int fd_ = -1;
    bool writing_ = false;
    bool at_end_ = false;  // a read found the end
};

}  // namespace

class folder_medium final : public drive_medium {
public:
    folder_medium(std::string root, int root_fd, const struct stat& st)
        : root_(std::move(root)), root_fd_(root_fd), dev_(st.st_dev), ino_(st.st_ino)
    {
    }
    ~folder_medium() override { ::close(root_fd_); }

    // Still the folder the root's name leads to.
    bool is(const struct stat& st) const { return st.st_dev == dev_ && st.st_ino == ino_; }

    const std::string& root() const override { return root_; }

    const folder_listing& listing(const std::string& dir) override { return listing_of(dir); }

    // Links leading out of the drive, fifos, sockets, devices, and what is
    // mounted there from a pseudo file system are not seen.
    std::optional<bool> kind(const std::string& p, std::uint64_t* size) override
    {
        bool held = disk.diskettes_held > 0;
        if (held)
            if (auto known = disk.held_entries.find(p); known != disk.held_entries.end()) {
                bool is_directory = known->second.is_directory;
                const std::uint64_t* seen = size && !is_directory ? held_size(known->second) : nullptr;
                if (seen)
                    *size = *seen;
                if (!size || is_directory || seen)
                    return is_directory;
            }
        struct stat st {};
        // Looked up from the root's descriptor: the folders above the root
        // are not walked again for every entry of a listing.
        if (fstatat(root_fd_, relative(p).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            fs::path real = fs::canonical(p, ec);
            if (ec || !is_within(real, fs::path(root_)) || stat(p.c_str(), &st) != 0)
                return std::nullopt;
        }
        if (pseudo_file_system(st.st_dev, p.c_str()))
            return std::nullopt;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            return std::nullopt;
        if (held) {
            disk_state::held_entry& e = disk.held_entries[p];
            e.is_directory = S_ISDIR(st.st_mode);
            if (!e.is_directory)
                keep_size(e, static_cast<std::uint64_t>(st.st_size));
        }
        if (S_ISDIR(st.st_mode))
            return true;
        if (size)
            *size = static_cast<std::uint64_t>(st.st_size);
        return false;
    }

    bool name_taken(const std::string& p) override
    {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0;
    }

    // A diskette is write-protected as a whole: a folder without write
    // permission protects everything below it, down from the drive's root.
    bool writable(const std::string& dir) override
    {
        std::string folder = dir;
        for (;;) {
            if (!folder_takes_writes(folder))
                return false;
            if (folder.size() <= root_.size() || folder.compare(0, root_.size(), root_) != 0)
                return true;
            folder = parent_folder(folder);
        }
    }

    bool file_writable(const std::string& p) override { return owner_can_write(p); }

    bool same_entry(const std::string& a, const std::string& b) override
    {
        std::error_code ec;
        return a == b || fs::equivalent(a, b, ec);
    }

    std::optional<std::string> label() override { return std::nullopt; }

    std::optional<std::uint64_t> free_bytes() override
    {
        struct statvfs v {};
        if (statvfs(root_.c_str(), &v) != 0)
            return std::nullopt;
        return std::uint64_t{v.f_bavail} * v.f_frsize;
    }

    std::uint32_t cluster_bytes() override
    {
        struct statvfs v {};
        return statvfs(root_.c_str(), &v) == 0 && v.f_bsize > 0 ? static_cast<std::uint32_t>(v.f_bsize) : 4096;
    }

    dos_error make_directory(const std::string& p) override
    {
        dos_error e = in_parent(p, [](int dir, const char* name) { return mkdirat(dir, name, 0777); });
        if (e == dos_error::none)
            entry_added(p);
        return e;
    }

    dos_error remove_file(const std::string& p) override { return remove_entry(p, 0); }

    dos_error remove_directory(const std::string& p) override { return remove_entry(p, AT_REMOVEDIR); }

    dos_error remove_entry(const std::string& p, int flags)
    {
        dos_error e = in_parent(p, [flags](int dir, const char* name) { return unlinkat(dir, name, flags); });
        if (e == dos_error::none)
            entry_removed(p);
        return e;
    }

    dos_error rename(const std::string& from, const std::string& to) override
    {
        // The file that takes the place of another keeps that one's
        // permissions as it keeps its host name (CONFIG.SYS rewritten stays
        // as it was set).
        struct stat replaced {};
        if (stat(to.c_str(), &replaced) == 0)
            (void)chmod(from.c_str(), replaced.st_mode & 07777);
        int a = open_beneath(parent_folder(from), O_PATH | O_DIRECTORY);
        int b = a < 0 ? -1 : open_beneath(parent_folder(to), O_PATH | O_DIRECTORY);
        int moved = b < 0 ? -1 : renameat(a, last_name(from).c_str(), b, last_name(to).c_str());
        int err = errno;
        if (a >= 0)
            ::close(a);
        if (b >= 0)
            ::close(b);
        if (moved != 0)
            return error_from_errno(err, dos_error::write_fault);
        entry_removed(from);
        entry_added(to);
        return dos_error::none;
    }

    std::unique_ptr<medium_stream> open(const std::string& p, const open_how& how, dos_error& error) override
    {
        int fd = open_beneath(p, open_flags(how) | O_NONBLOCK, 0666);
        if (fd < 0) {
            error = error_from_errno(errno, how.writing ? dos_error::write_fault : dos_error::read_fault);
            return nullptr;
        }
        // An open that might wait (a fifo put in a file's place since it was
        // looked at) does not, thanks to O_NONBLOCK; what it opened is
        // refused here. On a plain file the flag changes nothing, so it stays.
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            error = dos_error::access_denied;
            return nullptr;
        }
        if (!how.exists)
            entry_added(p);
        return std::make_unique<folder_stream>(fd, how.writing);
    }

    // A new file is written with no name at all, where the file system can:
    // a kill then leaves nothing behind, and the file takes its name in one
    // step, as cp makes one. A replacement needs a name to rename.
    std::unique_ptr<medium_stream> open_whole(const std::string& target, bool replacing, dos_error& error) override
    {
        std::string final_path = final_host_path(target, replacing);
        int fd = -1;
        if (!replacing && unnamed_files_can_be_named())
            fd = open_beneath(parent_folder(final_path), O_TMPFILE | O_WRONLY, 0666);
        std::string name;
        if (fd < 0) {
            name = temporary_name(final_path);
            fd = open_beneath(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
            if (fd < 0) {
                error = error_from_errno(errno, dos_error::write_fault);
                return nullptr;
            }
            // Held while the run lives: the next run's clean-up leaves it alone.
            (void)flock(fd, LOCK_EX | LOCK_NB);
        }
        auto s = std::make_unique<folder_stream>(fd, true);
        s->unnamed = name.empty();
        if (!s->unnamed)
            s->named(name);
        return s;
    }

    dos_error finish_whole(medium_stream& stream, const std::string& target, bool replacing) override
    {
        folder_stream& s = static_cast<folder_stream&>(stream);
        std::string to = final_host_path(target, replacing);
        if (!s.unnamed) {
            if (!s.close())
                return dos_error::write_fault;
            return rename_into_place(s, to, target);
        }
        dos_error e = link_into_place(s, to, target);
        if (e != dos_error::none)
            return e;
        if (!s.close() && s.temporary.empty()) {
            // Named, but not known to be whole: it goes again.
            unlink(to.c_str());
            entry_removed(to);
            return dos_error::write_fault;
        }
        if (!s.temporary.empty()) {
            forget_temporary(s.slot);
            s.temporary.clear();
        }
        return dos_error::none;
    }

    void drop_whole(medium_stream& stream) override
    {
        folder_stream& s = static_cast<folder_stream&>(stream);
        s.close();
        s.drop_temporary();
    }

    bool commit(std::string&) override { return true; }

private:
    // One host call on an entry's name in its folder, the folder opened
    // beneath the root.
    template <typename Call>
    dos_error in_parent(const std::string& p, Call call) const
    {
        int dir = open_beneath(parent_folder(p), O_PATH | O_DIRECTORY);
        if (dir < 0)
            return error_from_errno(errno, dos_error::write_fault);
        int done = call(dir, last_name(p).c_str());
        int err = errno;
        ::close(dir);
        return done == 0 ? dos_error::none : error_from_errno(err, dos_error::write_fault);
    }

    // The path of a location below the root, for openat2 from the root.
    std::string relative(const std::string& p) const
    {
        if (p.size() <= root_.size())
            return ".";
        return p.substr(root_.size() + (root_.back() == '/' ? 0 : 1));
    }

    // Opens a location, resolved beneath the drive's root in one step.
    // A link inside the drive is followed; one that leads out, or is made
    // absolute, is followed only when its target lies inside the drive, and
    // then opened with no link on the way at all.
    int open_beneath(const std::string& p, int flags, mode_t mode = 0) const
    {
        open_how_kernel how(flags | O_CLOEXEC, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
        std::string rel = relative(p);
        int fd = openat2(rel, how);
        if (fd >= 0 || errno != EXDEV)
            return fd;
        std::error_code ec;
        bool creating = flags & (O_CREAT | O_TMPFILE);
        fs::path real = creating ? fs::weakly_canonical(p, ec) : fs::canonical(p, ec);
        if (ec || !is_within(real, fs::path(root_))) {
            errno = EACCES;
            return -1;
        }
        how.value.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        return openat2(relative(real.string()), how);
    }

    struct open_how_kernel {
        struct ::open_how value {};
        open_how_kernel(int flags, mode_t mode, std::uint64_t resolve)
        {
            value.flags = static_cast<std::uint64_t>(flags);
            value.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
            value.resolve = resolve;
        }
    };

    int openat2(const std::string& rel, const open_how_kernel& how) const
    {
        long fd;
        do
            fd = syscall(SYS_openat2, root_fd_, rel.c_str(), &how.value, sizeof how.value);
        while (fd < 0 && errno == EINTR);
        return static_cast<int>(fd);
    }

    static int open_flags(const open_how& how)
    {
        if (!how.writing)
            return O_RDONLY;
        // Text append reads the last byte to look for a Ctrl-Z.
        int flags = (how.append && how.exists ? O_RDWR : O_WRONLY) | (how.append ? O_APPEND : 0);
        if (how.exists)
            return flags | (how.append ? 0 : O_TRUNC);
        // A new name must not follow anything that might already sit there.
        return flags | O_CREAT | O_EXCL | O_NOFOLLOW;
    }

    // The host path a whole file is renamed to: a link inside the drive is
    // written through, as an open for writing would.
    std::string final_host_path(const std::string& target, bool exists) const
    {
        struct stat st {};
        if (!exists || lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        std::error_code ec;
        fs::path real = fs::canonical(target, ec);
        return ec || !is_within(real, fs::path(root_)) ? target : real.string();
    }

    // Renames the temporary to the target's name, as DOS would allow the file
    // to be replaced: not over a directory or a read-only file.
    dos_error rename_into_place(folder_stream& s, const std::string& to, const std::string& target)
    {
        // One look for a new name: what is there, then what a link leads to.
        struct stat replaced {};
        bool taken = lstat(to.c_str(), &replaced) == 0;
        bool replacing = taken && (!S_ISLNK(replaced.st_mode) || stat(to.c_str(), &replaced) == 0);
        if (replacing && S_ISDIR(replaced.st_mode))
            return dos_error::access_denied;
        if (!writable(parent_folder(target)))
            return dos_error::write_protected;
        if ((replacing && !owner_can_write(to)) || (!replacing && taken))
            return dos_error::access_denied;
        if (fault_now())
            return dos_error::write_fault;
        if (replacing)
            (void)chmod(s.temporary.c_str(), replaced.st_mode & 07777);
        int dir = open_beneath(parent_folder(to), O_PATH | O_DIRECTORY);
        if (dir < 0)
            return error_from_errno(errno, dos_error::write_fault);
        int moved = renameat(dir, last_name(s.temporary).c_str(), dir, last_name(to).c_str());
        int err = errno;
        ::close(dir);
        if (moved != 0)
            return error_from_errno(err, dos_error::write_fault);
        forget_temporary(s.slot);
        s.temporary.clear();
        entry_added(to);
        return dos_error::none;
    }

    // Gives a temporary with no name the new file's name. Only a name that
    // is free is taken; one that something took since the open goes the way
    // of a replacement: a hidden name first, synced, then renamed over it.
    dos_error link_into_place(folder_stream& s, const std::string& to, const std::string& target)
    {
        if (!writable(parent_folder(target)))
            return dos_error::write_protected;
        if (fault_now())
            return dos_error::write_fault;
        int dir = open_beneath(parent_folder(to), O_PATH | O_DIRECTORY);
        if (dir < 0)
            return error_from_errno(errno, dos_error::write_fault);
        std::string from = descriptor_path(s.host_descriptor());
        int linked = linkat(AT_FDCWD, from.c_str(), dir, last_name(to).c_str(), AT_SYMLINK_FOLLOW);
        int err = errno;
        if (linked == 0) {
            ::close(dir);
            entry_added(to);
            return dos_error::none;
        }
        if (err != EEXIST) {
            ::close(dir);
            return error_from_errno(err, dos_error::write_fault);
        }
        std::string name = temporary_name(to);
        linked = linkat(AT_FDCWD, from.c_str(), dir, last_name(name).c_str(), AT_SYMLINK_FOLLOW);
        err = errno;
        ::close(dir);
        if (linked != 0)
            return error_from_errno(err, dos_error::write_fault);
        s.named(name);
        if (fdatasync(s.host_descriptor()) != 0)
            return error_from_errno(errno, dos_error::write_fault);
        return rename_into_place(s, to, target);
    }

    std::string root_;
    int root_fd_;
    dev_t dev_;
    ino_t ino_;
};

namespace {

// One medium per folder, kept while its root is the same folder, and those
// another folder took the place of (pc_state.h).
std::map<std::string, std::shared_ptr<folder_medium>>& folders = the_pc.booted.folders;
std::vector<std::shared_ptr<folder_medium>>& retired = the_pc.booted.retired_folders;

}  // namespace

drive_medium* folder_medium_at(const std::string& folder)
{
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    struct stat st {};
    if (ec || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || pseudo_file_system(st.st_dev, root.c_str()))
        return nullptr;
    auto at = folders.find(root.string());
    if (at != folders.end() && at->second->is(st))
        return at->second.get();
    int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        return nullptr;
    }
    auto m = std::make_unique<folder_medium>(root.string(), fd, st);
    drive_medium* out = m.get();
    if (at != folders.end())
        retired.push_back(std::move(at->second));
    folders[root.string()] = std::move(m);
    return out;
}

void forget_folder_media()
{
    folders.clear();
    retired.clear();
}

}  // namespace dos::internal
