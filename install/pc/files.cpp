// DOS file streams over host files: text and binary modes, errors, the test hook.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "console_internal.h"
#include "image_drive.h"
#include "pc_internal.h"

namespace dos {

struct dos_file {
    int fd = -1;
    bool null_device = false;
    bool text = false;
    bool writing = false;
    bool failed = false;
    bool at_end = false;  // end of file, Ctrl-Z in text mode, or a read error
    bool drop_ctrl_z = false;  // text append: a final Ctrl-Z goes at the first write
    std::vector<unsigned char> buffer;  // read ahead, for character reads
    std::size_t pos = 0;
    std::string image_path;  // on an image: where it is, for counting its clusters
    // For the journal of changes, written when a stream for writing closes
    // (a temporary's host_path: the file it is to become).
    std::string dos_path, host_path;
    bool existed = false;    // the file was there when opened
    bool appending = false;  // opened to add to it: unchanged until a write
    bool wrote = false;
    int drive = 0;
    std::uint64_t written = 0;  // bytes that reached the host file
    // A stream on a temporary: a file with no name yet (made with O_TMPFILE,
    // reached through its descriptor), or one under a hidden name.
    bool on_temporary = false;
    bool unnamed = false;
    std::string temporary;      // host path of a named temporary
    std::uint64_t replaced_size = 0;  // of the file a temporary is to replace
    int slot = -1;              // its place among the temporaries kept for signals
};

using namespace internal;

namespace {

constexpr unsigned char ctrl_z = 26;
constexpr std::size_t read_ahead = 4096;

struct open_mode {
    bool valid = false;
    bool writing = false;
    bool append = false;
    bool text = true;
};

open_mode parse_mode(const char* mode)
{
    open_mode m;
    if (!mode || mode[0] == '\0' || !std::strchr("rwa", mode[0]))
        return m;
    m.writing = mode[0] != 'r';
    m.append = mode[0] == 'a';
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == 'b')
            m.text = false;
        else if (*c != 't')
            return m;
    }
    m.valid = true;
    return m;
}

dos_file* new_file(int fd, bool null_device, const open_mode& m, int drive)
{
    dos_file* f = new dos_file;
    f->fd = fd;
    f->drive = drive;
    f->null_device = null_device;
    f->text = m.text;
    f->writing = m.writing;
    disk.open_files.insert(f);
    set_last_error(dos_error::none);
    return f;
}

dos_file* open_failed(dos_error e)
{
    set_last_error(e);
    return nullptr;
}

// The MS-DOS C library drops a Ctrl-Z that ends a text file opened for
// appending; without that, text added after it would never be read.
void drop_final_ctrl_z(int fd)
{
    struct stat st {};
    unsigned char last = 0;
    if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last == ctrl_z)
        (void)ftruncate(fd, st.st_size - 1);
}

// Checks that DOS would let the file be written, then the host open flags.
bool may_write(const resolved_path& r)
{
    if (r.exists && r.is_directory)
        set_last_error(dos_error::access_denied);
    else if (!disk_writable(r))
        set_last_error(dos_error::write_protected);
    else if (r.exists ? !owner_can_write(r.host_path) : host_entry_taken(r.host_path))
        set_last_error(dos_error::access_denied);
    else
        return true;
    return false;
}

int host_flags(const resolved_path& r, const open_mode& m)
{
    if (!m.writing)
        return O_RDONLY | O_CLOEXEC;
    // Text append reads the last byte to look for a Ctrl-Z.
    int access = m.append && m.text && r.exists ? O_RDWR : O_WRONLY;
    int flags = access | O_CLOEXEC | (m.append ? O_APPEND : 0);
    if (r.exists)
        return flags | (m.append ? 0 : O_TRUNC);
    // A new name must not follow anything that might already sit there.
    return flags | O_CREAT | O_EXCL | O_NOFOLLOW;
}

// One host read, with the test hook in front of it.
std::size_t host_read(dos_file* f, unsigned char* into, std::size_t size)
{
    ssize_t n = -1;
    if (!fault_now()) {
        do
            n = ::read(f->fd, into, size);
        while (n < 0 && errno == EINTR);
    }
    if (n <= 0)
        f->at_end = true;
    if (n < 0) {
        f->failed = true;
        set_last_error(dos_error::read_fault);
        return 0;
    }
    return static_cast<std::size_t>(n);
}

// An image has room for the clusters this write adds to the file.
bool image_has_room(dos_file* f, std::size_t size)
{
    struct stat st {};
    off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (fstat(f->fd, &st) != 0 || at < 0)
        return true;
    std::uint64_t old_size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t end = std::max(old_size, static_cast<std::uint64_t>(at) + size);
    // A temporary takes the place of the file it replaces, whose clusters
    // it gets, as DOS gives a file it rewrites its own clusters back.
    if (f->on_temporary)
        old_size = std::max(old_size, f->replaced_size);
    return image_may_grow(f->image_path, old_size, end);
}

// One host write of the whole block; the bytes that got out.
std::size_t host_write(dos_file* f, const unsigned char* data, std::size_t size)
{
    if (!f->image_path.empty() && !image_has_room(f, size)) {
        f->failed = true;
        return 0;
    }
    if (fault_now() || disk.full[f->drive]) {
        f->failed = true;
        set_last_error(disk.full[f->drive] ? dos_error::insufficient_disk_space : dos_error::write_fault);
        return 0;
    }
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(f->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            f->failed = true;
            // A write that takes nothing and says no more has found no room.
            set_last_error(n < 0 ? error_from_errno(errno, dos_error::write_fault) : dos_error::insufficient_disk_space);
            break;
        }
        f->wrote = true;
        done += static_cast<std::size_t>(n);
    }
    f->written += done;
    return done;
}

// The descriptor is a plain file. An open that might wait (a fifo put in a
// file's place since it was looked at) does not, thanks to O_NONBLOCK; what
// it opened is refused here. On a plain file the flag changes nothing, so it
// stays.
bool opened_plain_file(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The stream is on a temporary: it goes, and its name is forgotten.
void drop_temporary(dos_file* f)
{
    if (f->temporary.empty())
        return;
    unlink(f->temporary.c_str());
    forget_temporary(f->slot);
    f->temporary.clear();
    f->slot = -1;
}

// The host path a temporary is renamed to: a link inside the drive is
// written through, as an open for writing would.
std::string final_host_path(const resolved_path& target)
{
    struct stat st {};
    if (!target.exists || lstat(target.host_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return target.host_path;
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(target.host_path, ec);
    return ec ? target.host_path : real.string();
}

// Checks that a temporary's bytes are all there, after syncing them to the
// disk when sync. What went wrong, if anything.
dos_error check_written(dos_file* f, bool sync)
{
    struct stat st {};
    if (sync && fdatasync(f->fd) != 0)
        return error_from_errno(errno, dos_error::write_fault);
    if (fstat(f->fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != f->written)
        return dos_error::write_fault;
    return dos_error::none;
}

// The path through which a file with no name is reached, for linkat.
std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Files with no name can be given one only through /proc (linkat with
// AT_EMPTY_PATH needs a privilege): without it, temporaries are named.
bool unnamed_files_can_be_named()
{
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can && disk.unnamed_temporaries;
}

// Renames the temporary to the target's name, as DOS would allow the file to
// be replaced: not over a directory or a read-only file.
dos_error rename_into_place(dos_file* f, const resolved_path& target)
{
    const std::string& to = f->host_path;
    // One look for a new name: what is there, then what a link leads to.
    struct stat replaced {};
    bool taken = lstat(to.c_str(), &replaced) == 0;
    bool replacing = taken && (!S_ISLNK(replaced.st_mode) || stat(to.c_str(), &replaced) == 0);
    if (target.is_directory || (replacing && S_ISDIR(replaced.st_mode)))
        return dos_error::access_denied;
    if (!disk_writable(target))
        return dos_error::write_protected;
    if (replacing && !owner_can_write(to))
        return dos_error::access_denied;
    if (!replacing && taken)
        return dos_error::access_denied;
    if (fault_now())
        return dos_error::write_fault;
    // The new file keeps the replaced one's permissions as it keeps its host
    // name (CONFIG.SYS rewritten stays as it was set).
    if (replacing)
        (void)chmod(f->temporary.c_str(), replaced.st_mode & 07777);
    if (rename(f->temporary.c_str(), to.c_str()) != 0)
        return error_from_errno(errno, dos_error::write_fault);
    entry_added(to);
    return dos_error::none;
}

// Gives a temporary with no name the new file's name. Only a name that is
// free is taken; one that something took since the open goes the way of a
// replacement: a hidden name first, synced, then renamed over it.
dos_error link_into_place(dos_file* f, const resolved_path& target)
{
    const std::string& to = f->host_path;
    if (!disk_writable(target))
        return dos_error::write_protected;
    if (fault_now())
        return dos_error::write_fault;
    std::string from = descriptor_path(f->fd);
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        entry_added(to);
        return dos_error::none;
    }
    if (errno != EEXIST)
        return error_from_errno(errno, dos_error::write_fault);
    std::string name = temporary_name(to);
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return error_from_errno(errno, dos_error::write_fault);
    f->temporary = name;
    f->slot = keep_temporary(name);
    if (fdatasync(f->fd) != 0)
        return error_from_errno(errno, dos_error::write_fault);
    return rename_into_place(f, target);
}

// The next byte as stored, or -1.
int next_byte(dos_file* f)
{
    if (f->null_device || f->writing || f->at_end)
        return -1;
    if (f->pos == f->buffer.size()) {
        f->buffer.resize(read_ahead);
        f->buffer.resize(host_read(f, f->buffer.data(), read_ahead));
        f->pos = 0;
        if (f->buffer.empty())
            return -1;
    }
    return f->buffer[f->pos++];
}

// Binary block read: what is read ahead, then one host read for the rest.
std::size_t read_binary_block(dos_file* f, unsigned char* out, std::size_t size)
{
    std::size_t got = 0;
    while (got < size && f->pos < f->buffer.size())
        out[got++] = f->buffer[f->pos++];
    if (got < size && !f->null_device && !f->writing && !f->at_end)
        got += host_read(f, out + got, size - got);
    return got;
}

// How many bytes of a text block made it, when its CR LF form was cut short.
std::size_t text_bytes_taken(const unsigned char* data, std::size_t size, std::size_t written)
{
    std::size_t taken = 0;
    for (std::size_t out = 0; taken < size; ++taken) {
        out += data[taken] == '\n' ? 2 : 1;
        if (out > written)
            break;
    }
    return taken;
}

}  // namespace

dos_file* open_file(std::string_view name, const char* mode)
{
    return open_resolved(resolve_path(name), mode);
}

dos_file* internal::open_resolved(const resolved_path& r, const char* mode)
{
    show_screen_now();
    open_mode m = parse_mode(mode);
    if (!m.valid)
        return open_failed(dos_error::access_denied);
    if (r.error != dos_error::none)
        return open_failed(r.error);
    if (r.is_null_device)
        return new_file(-1, true, m, r.drive);
    if (!m.writing && !r.exists)
        return open_failed(dos_error::file_not_found);
    if (!m.writing && r.is_directory)
        return open_failed(dos_error::access_denied);
    if (m.writing && !may_write(r))
        return nullptr;
    // On an image: the contents of a file read or added to, and room for a new one.
    bool keeps_contents = !m.writing || m.append;
    if (r.exists && keeps_contents && !image_fetch(r.host_path))
        return open_failed(dos_error::read_fault);
    if (m.writing && !r.exists && !image_may_create(r.host_path))
        return nullptr;
    if (fault_now())
        return open_failed(dos_error::access_denied);
    int fd = ::open(r.host_path.c_str(), host_flags(r, m) | O_NONBLOCK, 0666);
    if (fd < 0)
        return open_failed(error_from_errno(errno, m.writing ? dos_error::write_fault : dos_error::read_fault));
    if (!opened_plain_file(fd)) {
        ::close(fd);
        return open_failed(dos_error::access_denied);
    }
    if (!r.exists)
        entry_added(r.host_path);
    dos_file* f = new_file(fd, false, m, r.drive);
    if (m.writing && on_image(r.host_path)) {
        f->image_path = r.host_path;
        image_changed(r.host_path);
    }
    // Only once something is added: opening alone must leave the file as it was.
    f->drop_ctrl_z = m.append && m.text && r.exists;
    if (m.writing) {
        f->dos_path = r.dos_path;
        f->host_path = r.host_path;
        f->existed = r.exists;
        f->appending = m.append;
    }
    return f;
}

// Text mode drops every CR and takes a Ctrl-Z as the end of the file.
int read_char(dos_file* f)
{
    if (!f)
        return -1;
    for (;;) {
        int c = next_byte(f);
        if (c < 0 || !f->text)
            return c;
        if (c == ctrl_z) {
            f->at_end = true;
            return -1;
        }
        if (c != '\r')
            return c;
    }
}

std::size_t read_block(dos_file* f, void* buffer, std::size_t size)
{
    if (!f || !buffer)
        return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (!f->text)
        return read_binary_block(f, out, size);
    std::size_t got = 0;
    for (int c; got < size && (c = read_char(f)) >= 0;)
        out[got++] = static_cast<unsigned char>(c);
    return got;
}

std::optional<std::size_t> internal::move_block(dos_file* in, dos_file* out, std::size_t size)
{
    // Plain host files in binary, with nothing read ahead, and no image or
    // full disk whose room a write must be weighed against first.
    if (!in || !out || in->null_device || out->null_device || in->text || out->text || in->writing ||
        !out->writing || in->at_end || in->pos < in->buffer.size() || !out->image_path.empty() ||
        disk.full[out->drive])
        return std::nullopt;
    ssize_t n;
    do
        n = copy_file_range(in->fd, nullptr, out->fd, nullptr, size, 0);
    while (n < 0 && errno == EINTR);
    // Files the kernel cannot copy between (another file system, an older
    // kernel): nothing was moved, and nothing is counted.
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF))
        return std::nullopt;
    bool no_room = n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG);
    dos_error write_error = n < 0 ? error_from_errno(errno, dos_error::write_fault) : dos_error::write_fault;
    // The test hook's read, and its write when bytes came, as the streams
    // count them. A write it fails leaves the bytes in the file written,
    // which a failed copy throws away.
    if (fault_now() || (n < 0 && !no_room)) {
        in->failed = in->at_end = true;
        set_last_error(dos_error::read_fault);
        return 0;
    }
    if (n == 0) {
        in->at_end = true;
        return 0;
    }
    if (fault_now() || n < 0) {
        out->failed = true;
        set_last_error(write_error);
        return 0;
    }
    out->wrote = true;
    out->written += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
}

std::size_t write_block(dos_file* f, const void* data, std::size_t size)
{
    if (!f || !data || size == 0)
        return 0;
    if (f->null_device)
        return size;
    if (!f->writing) {
        f->failed = true;
        set_last_error(dos_error::access_denied);
        return 0;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (!f->text)
        return host_write(f, bytes, size);
    if (f->drop_ctrl_z) {
        drop_final_ctrl_z(f->fd);
        f->drop_ctrl_z = false;
    }
    std::vector<unsigned char> out;
    out.reserve(size + size / 8);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n')
            out.push_back('\r');
        out.push_back(bytes[i]);
    }
    std::size_t written = host_write(f, out.data(), out.size());
    return written == out.size() ? size : text_bytes_taken(bytes, size, written);
}

bool write_text(dos_file* f, std::string_view text)
{
    if (!f)
        return false;
    return write_block(f, text.data(), text.size()) == text.size();
}

void rewind_file(dos_file* f)
{
    if (!f || f->null_device)
        return;
    lseek(f->fd, 0, SEEK_SET);
    f->buffer.clear();
    f->pos = 0;
    f->at_end = false;
}

bool file_failed(dos_file* f)
{
    return f && f->failed;
}

// A temporary closed here was never finished: it goes with its stream.
int close_file(dos_file* f)
{
    if (!f || disk.open_files.erase(f) == 0)
        return -1;
    int result = 0;
    if (!f->null_device) {
        struct stat st {};
        // An unfinished temporary changed nothing DOS can see.
        bool changed = f->writing && !f->on_temporary && (!f->existed || !f->appending || f->wrote);
        std::uint64_t size = changed && fstat(f->fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        bool fault = fault_now();
        if (::close(f->fd) != 0 || fault) {
            set_last_error(f->writing ? dos_error::write_fault : dos_error::read_fault);
            result = -1;
        }
        // Made or emptied at its opening, or added to: changed, closed or not.
        if (changed)
            record_change(f->existed ? change_kind::file_replaced : change_kind::file_made, f->dos_path,
                          f->host_path, size);
    }
    drop_temporary(f);
    delete f;
    return result;
}

dos_file* internal::open_temporary(const resolved_path& target, const char* mode)
{
    show_screen_now();
    open_mode m = parse_mode(mode);
    if (!m.valid || !m.writing || m.append)
        return open_failed(dos_error::access_denied);
    if (target.error != dos_error::none)
        return open_failed(target.error);
    if (target.is_null_device)
        return new_file(-1, true, m, target.drive);
    // As DOS refuses to open a directory or a read-only file for writing.
    if (!may_write(target))
        return nullptr;
    std::string final_path = final_host_path(target);
    bool on_an_image = on_image(final_path);
    if (on_an_image && !target.exists && !image_may_create(final_path))
        return nullptr;
    if (fault_now())
        return open_failed(dos_error::access_denied);
    // A new file is written with no name at all, where the file system can:
    // a kill then leaves nothing behind, and the file takes its name in one
    // step, as cp makes one. A replacement needs a name to rename.
    int fd = -1;
    std::string name;
    if (!target.exists && unnamed_files_can_be_named())
        fd = ::open(parent_folder(final_path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        name = temporary_name(final_path);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return open_failed(error_from_errno(errno, dos_error::write_fault));
        // Held while the run lives: the next run's clean-up leaves it alone.
        (void)flock(fd, LOCK_EX | LOCK_NB);
    }
    dos_file* f = new_file(fd, false, m, target.drive);
    f->host_path = final_path;
    f->on_temporary = true;
    f->unnamed = name.empty();
    if (!f->unnamed) {
        f->temporary = name;
        f->slot = keep_temporary(name);
    }
    if (on_an_image) {
        f->image_path = final_path;
        struct stat st {};
        if (target.exists && stat(final_path.c_str(), &st) == 0)
            f->replaced_size = static_cast<std::uint64_t>(st.st_size);
    }
    return f;
}

finish_result internal::finish_temporary(dos_file* f, bool written_well, const resolved_path& target)
{
    finish_result result;
    if (!f || disk.open_files.erase(f) == 0) {
        result.error = dos_error::write_fault;
        return result;
    }
    if (f->null_device) {
        result.renamed = written_well;
        result.error = written_well ? dos_error::none : dos_error::write_fault;
        delete f;
        return result;
    }
    written_well = written_well && !f->failed;
    // A temporary that replaces a file is synced first, so that not even a
    // power cut loses the old one for a new one not yet on the disk. A new
    // file is not: a sync apiece made a copy of many files fifty times
    // slower than cp, and one of a large file three times.
    dos_error closed = written_well ? check_written(f, target.exists) : dos_error::none;
    // One without a name is reached through its descriptor until it has one.
    bool close_failed = fault_now();
    if (!f->unnamed) {
        close_failed = ::close(f->fd) != 0 || close_failed;
        f->fd = -1;
    }
    if (close_failed && closed == dos_error::none)
        closed = dos_error::write_fault;
    if (!written_well)
        result.error = last_error() == dos_error::none ? dos_error::write_fault : last_error();
    else if (closed != dos_error::none)
        result.error = closed;
    else if ((result.error = f->unnamed ? link_into_place(f, target) : rename_into_place(f, target)) !=
             dos_error::none)
        result.at_rename = true;
    else
        result.renamed = true;
    if (f->fd >= 0) {
        if (::close(f->fd) != 0 && result.renamed && f->unnamed && f->temporary.empty()) {
            // Named, but not known to be whole: it goes again.
            unlink(f->host_path.c_str());
            entry_removed(f->host_path);
            result = {false, true, dos_error::write_fault};
        }
        f->fd = -1;
    }
    if (result.renamed) {
        forget_temporary(f->slot);
        f->temporary.clear();
        const std::string& final_path = f->host_path;
        image_changed(final_path);
        // Its size was checked against the bytes written before the rename.
        record_change(target.exists ? change_kind::file_replaced : change_kind::file_made, target.dos_path,
                      final_path, f->written);
    }
    drop_temporary(f);
    set_last_error(result.error);
    delete f;
    return result;
}

void close_all_files()
{
    std::set<dos_file*> open = disk.open_files;
    for (dos_file* f : open)
        close_file(f);
}

void fail_file_operation(int n)
{
    disk.fault_countdown = n > 0 ? n : 0;
}

void at_file_operation(int n, void (*action)())
{
    disk.action_countdown = n > 0 && action ? n : 0;
    disk.action = action;
}

void fill_disk(int drive)
{
    if (drive >= 0 && drive < drive_count)
        disk.full[drive] = true;
}

void name_every_temporary()
{
    disk.unnamed_temporaries = false;
}

int file_operations()
{
    return disk.operations;
}

}  // namespace dos
