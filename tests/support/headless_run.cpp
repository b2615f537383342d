// The installer as a process without a terminal.
#include "headless_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// The child's status when it could still reach a terminal.
constexpr int reached_a_terminal = 98;

// Runs in the forked child and leaves only by execv or _exit, since a return would let a second
// copy of the test program go on. Status 126 means a standard file or the start folder could not
// be opened, 127 that the exec failed.
[[noreturn]] void exec_installer(const fs::path& work, const headless_options& o)
{
    setsid();  // no controlling terminal from here on
    write_host_file(work / "stdin", o.input);
    int in = open((work / "stdin").c_str(), O_RDONLY);
    int out = open((work / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((work / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0)
        _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Tested after the dup2 calls, because isatty must look at the descriptors the installer will
    // inherit.
    int tty = open("/dev/tty", O_RDWR);
    if (tty >= 0 || isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO))
        _exit(reached_a_terminal);
    // Clears what the test process itself holds before o.env is applied, so a value the test gives
    // for one of these names survives.
    for (char l = 'A'; l <= 'J'; ++l)
        unsetenv((std::string("DOS_DRIVE_") + l).c_str());
    unsetenv("COMSPEC");
    unsetenv("TMUX");
    unsetenv("TERM");
    for (const auto& [name, value] : o.env)
        setenv(name.c_str(), value.c_str(), 1);
    // Comes after the standard files are opened: a relative work path would mean another folder
    // once the directory has changed.
    if (!o.start_dir.empty() && chdir(o.start_dir.c_str()) != 0)
        _exit(126);
    std::vector<char*> argv{const_cast<char*>(INSTALL_PROGRAM)};
    for (const std::string& a : o.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(INSTALL_PROGRAM, argv.data());
    _exit(127);
}

}  // namespace

headless_result run_headless(const fs::path& work, const headless_options& o)
{
    fs::create_directories(work);
    headless_result r;
    pid_t pid = fork();
    if (pid == 0)
        exec_installer(work, o);
    if (pid < 0)
        return r;
    // Far beyond what a run takes: only a run that waits for ever meets it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int wstatus = 0;
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            break;
        // EINTR only means the wait was interrupted, so the loop polls again. On another error the
        // result goes back with status -1.
        if (done < 0 && errno != EINTR)
            return r;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child so that no zombie stays. wstatus then holds SIGKILL, so
            // r.signal is set and r.status stays -1.
            waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "the installer did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    EXPECT_NE(r.status, reached_a_terminal) << "the process could reach a terminal";
    r.out = read_host_file(work / "stdout");
    r.err = read_host_file(work / "stderr");
    return r;
}

std::map<std::string, std::string> folder_tree(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string name = e.path().lexically_relative(folder).string();
        // The map sorts by path, so two trees compare equal whatever order the iterator visits
        // them in.
        tree[name] = e.is_directory() ? std::string("/") : read_host_file(e.path());
    }
    return tree;
}

