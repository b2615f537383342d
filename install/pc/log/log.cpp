// The log of a run (install --log): a plain-text journal appended to a host
// file as the run goes. Each entry goes out in one write(2) on a descriptor
// opened for appending, so nothing waits in a buffer and a run cut short
// leaves its log up to the cut; the signal path adds its line the same way.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/console/console_internal.h"
#include "pc/console/program_end.h"
#include "pc/log/journal.h"
#include "pc/log/log.h"
#include "pc/media/medium.h"
#include "pc/media/overlay.h"
#include "pc/media/sha256.h"
#include "pc/pc_state.h"

namespace dos {

using namespace internal;

namespace {

// -1 while no log is kept. Read by the signal path, so a plain int set
// once, outside the PC's state.
volatile int log_fd = -1;
// This file's parts of the PC's state (pc_state.h): the file open_log made,
// the log's name as given, and whether it is a regular file (seen once at
// open: the account asks at every change).
std::string& made_log = the_pc.setup.made_log;
std::string& log_name = the_pc.setup.log_name;
bool& log_is_file = the_pc.setup.log_is_file;

// A log is kept in a regular file, which keeps what undo needs.
bool log_in_a_file()
{
    return log_fd >= 0 && log_is_file;
}

// False when not all of it could be written; errno says why.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// What a host file the log may not go to is; empty for one it may: a
// regular file, a pipe or fifo, or a character device (a terminal,
// /dev/null).
std::string unfit_for_log(const struct stat& st)
{
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return "a directory";
    if (S_ISBLK(st.st_mode))
        return "a block device";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    return "no file a log can be written to";
}

// Opens for appending without waiting: a fifo that no program reads from
// fails at once (ENXIO) instead of blocking the start for ever.
int open_for_appending(const std::string& host_path)
{
    int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0)
        made_log = host_path;
    else if (errno == EEXIST)
        fd = ::open(host_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
    return fd;
}

}  // namespace

std::string local_time_text()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm);
    return text;
}

namespace {

// "drive A: DOS_DRIVE_A=/srv/dist:/srv/boot, in it 1 of 2: /srv/dist", and
// below a drive that is not ready, why not.
std::string drive_line(int drive)
{
    const drive_state& d = disk.drives[drive];
    std::string var = std::string("DOS_DRIVE_") + drive_letter(drive);
    const char* value = std::getenv(var.c_str());
    const drive_source* source = drive_source_of(drive);
    bool configured = source && !source->origin.empty();
    std::string line = std::string("drive ") + drive_letter(drive) + ": ";
    if (value)
        line += var + "=" + value + (configured ? " (in place of " + source->origin + ")" : "");
    else
        line += configured ? source->origin : "no " + var + ", the starting directory";
    const std::string& in = d.diskettes[static_cast<std::size_t>(d.diskette)];
    if (d.diskettes.size() > 1)
        line += ", in it " + std::to_string(d.diskette + 1) + " of " + std::to_string(d.diskettes.size()) + ": " + in;
    else if (!value || in != value)
        line += ", " + in;
    if (!drive_ready(drive))
        line += " (not ready)\n    " + drive_problem(drive);
    return line;
}

// -------------------------------------------------------------------
// What undo needs
// -------------------------------------------------------------------

// What was known of each file before a change, by host path, and the
// renames both ways (pc_state.h).
std::map<std::string, old_state>& coming = the_pc.setup.coming;
std::map<std::string, std::string>& moved_from = the_pc.setup.moved_from;
std::map<std::string, std::string>& moved_to = the_pc.setup.moved_to;
unsigned& kept_files = the_pc.setup.kept_files;

bool undo_is_recorded()
{
    return log_in_a_file() && !checking();
}

// The bytes of a file, read through its medium (no test hook counts them).
std::optional<std::string> bytes_of(drive_medium* m, const std::string& location)
{
    if (!m)
        return std::nullopt;
    dos_error error = dos_error::none;
    std::unique_ptr<medium_stream> in = m->open(location, {false, false, true}, error);
    if (!in)
        return std::nullopt;
    std::string bytes;
    char block[64 * 1024];
    for (std::size_t n; (n = in->read(block, sizeof block, error)) > 0;)
        bytes.append(block, n);
    bool read_well = error == dos_error::none;
    in->close();
    return read_well ? std::optional(bytes) : std::nullopt;
}

// CONFIG.SYS and FDCONFIG.SYS keep their old bytes in their own backup.
bool has_own_backup(const std::string& dos_path)
{
    return dos_path.ends_with("\\CONFIG.SYS") || dos_path.ends_with("\\FDCONFIG.SYS");
}

// The old bytes go into a file of their own beside the log, synced before
// the change: LOG.undo/<process>.<n>.<name>.
std::string keep_bytes(const std::string& dos_path, const std::string& bytes)
{
    std::string folder = log_name + ".undo";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    std::string name = folder + "/" + std::to_string(getpid()) + "." + std::to_string(++kept_files) + "." +
                       dos_path.substr(dos_path.find_last_of('\\') + 1);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    bool kept = write_all(fd, bytes.data(), bytes.size()) && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!kept) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

// "undo\tdrive=C\tmedium=/srv/C\tsha256=...": the second line of a change's
// entry, fields apart by tabs, the medium last (a path may hold anything
// but a line end).
std::string undo_line(const change& c)
{
    int drive = drive_number(c.dos_path.empty() ? '?' : c.dos_path[0]);
    if (drive < 0)
        return {};
    std::string line = std::string("undo\tdrive=") + drive_letter(drive);
    if (c.kind == change_kind::file_made || c.kind == change_kind::file_replaced)
        if (std::optional<std::string> bytes = bytes_of(medium_of(drive), c.host_path))
            line += "\tsha256=" + sha256_hex(*bytes);
    if (auto old = coming.find(c.host_path); old != coming.end() && c.kind != change_kind::file_made) {
        if (!old->second.sha.empty())
            line += "\told-sha256=" + old->second.sha;
        if (!old->second.kept.empty())
            line += "\tkept=" + old->second.kept;
        coming.erase(old);
    }
    if (c.kind == change_kind::file_replaced && has_own_backup(c.dos_path))
        line += "\tbackup=" + c.dos_path.substr(0, c.dos_path.size() - 3) + "OLD";
    if (auto from = moved_from.find(c.host_path); from != moved_from.end() && c.kind != change_kind::file_removed) {
        line += "\tmoved-from=" + from->second;
        moved_from.erase(from);
    }
    if (auto to = moved_to.find(c.host_path); to != moved_to.end() && c.kind == change_kind::file_removed) {
        line += "\tmoved-to=" + to->second;
        moved_to.erase(to);
    }
    return line + "\tmedium=" + diskette_in(drive);
}

// "made C:\PRD\PRD.EXE  /srv/C/PRD/PRD.EXE  3006 bytes", from the journal
// of changes as each is recorded, with what undo needs on the line below.
}  // namespace

// Each change of the journal as it is recorded, once log_start has run.
void internal::log_change(const change& c)
{
    std::string line = std::string(change_kind_text(c.kind)) + " " + c.dos_path + "  " + c.host_path;
    if (c.kind == change_kind::file_made || c.kind == change_kind::file_replaced)
        line += "  " + std::to_string(c.size) + (c.size == 1 ? " byte" : " bytes");
    if (undo_is_recorded())
        if (std::string undo = undo_line(c); !undo.empty())
            line += "\n    " + undo;
    log_entry(line);
}

namespace internal {

void before_change(const resolved_path& r)
{
    if (!undo_is_recorded() || !r.medium || r.is_null_device)
        return;
    std::optional<std::string> bytes = bytes_of(r.medium, r.host_path);
    if (!bytes)
        return;
    old_state& old = coming[r.host_path];
    old.sha = sha256_hex(*bytes);
    if (!has_own_backup(r.dos_path))
        old.kept = keep_bytes(r.dos_path, *bytes);
}

void before_move(const resolved_path& from, const resolved_path& to)
{
    if (!undo_is_recorded())
        return;
    moved_from[to.host_path] = from.dos_path;
    moved_to[from.host_path] = to.dos_path;
}

}  // namespace internal

std::string open_log(const std::string& host_path)
{
    made_log.clear();
    int fd = open_for_appending(host_path);
    if (fd < 0) {
        struct stat st {};
        if (errno == ENXIO && ::stat(host_path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            return host_path + ": a fifo that no program reads from";
        return host_path + ": " + std::strerror(errno);
    }
    struct stat st {};
    std::string unfit = ::fstat(fd, &st) != 0 ? std::string(std::strerror(errno)) : unfit_for_log(st);
    if (!unfit.empty()) {
        ::close(fd);
        return host_path + ": " + unfit + ", not a file a log can go to";
    }
    // From here on a pipe's writes wait for its reader, as a log's must.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    log_fd = fd;
    log_name = host_path;
    log_is_file = S_ISREG(st.st_mode);
    return {};
}

void give_up_log()
{
    if (log_fd < 0)
        return;
    ::close(log_fd);
    log_fd = -1;
    if (!made_log.empty())
        ::unlink(made_log.c_str());
    made_log.clear();
}

std::string undo_command()
{
    if (!log_in_a_file())
        return {};
    bool plain = log_name.find_first_of(" \t'\"\\$`;&|<>()*?[]{}~#!") == std::string::npos;
    return "build/install --undo " + (plain ? log_name : "'" + log_name + "'");
}

bool log_kept()
{
    return log_fd >= 0;
}

void log_entry(std::string_view entry)
{
    if (log_fd < 0 || entry.empty())
        return;
    // The log may be the same pipe or terminal as standard output.
    flush_standard_output();
    std::string text(entry);
    if (text.back() != '\n')
        text += '\n';
    if (write_all(log_fd, text.data(), text.size()))
        return;
    // A log that cannot be written must not stop the installation: it is
    // said once, and the log ends here.
    std::string why = std::strerror(errno);
    int fd = log_fd;
    log_fd = -1;
    ::close(fd);
    report_output_lost("install: the log " + log_name + " cannot be written (" + why +
                       "); the installation goes on without it");
}

std::string log_lines(std::string_view heading, std::string_view text, bool every_byte)
{
    std::string entry(heading);
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        std::string_view line = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (!every_byte && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        entry += "\n    ";
        entry += line;
        if (end == std::string_view::npos)
            break;
        from = end + 1;
    }
    return entry;
}

void log_start(std::string_view version, std::string_view how)
{
    if (log_fd < 0)
        return;
    std::string entry = "started " + local_time_text() + ", install " + std::string(version) + ", pid " +
                        std::to_string(getpid()) + ", " + std::string(how);
    for (int drive = 0; drive < drive_count; ++drive) {
        const drive_source* source = drive_source_of(drive);
        if (drive_exists(drive))
            entry += "\n" + drive_line(drive);
        else if (source && !source->origin.empty() && !source->refusal.empty())
            entry += std::string("\ndrive ") + drive_letter(drive) + ": not set up: " + source->refusal;
    }
    log_entry(entry);
    if (!internal::disk.boot_notes.empty())
        log_entry(log_lines("at the start:", internal::disk.boot_notes.substr(0, internal::disk.boot_notes.size() - 1)));
    the_pc.booted.changes_logged = true;
}

void log_end(int status)
{
    if (log_fd < 0)
        return;
    std::string rows = screen_text();
    if (!rows.empty())
        log_entry(log_lines("screen at the end:", rows.substr(0, rows.size() - 1)));
    log_entry("exit status " + std::to_string(status) + " at " + local_time_text());
}

// Only write(2) and a number made by hand: this runs in a signal handler.
void log_signal(int sig)
{
    int fd = log_fd;
    if (fd < 0)
        return;
    char line[48] = "interrupted by signal ";
    std::size_t n = std::strlen(line);
    char digits[12];
    std::size_t d = 0;
    unsigned value = sig > 0 ? static_cast<unsigned>(sig) : 0;
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && d < sizeof digits);
    while (d > 0)
        line[n++] = digits[--d];
    line[n++] = '\n';
    write_all(fd, line, n);
}

}  // namespace dos
