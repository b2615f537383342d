// FAT images for the tests, made and read with mkfs.fat, mtools and fsck.fat.
#include "fat_image.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "distribution.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// Makes FAT volumes in files and moves data in and out of them by running external programs
// through run_tool, which forks, catches the output in a temporary file and returns the exit
// status. A fat_image ties the steps together: the makers return one, and medium() turns its file
// and offset into the argument the mtools calls need. File contents pass through scratch files
// beside the image, which are removed after use. A tool that fails is reported as a test failure,
// but the functions here still return to their caller.
struct diskette_format {
    int kilobytes;
    int sectors_per_cluster;
    int root_entries;
    const char* media;
    const char* geometry;  // heads/sectors per track
};

// The formats DOS gives each diskette size.
const diskette_format diskette_formats[] = {
    {160, 1, 64, "0xfe", "1/8"},   {180, 1, 64, "0xfc", "1/9"},   {320, 2, 112, "0xff", "2/8"},
    {360, 2, 112, "0xfd", "2/9"},  {720, 2, 112, "0xf9", "2/9"},  {1200, 1, 224, "0xf9", "2/15"},
    {1440, 1, 224, "0xf0", "2/18"}, {2880, 2, 240, "0xf0", "2/36"},
};

// Scratch names and run_tool's output names share this count; together with the process ID it
// keeps test processes running side by side apart.
int counter = 0;

// Gives a fresh name without creating anything: the caller makes a file or a folder of it and
// removes it. One left behind would show up in dos_state, which lists the folder the images are
// in.
fs::path scratch_file(const fat_image& image)
{
    return image.file.parent_path() / (".tool-scratch-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
}

// A fatal assertion leaves just the function it stands in, so the caller goes on after a failure
// here and still returns its image.
void must(const tool_output& r, const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args)
        line += a + " ";
    ASSERT_EQ(r.status, 0) << line << "\n" << r.out;
}

// Lowest byte first, whatever the host's own order: 2048 (0x800) is stored as 00 08 00 00. The
// string must already reach past at + 3.
void put_le32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// A partition at 1 MiB gives "hd.img@@1048576"; offset 0 gives the bare file name.
std::string fat_image::medium() const
{
    return offset ? file.string() + "@@" + std::to_string(offset) : file.string();
}

// Output goes to a file and not a pipe, so the parent can simply wait: a long output cannot fill a
// pipe and block the tool. The status stays -1 if the fork fails or a signal ends the tool, and is
// 127 if the program could not be started.
tool_output run_tool(const std::vector<std::string>& args)
{
    fs::path out_file = fs::temp_directory_path() / ("fat-tool-" + std::to_string(getpid()) + "-" +
                                                      std::to_string(++counter));
    pid_t pid = fork();
    if (pid == 0) {
        int out_fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
        // A tool that asks a question reads end of file here instead of waiting for a key.
        dup2(null_fd, STDIN_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // The exec call finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        // HOME points where no .mtoolsrc is; MTOOLS_* of the caller are dropped.
        const char* envp[] = {"HOME=/nonexistent", "LC_ALL=C", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                              "MTOOLS_LOWER_CASE=0", "MTOOLS_NO_VFAT=1", nullptr};
        // The program is looked up in the PATH of the test process; the PATH in envp is what the
        // tool itself sees.
        execvpe(argv[0], argv.data(), const_cast<char**>(envp));
        // _exit and not exit: the child holds copies of the test's unflushed buffers and exit
        // handlers, which must not run twice.
        _exit(127);
    }
    tool_output r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_host_file(out_file);
    fs::remove(out_file);
    return r;
}

bool have_fat_tools()
{
    // Being static, the answer is worked out once per process. A missing program gives status 127
    // and so counts as absent.
    static const bool present = run_tool({"mkfs.fat", "--help"}).status == 0 &&
                                run_tool({"fsck.fat", "--help"}).status == 0 &&
                                run_tool({"mtools", "--version"}).status == 0;
    return present;
}

// A size that is not in the table is a test failure, and the image returned then names a file this
// call has not touched.
fat_image make_diskette(const fs::path& file, int kilobytes, const std::string& label)
{
    fat_image image{file};
    for (const diskette_format& f : diskette_formats) {
        if (f.kilobytes != kilobytes)
            continue;
        // With -C mkfs.fat creates the file itself, so one left from an earlier run has to go
        // first.
        fs::remove(file);
        // --invariant replaces the volume ID and times that would differ between runs with
        // constants, so equal arguments give equal images.
        std::vector<std::string> args = {"mkfs.fat", "-C", "--invariant", "-F", "12", "-f", "2", "-S", "512",
                                         "-s", std::to_string(f.sectors_per_cluster), "-r",
                                         std::to_string(f.root_entries), "-M", f.media, "-g", f.geometry};
        if (!label.empty())
            args.insert(args.end(), {"-n", label});
        // File and size come last because they are positional. The size counts 1024-byte blocks:
        // 360 means 720 sectors of 512 bytes.
        args.insert(args.end(), {file.string(), std::to_string(kilobytes)});
        must(run_tool(args), args);
        return image;
    }
    ADD_FAILURE() << "no diskette format of " << kilobytes << " KB";
    return image;
}

// A size of 8 megabytes is passed on as 8192 blocks of 1024 bytes. The volume starts at byte 0 of
// the file, with no partition table before it.
fat_image make_hard_disk(const fs::path& file, int megabytes, const std::string& label, int fat_bits)
{
    fs::remove(file);
    std::vector<std::string> args = {"mkfs.fat", "-C", "--invariant"};
    if (fat_bits)
        args.insert(args.end(), {"-F", std::to_string(fat_bits)});
    if (!label.empty())
        args.insert(args.end(), {"-n", label});
    args.insert(args.end(), {file.string(), std::to_string(megabytes * 1024)});
    must(run_tool(args), args);
    return fat_image{file};
}

// Works in two passes: the first lays out the table and notes where each partition lies, the
// second formats them once the file has its full length. With two partitions of 8 MB the first
// starts at sector 2048 and the second at 2048 + 16384 = 18432, byte 9437184.
std::vector<fat_image> make_partitioned_disk(const fs::path& file, const std::vector<partition_layout>& partitions)
{
    constexpr std::uint32_t first_sector = 2048;
    std::uint32_t sector = first_sector;
    std::string mbr(512, '\0');
    std::vector<fat_image> images;
    // An MBR has room for four entries, so partitions after the fourth are left out of the disk
    // and of the result.
    for (std::size_t i = 0; i < partitions.size() && i < 4; ++i) {
        std::uint32_t count = static_cast<std::uint32_t>(partitions[i].megabytes) * 2048;
        // The table starts at byte 446 with 16 bytes an entry, which puts the second entry at 462.
        std::size_t at = 446 + 16 * i;
        // 0x80 marks the active partition, the one to boot from.
        mbr[at] = i == 0 ? '\x80' : '\0';
        mbr[at + 1] = '\xfe';  // CHS fields past their range: the LBA fields count
        mbr[at + 2] = '\xff';
        mbr[at + 3] = '\xff';
        mbr[at + 4] = static_cast<char>(partitions[i].type);
        mbr[at + 5] = '\xfe';
        mbr[at + 6] = '\xff';
        mbr[at + 7] = '\xff';
        put_le32(mbr, at + 8, sector);
        put_le32(mbr, at + 12, count);
        images.push_back({file, std::uint64_t{sector} * 512, std::uint64_t{count} * 512});
        sector += count;
    }
    mbr[510] = '\x55';
    mbr[511] = '\xaa';
    write_host_file(file, mbr);
    // The file must exist before it can be resized. The growth reads as zeros and gives mkfs.fat
    // the space of the last partition.
    fs::resize_file(file, std::uint64_t{sector} * 512);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // A Linux partition stays unformatted but keeps its place in the result, so images[i]
        // still belongs to partitions[i].
        if (partitions[i].type == 0x83)
            continue;
        std::string start = std::to_string(images[i].offset / 512);
        // --offset says where in the file to write, in sectors. -h records the same number in the
        // boot sector as the hidden sectors before the volume.
        std::vector<std::string> args = {"mkfs.fat", "--invariant", "--offset", start, "-h", start};
        if (!partitions[i].label.empty())
            args.insert(args.end(), {"-n", partitions[i].label});
        args.insert(args.end(), {file.string(), std::to_string(images[i].size / 1024)});
        must(run_tool(args), args);
    }
    return images;
}

void put_file(const fat_image& image, const std::string& path, const std::string& bytes)
{
    fs::path scratch = scratch_file(image);
    write_host_file(scratch, bytes);
    // -o overwrites a file of that name without asking. "::" stands for the image given with -i; a
    // directory in the path must already be there.
    std::vector<std::string> args = {"mcopy", "-o", "-i", image.medium(), scratch.string(), "::/" + path};
    tool_output r = run_tool(args);
    fs::remove(scratch);
    must(r, args);
}

void make_directory_on(const fat_image& image, const std::string& path)
{
    std::vector<std::string> args = {"mmd", "-i", image.medium(), "::/" + path};
    must(run_tool(args), args);
}

void set_attributes(const fat_image& image, const std::string& path, const std::string& flags)
{
    std::vector<std::string> args = {"mattrib", "-i", image.medium(), flags, "::/" + path};
    must(run_tool(args), args);
}

std::string get_file(const fat_image& image, const std::string& path)
{
    fs::path scratch = scratch_file(image);
    tool_output r = run_tool({"mcopy", "-n", "-i", image.medium(), "::/" + path, scratch.string()});
    std::string bytes = read_host_file(scratch);
    fs::remove(scratch);
    // Checked after the scratch file is gone, and without being fatal, so the bytes read are still
    // returned.
    EXPECT_EQ(r.status, 0) << path << ": " << r.out;
    return bytes;
}

std::map<std::string, std::string> files_on(const fat_image& image)
{
    std::map<std::string, std::string> files;
    // -/ goes down into the directories and -b prints bare full paths, one a line, such as
    // "::/PRD/DRVCFG.MEM".
    tool_output r = run_tool({"mdir", "-/", "-b", "-i", image.medium(), "::/"});
    // A bare listing of an empty disk finds nothing and says so.
    if (r.status != 0 && r.out.find("File \"::/\" not found") != std::string::npos)
        return files;
    EXPECT_EQ(r.status, 0) << r.out;
    // The files of each directory come out in one mcopy: a run of mtools
    // per file made the image tests slow.
    std::map<std::string, std::vector<std::string>> by_directory;
    std::size_t from = 0;
    while (from < r.out.size()) {
        std::size_t end = r.out.find('\n', from);
        if (end == std::string::npos)
            end = r.out.size();
        std::string line = r.out.substr(from, end - from);
        from = end + 1;
        if (line.rfind("::/", 0) != 0)
            continue;
        std::string path = line.substr(3);
        // Makes the entry for directories too; theirs ends in "/" and keeps empty contents, as no
        // copy fills it in.
        files[path];
        if (path.back() != '/') {
            std::size_t cut = path.find_last_of('/');
            // "PRD/DRVCFG.MEM" goes under "PRD/", and a file in the root under the empty string.
            by_directory[cut == std::string::npos ? std::string() : path.substr(0, cut + 1)].push_back(path);
        }
    }
    for (const auto& [directory, paths] : by_directory) {
        // A folder of its own for each directory: two directories may hold files of the same name,
        // which would collide in one folder.
        fs::path scratch = scratch_file(image);
        fs::create_directory(scratch);
        std::vector<std::string> args = {"mcopy", "-n", "-i", image.medium()};
        for (const std::string& path : paths)
            args.push_back("::/" + path);
        args.push_back(scratch.string() + "/");
        tool_output copied = run_tool(args);
        EXPECT_EQ(copied.status, 0) << directory << ": " << copied.out;
        for (const std::string& path : paths) {
            std::size_t cut = path.find_last_of('/');
            std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
            files[path] = read_host_file(scratch / name);
        }
        fs::remove_all(scratch);
    }
    return files;
}

testing::AssertionResult passes_fsck(const fat_image& image)
{
    fs::path checked = image.file;
    // fsck.fat checks a whole file: a partition is copied out first.
    if (image.offset) {
        checked = scratch_file(image);
        std::string all = read_host_file(image.file);
        write_host_file(checked, all.substr(image.offset, image.size));
    }
    tool_output r = run_tool({"fsck.fat", "-n", checked.string()});
    // The comparison protects the image itself: only a copied-out partition is removed.
    if (checked != image.file)
        fs::remove(checked);
    // A clean volume gets the version line and the summary line, nothing more.
    int lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    // Status 0 is not enough: a third line of output is taken as a complaint and fails the volume.
    bool clean = r.status == 0 && lines <= 2;
    if (clean)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "fsck.fat -n " << image.file << " said (status " << r.status << "):\n"
                                       << r.out;
}

std::map<std::string, std::string> put_distribution_on(const fat_image& image)
{
    std::map<std::string, std::string> files = distribution_files();
    fs::path folder = scratch_file(image);
    fs::create_directories(folder);
    // No -o here, unlike put_file: the image is expected not to hold these names yet. One run
    // copies the whole set into the root.
    std::vector<std::string> args = {"mcopy", "-i", image.medium()};
    for (const auto& [name, body] : files) {
        write_host_file(folder / name, body);
        args.push_back((folder / name).string());
    }
    args.push_back("::/");
    tool_output r = run_tool(args);
    fs::remove_all(folder);
    must(r, args);
    return files;
}
