// Benchmark (not a test) of the CONFIG.SYS update on large files: for each
// kind of file one is made of the given size on a folder drive, the update
// runs in a fresh process of its own, and its time and peak memory are
// printed, with the file's size and what the update did.
//
//   config_sys_bench [megabytes, default 50] [folder, default a new one in /tmp]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/config_sys.h"
#include "pc/dos_services.h"

namespace fs = std::filesystem;

namespace {

struct file_kind {
    const char* name;
    const char* head;   // written once, first
    std::string lines;  // repeated until the file has its size; '%' becomes a running number
};

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

const std::string real_config =
    "DEVICE=C:\\DOS\\HIMEM.SYS\r\nDEVICE=C:\\DOS\\EMM386.EXE NOEMS\r\nDOS=HIGH,UMB\r\n"
    "DEVICEHIGH=C:\\DOS\\SETVER.EXE\r\nREM Sound card\r\nDEVICEHIGH=C:\\SB16\\DRV\\CTSB16.SYS /UNIT=0 /BLASTER=A:220\r\n"
    "SHELL=C:\\DOS\\COMMAND.COM C:\\DOS\\ /E:1024 /P\r\nSTACKS=9,256\r\nLASTDRIVE=Z\r\n";

const std::vector<file_kind> kinds = {
    {"empty lines, CR LF", "FILES=10\r\n", repeat("\r\n", 2048)},
    {"empty lines, LF", "FILES=10\n", repeat("\n", 4096)},
    {"ordinary lines", "FILES=10\r\nBUFFERS=20\r\n", repeat(real_config, 16)},
    {"low settings, all replaced", "", repeat("FILES=5\r\nBUFFERS=4,0\r\n", 128)},
    {"menu blocks", "[MENU]\r\nMENUITEM=A\r\nMENUITEM=B\r\nSUBMENU=S\r\n[S]\r\nMENUITEM=C\r\n[COMMON]\r\nFILES=30\r\n",
     repeat("[A]\r\nBUFFERS=10\r\n[B]\r\nINCLUDE=C\r\n[C]\r\nBUFFERS=30\r\n[X]\r\nFILES=3\r\n", 64)},
    {"FreeDOS menu", "MENUCOLOR=7,0\r\nMENUDEFAULT=1,5\r\nMENU 1 - One\r\nMENU 2 - Two\r\n!FILES=40\r\n",
     repeat("1?BUFFERS=30\r\n2?BUFFERS=8\r\n123?DEVICE=C:\\X.SYS\r\n", 64)},
    // The worst case: a block of its own for every menu item.
    {"a block for each menu item", "[MENU]\r\n", "MENUITEM=B%\r\n[B%]\r\nFILES=5\r\n"},
};

void make_file(const fs::path& p, const file_kind& kind, std::size_t size)
{
    std::ofstream out(p, std::ios::binary);
    out << kind.head;
    std::size_t written = std::string(kind.head).size();
    for (long n = 0; written < size; ++n) {
        std::string piece = kind.lines;
        for (std::size_t at; (at = piece.find('%')) != std::string::npos;)
            piece.replace(at, 1, std::to_string(n));
        out << piece;
        written += piece.size();
    }
}

struct result {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Boots the emulated PC on the folder and runs the update in a child of its
// own, so that its peak memory is its own.
result run_update(const fs::path& folder, bool update)
{
    auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // What COPY prints is no figure.
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            _exit(2);
        setenv("DOS_DRIVE_C", folder.c_str(), 1);
        setenv("DOS_DRIVE_A", (folder / "A").c_str(), 1);
        fs::current_path(folder);
        dos::boot_pc();
        dos::console_backend quiet;
        quiet.stdout_is_console = false;
        dos::install_console_backend(quiet);
        if (!update)
            _exit(0);
        bool changed = false;
        installer::outcome o = installer::update_config_sys(changed);
        _exit(o.ended() ? o.status : changed ? 11 : 10);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_kib = usage.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("config-sys-bench-" + std::to_string(getpid()));
    fs::create_directories(folder / "A");
    std::size_t size = megabytes * 1024 * 1024;

    result idle = run_update(folder, false);
    std::printf("config_sys_bench: %zu MB files in %s\n", megabytes, folder.c_str());
    std::printf("peak memory of the emulated PC alone: %ld KiB\n\n", idle.peak_kib);
    std::printf("%-28s %10s %9s %12s %12s  %s\n", "file", "size (MB)", "time (s)", "peak (MiB)", "peak / size", "result");
    for (const file_kind& kind : kinds) {
        for (const char* name : {"CONFIG.SYS", "CONFIG.OLD", "CONFIG.$$$"})
            fs::remove(folder / name);
        make_file(folder / "CONFIG.SYS", kind, size);
        double file_mb = static_cast<double>(fs::file_size(folder / "CONFIG.SYS")) / (1024.0 * 1024.0);
        result r = run_update(folder, true);
        const char* what = r.status == 11 ? "rewritten" : r.status == 10 ? "left alone" : "FAILED";
        std::printf("%-28s %10.1f %9.2f %12.1f %12.2f  %s\n", kind.name, file_mb, r.seconds, r.peak_kib / 1024.0,
                    r.peak_kib / 1024.0 / file_mb, what);
        std::fflush(stdout);
    }
    if (argc <= 2)
        fs::remove_all(folder);
    return 0;
}
