// Benchmark, not a test: 1,000 small files copied onto a 32 MB FAT16 image
// by `mcopy -s` and by the FAT volume (writing straight to the image file),
// then the same files once more onto an image that holds them already, and
// twice as many: the volume's time should stay within 1.5 times mcopy's and
// grow with the number of files only. Prints the medians in milliseconds.
//
// Usage: fat_volume_bench FOLDER [ROUNDS]   (FOLDER is made and removed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "pc/media/fat_volume.h"

namespace fs = std::filesystem;
using namespace dos::internal;

namespace {

using clock_type = std::chrono::steady_clock;

// The image file as a block device, every write straight through.
class image_file final : public block_device {
public:
    explicit image_file(const fs::path& p) : fd(open(p.c_str(), O_RDWR)), bytes(fs::file_size(p)) {}
    ~image_file() override { close(fd); }
    std::uint64_t size() const override { return bytes; }
    bool read(std::uint64_t at, void* into, std::size_t n) override
    {
        return pread(fd, into, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }
    bool write(std::uint64_t at, const void* from, std::size_t n, bool) override
    {
        return pwrite(fd, from, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    }

private:
    int fd;
    std::uint64_t bytes;
};

int run(const std::vector<std::string>& args)
{
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout))
            _exit(126);
        setenv("MTOOLS_NO_VFAT", "1", 1);
        setenv("MTOOLSRC", "/dev/null", 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void make_image(const fs::path& image)
{
    fs::remove(image);
    run({"mkfs.fat", "-C", "--invariant", "-F", "16", image.string(), "32768"});
}

// 10 folders of `per_folder` files of 512 bytes to 8 KB.
void make_tree(const fs::path& tree, int per_folder)
{
    std::mt19937 rng(7);
    for (int d = 0; d < 10; ++d) {
        fs::path dir = tree / ("DIR" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < per_folder; ++f) {
            std::string bytes(512 * (1 + rng() % 16), static_cast<char>('a' + f % 26));
            std::ofstream(dir / ("F" + std::to_string(f) + ".DAT"), std::ios::binary) << bytes;
        }
    }
}

std::string host_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tree copied into the folder `under` of the image (the root when
// empty) through the volume.
bool copy_with_volume(const fs::path& image, const fs::path& tree, const std::string& under)
{
    image_file device(image);
    std::string why;
    std::unique_ptr<fat_volume> v = fat_volume::mount(device, why);
    if (!v)
        return false;
    fat_path base;
    if (!under.empty()) {
        base.push_back(under);
        v->make_directory(base, 0, 0);
    }
    for (const auto& dir : fs::directory_iterator(tree)) {
        fat_path d = base;
        d.push_back(dir.path().filename().string());
        if (v->make_directory(d, 0, 0) != fat_error::none)
            return false;
        for (const auto& file : fs::directory_iterator(dir.path())) {
            fat_path p = d;
            p.push_back(file.path().filename().string());
            std::string bytes = host_bytes(file.path());
            std::unique_ptr<fat_file> f;
            if (v->create(p, 0, 0, f) != fat_error::none || f->write(0, bytes.data(), bytes.size()) != fat_error::none ||
                f->close() != fat_error::none)
                return false;
        }
    }
    return v->flush() == fat_error::none;
}

bool copy_with_mcopy(const fs::path& image, const fs::path& tree, const std::string& under)
{
    std::vector<std::string> args = {"mcopy", "-s", "-i", image.string()};
    for (const auto& dir : fs::directory_iterator(tree))
        args.push_back(dir.path().string());
    args.push_back("::/" + under);
    if (!under.empty() && run({"mmd", "-i", image.string(), "::/" + under}) != 0)
        return false;
    return run(args) == 0;
}

using copier = bool (*)(const fs::path&, const fs::path&, const std::string&);

// Milliseconds of one copy onto a fresh image, or onto one that holds the
// tree already (in another folder) when `second` is set.
double time_copy(copier copy, const fs::path& image, const fs::path& tree, bool second)
{
    make_image(image);
    if (second && !copy(image, tree, "FIRST"))
        return -1;
    auto start = clock_type::now();
    bool ok = copy(image, tree, second ? "SECOND" : "");
    double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    return ok ? ms : -1;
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
        std::fprintf(stderr, "usage: fat_volume_bench FOLDER [ROUNDS]\n");
        return 2;
    }
    fs::path work = argv[1];
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    fs::create_directories(work);
    make_tree(work / "small", 100);
    make_tree(work / "double", 200);
    fs::path image = work / "hd.img";
    struct row {
        const char* what;
        const char* tree;
        bool second;
    };
    const row rows[] = {{"1,000 files", "small", false},
                        {"1,000 files onto 1,000", "small", true},
                        {"2,000 files", "double", false}};
    std::printf("%-24s %10s %10s %7s\n", "", "mcopy -s", "volume", "ratio");
    for (const row& r : rows) {
        std::vector<double> tool, ours;
        for (int i = 0; i < rounds; ++i) {
            tool.push_back(time_copy(copy_with_mcopy, image, work / r.tree, r.second));
            ours.push_back(time_copy(copy_with_volume, image, work / r.tree, r.second));
        }
        double t = median(tool), o = median(ours);
        std::printf("%-24s %10.1f %10.1f %7.2f\n", r.what, t, o, o / t);
    }
    fs::remove_all(work);
    return 0;
}
