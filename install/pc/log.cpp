// The log of a run (install --log): a plain-text journal appended to a host
// file as the run goes. Each entry goes out in one write(2) on a descriptor
// opened for appending, so nothing waits in a buffer and a run cut short
// leaves its log up to the cut; the signal path adds its line the same way.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console_internal.h"
#include "pc_internal.h"

namespace dos {

using namespace internal;

namespace {

// -1 while no log is kept. Read by the signal path, so a plain int set once.
volatile int log_fd = -1;
// The file was made by open_log: given up before anything went into it, it
// goes again.
std::string made_log;
// As given, for the message when it cannot be written.
std::string log_name;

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

// "made C:\PRD\PRD.EXE  /srv/C/PRD/PRD.EXE  3006 bytes", from the journal
// of changes as each is recorded.
void log_change(const change& c)
{
    std::string line = std::string(change_kind_text(c.kind)) + " " + c.dos_path + "  " + c.host_path;
    if (c.kind == change_kind::file_made || c.kind == change_kind::file_replaced)
        line += "  " + std::to_string(c.size) + (c.size == 1 ? " byte" : " bytes");
    log_entry(line);
}

}  // namespace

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
    add_change_listener(log_change);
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
