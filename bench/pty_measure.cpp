// Starts a full-screen program on a real pty (TERM=xterm-256color, 80 x 25)
// and measures, as its user would feel them: the bytes and the time of its
// first paint, the bytes it sends after a stray key, and how long it takes
// from an Esc to its exit.
//
// Usage: pty_measure [--marker TEXT] [--quiet-ms N] [--stray KEYS] [--dir DIR]
//                    -- PROGRAM [ARGS...]
// The first paint is everything sent until TEXT has been seen and then
// nothing more came for N ms (default 300); its time runs from the start to
// the last of those bytes. One line goes to standard output:
//   paint_bytes=B paint_ms=T stray_bytes=B esc_ms=T status=S
// (stray_bytes is -1 without --stray). Exits 1 when the paint never came or
// the program did not end after Esc.
#include <pty.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

struct options {
    std::string marker;
    int quiet_ms = 300;
    std::string stray;
    std::string dir;
    char** command = nullptr;
};

struct child_state {
    pid_t pid = -1;
    int master = -1;
    bool master_open = true;
    bool exited = false;
    int status = -1;
    clock_type::time_point exit_time;
};

constexpr int give_up_ms = 10000;

double ms_between(clock_type::time_point from, clock_type::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool parse_options(int argc, char** argv, options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            o.command = i + 1 < argc ? argv + i + 1 : nullptr;
            return o.command != nullptr;
        }
        if (i + 1 >= argc)
            return false;
        if (a == "--marker")
            o.marker = argv[++i];
        else if (a == "--quiet-ms")
            o.quiet_ms = std::atoi(argv[++i]);
        else if (a == "--stray")
            o.stray = argv[++i];
        else if (a == "--dir")
            o.dir = argv[++i];
        else
            return false;
    }
    return false;
}

void note_exit(child_state& c)
{
    if (c.exited)
        return;
    int wstatus = 0;
    if (waitpid(c.pid, &wstatus, WNOHANG) == c.pid) {
        c.exit_time = clock_type::now();
        c.exited = true;
        c.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
}

// Waits up to timeout_ms for output or the child's end; appends what came
// to out and returns the number of bytes read (0 on a timeout or the end).
// pidfd, when there is one, wakes us the moment the child ends.
std::size_t read_some(child_state& c, int pidfd, int timeout_ms, std::string& out, clock_type::time_point& last)
{
    pollfd fds[2] = {{c.master_open ? c.master : -1, POLLIN, 0}, {c.exited ? -1 : pidfd, POLLIN, 0}};
    int wait_ms = pidfd < 0 && !c.exited ? std::min(timeout_ms, 1) : timeout_ms;
    int n = poll(fds, 2, wait_ms);
    note_exit(c);
    if (n <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
        return 0;
    char buffer[65536];
    ssize_t got = read(c.master, buffer, sizeof buffer);
    if (got <= 0) {
        if (got < 0 && errno == EINTR)
            return 0;
        c.master_open = false;  // EIO: the child's side is gone
        return 0;
    }
    out.append(buffer, static_cast<std::size_t>(got));
    last = clock_type::now();
    return static_cast<std::size_t>(got);
}

// Reads until nothing came for quiet_ms (and, when a marker is given, the
// marker has been seen). False when that did not happen in time.
bool read_until_quiet(child_state& c, int pidfd, const options& o, const std::string& marker, std::string& out,
                      clock_type::time_point& last)
{
    auto deadline = clock_type::now() + std::chrono::milliseconds(give_up_ms);
    auto quiet_since = clock_type::now();
    bool seen = marker.empty();
    while (clock_type::now() < deadline) {
        if (read_some(c, pidfd, o.quiet_ms, out, last) > 0) {
            quiet_since = clock_type::now();
            seen = seen || out.find(marker) != std::string::npos;
            continue;
        }
        if (!c.master_open || c.exited)
            return seen;
        if (seen && ms_between(quiet_since, clock_type::now()) >= o.quiet_ms)
            return true;
    }
    return false;
}

pid_t start_child(const options& o, int& master)
{
    struct winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid != 0)
        return pid;
    setenv("TERM", "xterm-256color", 1);
    unsetenv("ESCDELAY");  // each program's own wait for the rest of a sequence
    unsetenv("LINES");
    unsetenv("COLUMNS");
    if (!o.dir.empty() && chdir(o.dir.c_str()) != 0)
        _exit(126);
    execvp(o.command[0], o.command);
    _exit(127);
}

}  // namespace

int main(int argc, char** argv)
{
    options o;
    if (!parse_options(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [--marker TEXT] [--quiet-ms N] [--stray KEYS] [--dir DIR] -- PROGRAM [ARGS...]\n",
                     argv[0]);
        return 2;
    }
    child_state c;
    auto start = clock_type::now();
    c.pid = start_child(o, c.master);
    if (c.pid < 0) {
        std::perror("forkpty");
        return 2;
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, c.pid, 0));

    std::string paint;
    auto last = start;
    if (!read_until_quiet(c, pidfd, o, o.marker, paint, last) || c.exited) {
        std::fprintf(stderr, "pty_measure: no painted screen from %s (%zu bytes)\n", o.command[0], paint.size());
        kill(c.pid, SIGKILL);
        return 1;
    }
    double paint_ms = ms_between(start, last);

    long stray_bytes = -1;
    if (!o.stray.empty()) {
        std::string after;
        auto ignored = last;
        if (write(c.master, o.stray.data(), o.stray.size()) < 0)
            return 1;
        read_until_quiet(c, pidfd, o, "", after, ignored);
        stray_bytes = static_cast<long>(after.size());
    }

    if (write(c.master, "\x1b", 1) < 0)
        return 1;
    auto esc_sent = clock_type::now();
    auto deadline = esc_sent + std::chrono::milliseconds(give_up_ms);
    std::string rest;
    auto ignored = last;
    while (!c.exited && clock_type::now() < deadline)
        read_some(c, pidfd, 100, rest, ignored);
    if (!c.exited) {
        std::fprintf(stderr, "pty_measure: %s did not end after Esc\n", o.command[0]);
        kill(c.pid, SIGKILL);
        return 1;
    }
    std::printf("paint_bytes=%zu paint_ms=%.3f stray_bytes=%ld esc_ms=%.3f status=%d\n", paint.size(), paint_ms,
                stray_bytes, ms_between(esc_sent, c.exit_time), c.status);
    return 0;
}
