// Benchmark, not a test: what a diskette change costs when the diskettes are
// 1.44M images. The diskette in A: gets 1.4 MB of new files, then the
// diskette is changed (its image written back whole) and the next one, full
// of files, is read. Prints the times in milliseconds.
//
// Usage: image_bench FOLDER   (FOLDER is made and filled, then removed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "pc/dos_services.h"

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

int run(const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void make_diskette(const fs::path& image)
{
    run({"mkfs.fat", "-C", "--invariant", "-F", "12", "-M", "0xf0", "-g", "2/18", "-r", "224", "-s", "1",
         image.string(), "1440"});
}

void write_file(const std::string& name, std::size_t size)
{
    std::string bytes(size, 'x');
    dos::dos_file* f = dos::open_file(name, "wb");
    dos::write_block(f, bytes.data(), bytes.size());
    dos::close_file(f);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    fs::path folder = fs::absolute(argv[1]);
    fs::create_directories(folder);
    std::vector<double> change, first_look;
    for (int round = 0; round < 7; ++round) {
        fs::path first = folder / "first.img", second = folder / "second.img";
        fs::remove(first);
        fs::remove(second);
        make_diskette(first);
        make_diskette(second);
        // The next diskette is full: 40 files of 35 KB.
        fs::path files = folder / "files";
        fs::create_directories(files);
        std::vector<std::string> args = {"mcopy", "-i", second.string()};
        for (int i = 0; i < 40; ++i) {
            fs::path f = files / ("FULL" + std::to_string(i) + ".DAT");
            FILE* out = std::fopen(f.c_str(), "wb");
            std::string bytes(35000, 'f');
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
            args.push_back(f.string());
        }
        args.push_back("::/");
        run(args);
        setenv("DOS_DRIVE_A", (first.string() + ":" + second.string()).c_str(), 1);
        fs::current_path(folder);
        dos::boot_pc();
        dos::list_directory("A:*.*");
        for (int i = 0; i < 40; ++i)
            write_file("A:NEW" + std::to_string(i) + ".DAT", 35000);

        auto start = clock_type::now();
        dos::next_diskette(0);
        dos::list_directory("A:*.*");
        change.push_back(ms_since(start));

        // The written diskette read once more from the start.
        start = clock_type::now();
        dos::boot_pc();
        dos::list_directory("A:*.*");
        first_look.push_back(ms_since(start));
        fs::remove_all(files);
    }
    std::printf("1.44M diskette change (1.4 MB written back, a full diskette read): median %.1f ms\n",
                median(change));
    std::printf("start with a full 1.44M diskette image in A: and list it:     median %.1f ms\n",
                median(first_look));
    fs::remove_all(folder);
    return 0;
}
