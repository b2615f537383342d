// Runs one command and writes how long it took, how much memory it used at
// most and how much it wrote, so the program and its peer are measured by
// the same hand.
//
// Usage: run_measure RESULT-FILE COMMAND [ARGS...]
// RESULT-FILE gets one line:
//   "SECONDS MAX-RSS-KIB EXIT-STATUS DISK-WRITE-BYTES WCHAR"
// The peak is that of the command or of the largest process it waited for (a
// pipeline under sh -c). The two write figures are those of the command's
// process and the children it waited for, from /proc/PID/io read while it is
// a zombie: DISK-WRITE-BYTES is write_bytes less cancelled_write_bytes (the
// pages it sent, or left dirty, for the storage below the page cache; 0 on
// tmpfs), WCHAR the bytes it passed to write calls of any kind (pipes
// too); -1 each when the kernel keeps no such figures.
// The exit status is also run_measure's own.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct io_figures {
    long long disk_bytes = -1;
    long long wchar = -1;
};

// The write figures of a process that has ended but is not yet reaped.
io_figures read_io(pid_t pid)
{
    io_figures io;
    std::string path = "/proc/" + std::to_string(pid) + "/io";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return io;
    long long write_bytes = -1, cancelled = 0, value = 0;
    char name[64];
    while (std::fscanf(f, "%63[^:]: %lld\n", name, &value) == 2) {
        if (std::strcmp(name, "write_bytes") == 0)
            write_bytes = value;
        else if (std::strcmp(name, "cancelled_write_bytes") == 0)
            cancelled = value;
        else if (std::strcmp(name, "wchar") == 0)
            io.wchar = value;
    }
    std::fclose(f);
    if (write_bytes >= 0)
        io.disk_bytes = write_bytes > cancelled ? write_bytes - cancelled : 0;
    return io;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESULT-FILE COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    std::FILE* result = std::fopen(argv[1], "w");
    if (!result) {
        std::perror(argv[1]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 2;
    }
    if (pid == 0) {
        std::fclose(result);
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    // Waited for without reaping first: /proc/PID/io goes with the reaping.
    siginfo_t info{};
    while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) {
            std::perror("waitid");
            return 2;
        }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    io_figures io = read_io(pid);
    int wstatus = 0;
    struct rusage usage{};
    while (wait4(pid, &wstatus, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::fprintf(result, "%.6f %ld %d %lld %lld\n", took.count(), usage.ru_maxrss, status, io.disk_bytes, io.wchar);
    std::fclose(result);
    return status;
}
