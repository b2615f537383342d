// Runs one command and writes how long it took and how much memory it used
// at most, so the program and its peer are timed by the same hand.
//
// Usage: run_measure RESULT-FILE COMMAND [ARGS...]
// RESULT-FILE gets one line: "SECONDS MAX-RSS-KIB EXIT-STATUS". The peak is
// that of the command or of the largest process it waited for (a pipeline
// under sh -c). The exit status is also run_measure's own.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    int wstatus = 0;
    struct rusage usage{};
    while (wait4(pid, &wstatus, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::fprintf(result, "%.6f %ld %d\n", took.count(), usage.ru_maxrss, status);
    std::fclose(result);
    return status;
}
