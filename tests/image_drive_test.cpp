// Image files as drives, through the DOS services in this process: names,
// listings, reading and writing, free space, write protection, files that
// are no image, partitions, labels, diskette changes and the write-back.
// Every image is made by mkfs.fat and read back with mtools and fsck.fat.
// (The FAT volume's own operations are tested in fat_volume_test.cpp, the
// journal in image_store_test.cpp.)
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fat_image.h"
#include "pc/dos_services.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& name)
{
    dos::dos_file* f = dos::open_file(name, "rb");
    if (!f)
        return "<open failed: " + std::string(dos::error_text(dos::last_error())) + ">";
    std::string out;
    char buffer[2048];
    for (std::size_t n; (n = dos::read_block(f, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    dos::close_file(f);
    return out;
}

// Writes a whole file; the error of the first failure, or none.
dos::dos_error write_file(const std::string& name, const std::string& bytes)
{
    dos::dos_file* f = dos::open_file(name, "wb");
    if (!f)
        return dos::last_error();
    bool ok = dos::write_block(f, bytes.data(), bytes.size()) == bytes.size();
    dos::dos_error e = dos::last_error();
    dos::close_file(f);
    return ok ? dos::dos_error::none : e;
}

std::vector<std::string> names_in(const std::string& pattern, bool with_directories = false)
{
    std::vector<std::string> names;
    for (const dos::dir_entry& e : dos::list_directory(pattern, with_directories))
        names.push_back(e.name);
    return names;
}

class ImageDrive : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_FAT_TOOLS(); }

    test_pc pc;

    fat_image diskette(const std::string& name, int kilobytes = 1440, const std::string& label = "")
    {
        return make_diskette(pc.root / name, kilobytes, label);
    }
};

TEST_F(ImageDrive, NamesAreTheShortNamesStoredMatchedWithoutCase)
{
    fat_image a = diskette("names.img");
    put_file(a, "lower.txt", "case bits only");
    put_file(a, "Long File Name.text", "a long name");
    put_file(a, "HIDDEN.SYS", "not listed");
    set_attributes(a, "HIDDEN.SYS", "+h");
    make_directory_on(a, "SUB");
    put_file(a, "SUB/INNER.DAT", "inside");
    pc.set_medium('A', a.file.string());
    pc.boot();

    // In the order of their slots, as DOS lists them.
    EXPECT_EQ(names_in("A:*.*", true), (std::vector<std::string>{"LOWER.TXT", "LONGFI~1.TEX", "SUB"}));
    EXPECT_EQ(read_file("a:lower.TXT"), "case bits only");
    EXPECT_EQ(read_file("A:\\LongFi~1.tex"), "a long name");
    EXPECT_EQ(read_file("A:\\sub\\inner.dat"), "inside");
    EXPECT_EQ(dos::file_size("A:SUB\\INNER.DAT"), 6u);
    EXPECT_FALSE(dos::file_exists("A:HIDDEN.SYS"));
    // A hidden entry still holds its name, as on DOS.
    EXPECT_NE(write_file("A:HIDDEN.SYS", "x"), dos::dos_error::none);
    EXPECT_EQ(dos::change_directory("A:\\SUB"), 0);
    EXPECT_EQ(dos::current_directory(0), "\\SUB");
}

TEST_F(ImageDrive, ChangesReachTheImageWholeWhenWrittenBack)
{
    fat_image a = diskette("work.img");
    put_file(a, "OLD.TXT", "old");
    put_file(a, "GONE.TXT", "to be deleted");
    put_file(a, "KEEP.TXT", "kept");
    pc.set_medium('A', a.file.string());
    pc.boot();

    ASSERT_EQ(dos::make_directory("A:\\NEW"), 0);
    EXPECT_EQ(write_file("A:\\NEW\\FILE.DAT", std::string(5000, 'n')), dos::dos_error::none);
    EXPECT_EQ(write_file("A:OLD.TXT", "rewritten, longer than before"), dos::dos_error::none);
    EXPECT_EQ(dos::remove_file("A:GONE.TXT"), 0);
    EXPECT_EQ(dos::rename_file("A:KEEP.TXT", "A:KEPT.TXT"), 0);
    // Nothing reaches the image file before the changes are committed.
    EXPECT_EQ(get_file(a, "OLD.TXT"), "old");
    ASSERT_TRUE(dos::save_images());

    std::map<std::string, std::string> expected = {
        {"KEPT.TXT", "kept"},
        {"NEW/", ""},
        {"NEW/FILE.DAT", std::string(5000, 'n')},
        {"OLD.TXT", "rewritten, longer than before"},
    };
    EXPECT_EQ(files_on(a), expected);
    EXPECT_TRUE(passes_fsck(a));
    EXPECT_EQ(host_names(pc.root), (std::set<std::string>{"work.img"}));
    // The drive goes on from the written image.
    EXPECT_EQ(read_file("A:NEW\\FILE.DAT"), std::string(5000, 'n'));
}

// Every standard diskette size works in A:, and what is written fits its format.
TEST_F(ImageDrive, EveryStandardDisketteSize)
{
    for (int kilobytes : {160, 180, 320, 360, 720, 1200, 1440, 2880}) {
        SCOPED_TRACE(kilobytes);
        fat_image a = diskette("size-" + std::to_string(kilobytes) + ".img", kilobytes);
        pc.set_medium('A', a.file.string());
        pc.boot();
        ASSERT_TRUE(dos::drive_ready(0)) << dos::drive_problem(0);
        EXPECT_EQ(write_file("A:DATA.BIN", std::string(20000, 'd')), dos::dos_error::none);
        ASSERT_TRUE(dos::save_images());
        EXPECT_EQ(files_on(a), (std::map<std::string, std::string>{{"DATA.BIN", std::string(20000, 'd')}}));
        EXPECT_TRUE(passes_fsck(a));
    }
}

struct not_an_image_case {
    const char* name;
    char drive;
    void (*make)(const fs::path& file);
    const char* medium_suffix;
    const char* problem;  // after "X: is DOS_DRIVE_X=FILE, which is not a FAT ... image: "
};

void text_file(const fs::path& f)
{
    std::string notes;
    while (notes.size() < 4000)
        notes += "These are notes, not a diskette.\n";
    write_host_file(f, notes);
}
void tiny_file(const fs::path& f) { write_host_file(f, "short\n"); }
void fat16_volume(const fs::path& f) { make_hard_disk(f, 20); }
void cut_diskette(const fs::path& f)
{
    make_diskette(f, 1440);
    fs::resize_file(f, 1000000);
}
void linux_partition_only(const fs::path& f) { make_partitioned_disk(f, {{8, 0x83, ""}}); }
void one_dos_partition(const fs::path& f) { make_partitioned_disk(f, {{8, 0x06, ""}}); }
void a_diskette(const fs::path& f) { make_diskette(f, 720); }

const not_an_image_case not_an_image_cases[] = {
    {"text file in A", 'A', text_file, "", "it has no FAT boot sector"},
    {"text file in C", 'C', text_file, "", "it has no FAT boot sector"},
    {"tiny file", 'B', tiny_file, "", "it is too short"},
    {"hard disk in A", 'A', fat16_volume, "", "its size, 20971520 bytes, is no diskette size"},
    {"cut diskette", 'A', cut_diskette, "", "its size, 1000000 bytes, is no diskette size"},
    {"cut diskette in C", 'C', cut_diskette, "", "it is shorter than its boot sector says"},
    {"no DOS partition", 'C', linux_partition_only, "", "its partition table has no DOS partition"},
    {"missing partition", 'C', one_dos_partition, "@3", "it has no partition 3"},
    {"partition of a diskette", 'C', a_diskette, "@1", "it has no partition table"},
};

TEST_F(ImageDrive, AFileThatIsNoImageLeavesTheDriveNotReadyAndSaysWhy)
{
    for (const not_an_image_case& c : not_an_image_cases) {
        SCOPED_TRACE(c.name);
        fs::path file = pc.root / (std::string(c.name) + ".img");
        c.make(file);
        pc.set_medium(c.drive, file.string() + c.medium_suffix);
        pc.boot(pc.root);
        int drive = c.drive - 'A';
        EXPECT_TRUE(dos::drive_exists(drive));
        EXPECT_FALSE(dos::drive_ready(drive));
        EXPECT_FALSE(dos::select_drive(drive));
        EXPECT_EQ(dos::last_error(), dos::dos_error::not_ready);
        std::string kind = drive < 2 ? "a FAT diskette image" : "a FAT disk image";
        EXPECT_EQ(dos::drive_problem(drive), std::string(1, c.drive) + ": is DOS_DRIVE_" + c.drive + "=" +
                                                 file.string() + c.medium_suffix + ", which is not " + kind + ": " +
                                                 c.problem);
        EXPECT_TRUE(names_in(std::string(1, c.drive) + ":*.*").empty());
        unsetenv((std::string("DOS_DRIVE_") + c.drive).c_str());
    }
}

TEST_F(ImageDrive, FoldersAndGoodImagesHaveNoProblem)
{
    fat_image a = diskette("good.img");
    pc.set_medium('A', a.file.string());
    pc.drive('C');
    pc.boot(pc.root);
    EXPECT_EQ(dos::drive_problem(0), "");
    EXPECT_EQ(dos::drive_problem(2), "");
    EXPECT_EQ(dos::drive_problem(3), "D: is not set up: DOS_DRIVE_D is not in the environment");
}

TEST_F(ImageDrive, AnImageWithoutWritePermissionIsWriteProtected)
{
    fat_image a = diskette("locked.img");
    put_file(a, "README.TXT", "read me");
    std::string before = read_host_file(a.file);
    fs::permissions(a.file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    pc.set_medium('A', a.file.string());
    pc.boot();

    EXPECT_EQ(read_file("A:README.TXT"), "read me");
    EXPECT_EQ(write_file("A:NEW.TXT", "x"), dos::dos_error::write_protected);
    EXPECT_EQ(dos::remove_file("A:README.TXT"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    EXPECT_EQ(dos::make_directory("A:SUB"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    EXPECT_TRUE(dos::save_images());
    EXPECT_EQ(read_host_file(a.file), before);
}

TEST_F(ImageDrive, AFileThatDoesNotFitFailsAsDosDoesAndLeavesNoPartialFile)
{
    fat_image a = diskette("small.img", 160);  // 313 clusters of 512 bytes
    pc.set_medium('A', a.file.string());
    pc.drive('C');
    pc.put('C', "BIG.DAT", std::string(100000, 'b'));   // 196 clusters
    pc.put('C', "HUGE.DAT", std::string(100000, 'h'));  // 196 more do not fit
    pc.put('C', "TINY.DAT", "t");
    pc.boot(pc.root);

    std::string before = dos::standard_output_record();
    EXPECT_EQ(dos::run_command("COPY C:*.DAT A:"), 1);
    std::string said = dos::standard_output_record().substr(before.size());
    // DOS stops the COPY at the file that does not fit.
    EXPECT_EQ(said, "C:BIG.DAT\r\nC:HUGE.DAT\r\nInsufficient disk space\r\n        1 file(s) copied\r\n");
    EXPECT_EQ(names_in("A:*.*"), (std::vector<std::string>{"BIG.DAT"}));

    // What is left is 117 clusters, to the byte.
    EXPECT_EQ(write_file("A:FILL.DAT", std::string(117 * 512, 'f')), dos::dos_error::none);
    EXPECT_EQ(write_file("A:MORE.DAT", "one byte too many"), dos::dos_error::insufficient_disk_space);
    EXPECT_EQ(dos::run_command("DEL A:MORE.DAT"), 0);
    // An empty file needs no cluster, only its directory entry.
    EXPECT_EQ(write_file("A:EMPTY.DAT", ""), dos::dos_error::none);
    ASSERT_TRUE(dos::save_images());
    std::map<std::string, std::string> on_image = files_on(a);
    EXPECT_EQ(on_image.size(), 3u);
    EXPECT_EQ(on_image["FILL.DAT"].size(), 117u * 512);
    EXPECT_EQ(on_image["BIG.DAT"], std::string(100000, 'b'));
    EXPECT_TRUE(passes_fsck(a));
}

TEST_F(ImageDrive, TheRootDirectoryHoldsNoMoreEntriesThanItsBootSectorSays)
{
    fat_image a = diskette("root.img", 160, "LABELLED");  // 64 root entries, one taken by the label
    pc.set_medium('A', a.file.string());
    pc.boot();
    int made = 0;
    while (made < 100 && write_file("A:F" + std::to_string(made) + ".TXT", "x") == dos::dos_error::none)
        ++made;
    EXPECT_EQ(made, 63);
    EXPECT_EQ(dos::last_error(), dos::dos_error::insufficient_disk_space);
    // A subdirectory cannot be made either, but files in one grow its clusters.
    EXPECT_EQ(dos::remove_file("A:F0.TXT"), 0);
    ASSERT_EQ(dos::make_directory("A:SUB"), 0);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(write_file("A:SUB\\S" + std::to_string(i) + ".TXT", "y"), dos::dos_error::none) << i;
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(files_on(a).size(), 63u + 40u);
    EXPECT_TRUE(passes_fsck(a));
}

TEST_F(ImageDrive, ADirectoryThatNeedsAClusterMoreCountsIt)
{
    fat_image a = diskette("dir.img", 160);
    pc.set_medium('A', a.file.string());
    pc.boot();
    ASSERT_EQ(dos::make_directory("A:SUB"), 0);
    // 512-byte clusters: "." and ".." and 14 entries fill SUB's first one.
    for (int i = 0; i < 14; ++i)
        ASSERT_EQ(write_file("A:SUB\\E" + std::to_string(i), ""), dos::dos_error::none);
    // The rest of the diskette: 313 clusters, one is SUB's.
    ASSERT_EQ(write_file("A:FILL.DAT", std::string(312 * 512, 'f')), dos::dos_error::none);
    EXPECT_EQ(write_file("A:SUB\\E14", ""), dos::dos_error::insufficient_disk_space);
    EXPECT_EQ(write_file("A:ROOT.DAT", ""), dos::dos_error::none);
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(files_on(a).size(), 1u + 14u + 2u);
    EXPECT_TRUE(passes_fsck(a));
}

TEST_F(ImageDrive, TheFirstDosPartitionOfAHardDiskIsTheDriveAndAnotherCanBeChosen)
{
    fs::path disk = pc.root / "disk.img";
    std::vector<fat_image> parts = make_partitioned_disk(disk, {{8, 0x83, ""}, {16, 0x06, "FIRSTDOS"}, {8, 0x06, "SECOND"}});
    put_file(parts[1], "IN1.TXT", "partition two");
    put_file(parts[2], "IN2.TXT", "partition three");
    pc.set_medium('C', disk.string());
    pc.set_medium('D', disk.string() + "@3");
    pc.boot(pc.root);

    EXPECT_EQ(names_in("C:*.*"), (std::vector<std::string>{"IN1.TXT"}));
    EXPECT_EQ(names_in("D:*.*"), (std::vector<std::string>{"IN2.TXT"}));
    EXPECT_EQ(dos::diskette_label(2), "FIRSTDOS");
    EXPECT_EQ(dos::diskette_label(3), "SECOND");
    EXPECT_EQ(write_file("C:NEW.TXT", "new"), dos::dos_error::none);
    EXPECT_EQ(write_file("D:NEW3.TXT", "new in three"), dos::dos_error::none);
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(files_on(parts[1]), (std::map<std::string, std::string>{{"IN1.TXT", "partition two"}, {"NEW.TXT", "new"}}));
    EXPECT_EQ(files_on(parts[2]),
              (std::map<std::string, std::string>{{"IN2.TXT", "partition three"}, {"NEW3.TXT", "new in three"}}));
    EXPECT_TRUE(passes_fsck(parts[1]));
    EXPECT_TRUE(passes_fsck(parts[2]));
}

TEST_F(ImageDrive, AFat32HardDiskGrowsItsRootByClusters)
{
    fat_image c = make_hard_disk(pc.root / "fat32.img", 40, "BIG", 32);
    pc.set_medium('C', c.file.string());
    pc.boot(pc.root);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(write_file("C:R" + std::to_string(i) + ".TXT", std::to_string(i)), dos::dos_error::none) << i;
    ASSERT_TRUE(dos::save_images());
    std::map<std::string, std::string> on_image = files_on(c);
    EXPECT_EQ(on_image.size(), 300u);
    EXPECT_EQ(on_image["R299.TXT"], "299");
    EXPECT_TRUE(passes_fsck(c));
}

TEST_F(ImageDrive, TheLabelIsTheVolumeLabelElseTheFileName)
{
    fat_image labelled = diskette("boot.img", 1440, "BOOTDISK");
    fat_image plain = diskette("blank.img");
    pc.set_medium('A', labelled.file.string() + ":" + plain.file.string() + ":" + pc.drive('F').string());
    pc.boot(pc.root);
    EXPECT_EQ(dos::diskette_label(0), "BOOTDISK");
    dos::next_diskette(0);
    EXPECT_EQ(dos::diskette_label(0), "blank.img");
    dos::next_diskette(0);
    EXPECT_EQ(dos::diskette_label(0), "F");
}

TEST_F(ImageDrive, ADisketteChangeWritesTheImageBackAndReadsTheNextOne)
{
    fat_image first = diskette("first.img");
    fat_image second = diskette("second.img");
    put_file(second, "ON2.TXT", "second diskette");
    pc.set_medium('B', first.file.string() + ":" + second.file.string());
    pc.boot(pc.root);

    ASSERT_EQ(dos::make_directory("B:\\DIR"), 0);
    ASSERT_EQ(dos::change_directory("B:\\DIR"), 0);
    EXPECT_EQ(write_file("B:ON1.TXT", "first diskette"), dos::dos_error::none);
    dos::next_diskette(1);
    EXPECT_EQ(files_on(first), (std::map<std::string, std::string>{{"DIR/", ""}, {"DIR/ON1.TXT", "first diskette"}}));
    EXPECT_TRUE(passes_fsck(first));
    EXPECT_EQ(dos::current_directory(1), "\\");
    EXPECT_EQ(names_in("B:*.*"), (std::vector<std::string>{"ON2.TXT"}));
    dos::next_diskette(1);
    EXPECT_EQ(read_file("B:\\DIR\\ON1.TXT"), "first diskette");
}

TEST_F(ImageDrive, AnImageFileReplacedByHandIsANewDiskette)
{
    fat_image a = diskette("a.img");
    put_file(a, "BEFORE.TXT", "before");
    fat_image other = diskette("other.img");
    put_file(other, "AFTER.TXT", "after");
    pc.set_medium('A', a.file.string());
    pc.boot(pc.root);
    EXPECT_EQ(names_in("A:*.*"), (std::vector<std::string>{"BEFORE.TXT"}));
    fs::rename(other.file, a.file);
    EXPECT_EQ(names_in("A:*.*"), (std::vector<std::string>{"AFTER.TXT"}));
    EXPECT_EQ(read_file("A:AFTER.TXT"), "after");
}

// Two drives on one volume would each write it from what they hold: the
// same file (by any name), or the same partition of it, is refused for both.
TEST_F(ImageDrive, OneImageNamedForTwoDrivesIsRefusedForBoth)
{
    fat_image a = diskette("same.img");
    put_file(a, "FILE.TXT", "one file");
    std::string before = read_host_file(a.file);
    fs::create_symlink(a.file, pc.root / "other-name.img");
    pc.set_medium('A', a.file.string());
    pc.set_medium('B', (pc.root / "other-name.img").string());
    fs::path disk = pc.root / "disk.img";
    make_partitioned_disk(disk, {{8, 0x06, "ONE"}, {8, 0x06, "TWO"}});
    pc.set_medium('C', disk.string() + "@1");
    pc.set_medium('D', disk.string());
    pc.set_medium('E', disk.string() + "@2");
    pc.boot(pc.root);
    EXPECT_FALSE(dos::drive_ready(0));
    EXPECT_FALSE(dos::drive_ready(1));
    EXPECT_NE(dos::drive_problem(0).find("is also named for B: (one image cannot be two drives)"), std::string::npos)
        << dos::drive_problem(0);
    EXPECT_NE(dos::drive_problem(1).find("is also named for A:"), std::string::npos) << dos::drive_problem(1);
    // The first partition by number and as the first DOS one is one volume;
    // another partition of the same file is another drive.
    EXPECT_FALSE(dos::drive_ready(2));
    EXPECT_FALSE(dos::drive_ready(3)) << "D: is partition 1 too";
    EXPECT_TRUE(dos::drive_ready(4)) << dos::drive_problem(4);
    EXPECT_EQ(write_file("E:NEW.TXT", "two"), dos::dos_error::none);
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(read_host_file(a.file), before);
}

TEST_F(ImageDrive, LargeFoldersAreReadFileByFile)
{
    fat_image c = make_hard_disk(pc.root / "hd.img", 30, "HD");
    make_directory_on(c, "DATA");
    std::string big(3 << 20, 'a');
    put_file(c, "DATA/ONE.BIN", big);
    put_file(c, "DATA/TWO.BIN", big + "b");
    pc.set_medium('C', c.file.string());
    pc.boot(pc.root);
    EXPECT_EQ(dos::file_size("C:\\DATA\\TWO.BIN"), big.size() + 1);
    EXPECT_EQ(read_file("C:\\DATA\\TWO.BIN"), big + "b");
    dos::dos_file* f = dos::open_file("C:\\DATA\\ONE.BIN", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(dos::write_text(f, "end"));
    dos::close_file(f);
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(get_file(c, "DATA/ONE.BIN"), big + "end");
    EXPECT_EQ(get_file(c, "DATA/TWO.BIN"), big + "b");
    EXPECT_TRUE(passes_fsck(c));
}

// A commit that fails leaves the image as its last commit did, and what
// was lost with it is no longer in the journal of changes.
TEST_F(ImageDrive, AFailedCommitLeavesTheImageAsItWasAndForgetsItsChanges)
{
    fat_image a = diskette("keep.img");
    put_file(a, "OLD.TXT", "old");
    std::string before = read_host_file(a.file);
    pc.set_medium('A', a.file.string());
    pc.boot();
    EXPECT_EQ(write_file("A:FIRST.TXT", "lasting"), dos::dos_error::none);
    ASSERT_TRUE(dos::save_images());
    std::string committed = read_host_file(a.file);
    EXPECT_NE(committed, before);
    std::size_t lasting = dos::changes().size();
    EXPECT_EQ(write_file("A:NEW.TXT", "new"), dos::dos_error::none);
    EXPECT_EQ(dos::make_directory("A:SUB"), 0);
    dos::fail_file_operation(1);
    std::string lines = dos::commit_images();
    EXPECT_EQ(lines, "A: " + a.file.string() + " was not written: Write fault.\n");
    EXPECT_EQ(read_host_file(a.file), committed);
    EXPECT_EQ(dos::changes().size(), lasting);
    EXPECT_EQ(host_names(pc.root), (std::set<std::string>{"keep.img"}));
    // The drive is read again from the image as it is.
    EXPECT_EQ(names_in("A:*.*", true), (std::vector<std::string>{"OLD.TXT", "FIRST.TXT"}));
    EXPECT_TRUE(passes_fsck(a));
}

}  // namespace

namespace {

// A child process that holds a file as another program would: locked as a
// second installer locks it, or open for writing as a running emulator
// holds its disk. It ends with the object.
class other_program {
public:
    other_program(const fs::path& file, bool lock)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(file.c_str(), O_RDWR);
            if (fd < 0 || (lock && flock(fd, LOCK_EX) != 0))
                _exit(1);
            (void)!write(ready[1], "r", 1);
            pause();
            _exit(0);
        }
        char c = 0;
        close(ready[1]);
        ok_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~other_program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

}  // namespace

// One image, one program: a second installer finds it locked, and an image
// that an emulator still has open for writing is refused by that name.
TEST_F(ImageDrive, AnImageInUseByAnotherProgramIsRefusedAndNamed)
{
    fat_image c = make_hard_disk(pc.root / "hd.img", 8, "HD");
    std::string before = read_host_file(c.file);
    pc.set_medium('C', c.file.string());
    {
        other_program installer(c.file, true);
        ASSERT_TRUE(installer.ok());
        pc.boot(pc.root);
        EXPECT_FALSE(dos::drive_ready(2));
        EXPECT_EQ(dos::drive_problem(2),
                  "C: is DOS_DRIVE_C=" + c.file.string() + ", which cannot be used now: hd.img is in use by another program");
    }
    {
        other_program emulator(c.file, false);
        ASSERT_TRUE(emulator.ok());
        pc.boot(pc.root);
        EXPECT_FALSE(dos::drive_ready(2));
        std::string problem = dos::drive_problem(2);
        EXPECT_NE(problem.find("hd.img is open for writing in "), std::string::npos) << problem;
        EXPECT_NE(problem.find("(process " + std::to_string(emulator.pid()) + ")"), std::string::npos) << problem;
    }
    EXPECT_EQ(read_host_file(c.file), before);
    // Once the other program is gone, the image is a drive.
    pc.boot(pc.root);
    EXPECT_TRUE(dos::drive_ready(2)) << dos::drive_problem(2);
}

// After the boot the image in a drive is held by its mount alone: another
// program cannot lock it, but it can lock a diskette of the drive's list
// that is not in it, which the boot's look for journals opened too.
TEST_F(ImageDrive, AfterTheBootOnlyTheDisketteInTheDriveIsHeld)
{
    fat_image in_drive = make_diskette(pc.root / "one.img", 160);
    fat_image waiting = make_diskette(pc.root / "two.img", 160);
    pc.set_medium('A', in_drive.file.string() + ":" + waiting.file.string());
    pc.boot(pc.root);
    ASSERT_TRUE(dos::drive_ready(0)) << dos::drive_problem(0);
    struct lock_case {
        const fat_image& image;
        bool free;
    } cases[] = {{in_drive, false}, {waiting, true}};
    for (const lock_case& c : cases) {
        SCOPED_TRACE(c.image.file.string());
        int fd = ::open(c.image.file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB) == 0, c.free);
        ::close(fd);
    }
}

// mtools' form "FILE@@OFFSET" names a volume by its byte offset, and a fixed
// VHD is its raw disk with a footer that stays as it was.
TEST_F(ImageDrive, AVolumeAtAnOffsetAndAFixedVhd)
{
    fs::path disk = pc.root / "disk.img";
    std::vector<fat_image> parts = make_partitioned_disk(disk, {{8, 0x06, "FIRST"}, {8, 0x06, "SECOND"}});
    put_file(parts[1], "IN2.TXT", "second");
    fs::path vhd = pc.root / "disk.vhd";
    std::vector<fat_image> vparts = make_partitioned_disk(vhd, {{8, 0x06, "VHDDISK"}});
    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    footer[63] = 2;  // a fixed disk
    {
        std::ofstream out(vhd, std::ios::binary | std::ios::app);
        out << footer;
    }
    std::string disk_part = std::to_string(parts[1].offset / 1024) + "K";
    pc.set_medium('C', disk.string() + "@@" + disk_part);
    pc.set_medium('D', vhd.string());
    pc.boot(pc.root);
    EXPECT_EQ(names_in("C:*.*"), (std::vector<std::string>{"IN2.TXT"}));
    EXPECT_EQ(dos::diskette_label(3), "VHDDISK");
    EXPECT_EQ(write_file("D:NEW.TXT", "in the vhd"), dos::dos_error::none);
    dos::resolved_path r = dos::resolve_path("C:IN2.TXT");
    // Named by the offset as mtools writes it shortest.
    EXPECT_EQ(r.host_path, disk.string() + "@@9M ::/IN2.TXT");
    EXPECT_EQ(run_tool({"mtype", "-i", disk.string() + "@@9M", "::/IN2.TXT"}).out, "second");
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(get_file(vparts[0], "NEW.TXT"), "in the vhd");
    EXPECT_TRUE(passes_fsck(vparts[0]));
    std::string bytes = read_host_file(vhd);
    EXPECT_EQ(bytes.substr(bytes.size() - 512), footer);

    // A dynamic VHD is no raw disk.
    footer[63] = 3;
    std::string dynamic = bytes.substr(0, bytes.size() - 512) + footer;
    write_host_file(pc.root / "dynamic.vhd", dynamic);
    pc.set_medium('E', (pc.root / "dynamic.vhd").string());
    pc.boot(pc.root);
    EXPECT_NE(dos::drive_problem(4).find("it is a dynamic VHD image, and only fixed-size VHD images are taken"),
              std::string::npos)
        << dos::drive_problem(4);
}

// A file rewritten whole keeps its place in its directory and its long
// name, as DOS and Windows leave them.
TEST_F(ImageDrive, AFileRewrittenWholeKeepsItsSlotAndLongName)
{
    fat_image c = make_hard_disk(pc.root / "hd.img", 8, "HD");
    put_file(c, "FIRST.TXT", "first");
    put_file(c, "Startup Settings.cfg", "old settings");
    put_file(c, "LAST.TXT", "last");
    pc.set_medium('C', c.file.string());
    pc.boot(pc.root);
    EXPECT_EQ(names_in("C:*.*"), (std::vector<std::string>{"FIRST.TXT", "STARTU~1.CFG", "LAST.TXT"}));
    ASSERT_EQ(dos::replace_file("C:\\STARTU~1.CFG", "new settings, longer").failed_at, dos::replace_step::done);
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(get_file(c, "Startup Settings.cfg"), "new settings, longer");
    std::string listing = run_tool({"mdir", "-i", c.medium(), "::/"}).out;
    EXPECT_NE(listing.find("Startup Settings.cfg"), std::string::npos) << listing;
    EXPECT_LT(listing.find("FIRST"), listing.find("Startup Settings.cfg")) << listing;
    EXPECT_LT(listing.find("Startup Settings.cfg"), listing.find("LAST")) << listing;
    EXPECT_TRUE(passes_fsck(c));
}

// An image DOS could not read right is refused whole before anything is
// read or written, with the reason; the file stays as it was.
TEST_F(ImageDrive, ABrokenImageIsRefusedWithTheReasonAndLeftAlone)
{
    fat_image a = diskette("broken.img", 360);
    put_file(a, "PRD.EXE", std::string(3000, 'p'));
    // 360K diskette: one reserved sector, FATs of two sectors, 112 root
    // entries; PRD.EXE's chain starts at cluster 2, so its FAT entry (12
    // bits at byte 3) is made to point at cluster 2 itself.
    std::string bytes = read_host_file(a.file);
    std::size_t fat = 512;
    for (std::size_t copy = 0; copy < 2; ++copy) {
        bytes[fat + copy * 1024 + 3] = 0x02;
        bytes[fat + copy * 1024 + 4] = static_cast<char>((bytes[fat + copy * 1024 + 4] & 0xF0) | 0x00);
    }
    write_host_file(a.file, bytes);
    pc.set_medium('A', a.file.string());
    pc.boot(pc.root);
    EXPECT_FALSE(dos::drive_ready(0));
    std::string problem = dos::drive_problem(0);
    EXPECT_NE(problem.find("which is not a FAT diskette image: "), std::string::npos) << problem;
    EXPECT_NE(problem.find("PRD.EXE"), std::string::npos) << problem;
    EXPECT_NE(problem.find("loop"), std::string::npos) << problem;
    EXPECT_FALSE(dos::file_exists("A:PRD.EXE"));
    EXPECT_EQ(read_host_file(a.file), bytes);
}

// The drive's variable may name the image through a link, as any file.
TEST_F(ImageDrive, AnImageReachedThroughALinkIsTheDrive)
{
    fat_image a = diskette("real.img");
    put_file(a, "FILE.TXT", "through a link");
    fs::create_symlink(a.file, pc.root / "link.img");
    pc.set_medium('A', (pc.root / "link.img").string());
    pc.boot(pc.root);
    EXPECT_EQ(read_file("A:FILE.TXT"), "through a link");
    EXPECT_EQ(write_file("A:NEW.TXT", "new"), dos::dos_error::none);
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(get_file(a, "NEW.TXT"), "new");
}
