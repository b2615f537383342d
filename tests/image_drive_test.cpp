// Image files as drives, through the DOS services in this process: names,
// listings, reading and writing, free space, write protection, files that
// are no image, partitions, labels, diskette changes and the write-back.
// Every image is made by mkfs.fat and read back with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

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

    EXPECT_EQ(names_in("A:*.*", true), (std::vector<std::string>{"LONGFI~1.TEX", "LOWER.TXT", "SUB"}));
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
    // Nothing reaches the image file before it is written back.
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
    EXPECT_FALSE(fs::exists(a.file.string() + ".saving"));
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

TEST_F(ImageDrive, OneImageInTwoDrivesIsOneDisk)
{
    fat_image a = diskette("same.img");
    put_file(a, "FILE.TXT", "one file");
    pc.set_medium('A', a.file.string());
    pc.set_medium('B', a.file.string());
    pc.boot(pc.root);
    EXPECT_TRUE(dos::same_file(dos::resolve_path("A:FILE.TXT"), dos::resolve_path("B:FILE.TXT")));
    EXPECT_EQ(dos::run_command("COPY A:FILE.TXT B:"), 1);
    EXPECT_EQ(read_file("B:FILE.TXT"), "one file");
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

// A fault at the replacing leaves the original image as it was.
TEST_F(ImageDrive, AFailedWriteBackLeavesTheImageAsItWas)
{
    fat_image a = diskette("keep.img");
    put_file(a, "OLD.TXT", "old");
    std::string before = read_host_file(a.file);
    pc.set_medium('A', a.file.string());
    pc.boot();
    EXPECT_EQ(write_file("A:NEW.TXT", "new"), dos::dos_error::none);
    dos::fail_file_operation(1);
    EXPECT_FALSE(dos::save_images());
    EXPECT_EQ(read_host_file(a.file), before);
    EXPECT_FALSE(fs::exists(a.file.string() + ".saving"));
    // The changes are still there for the next try.
    ASSERT_TRUE(dos::save_images());
    EXPECT_EQ(files_on(a), (std::map<std::string, std::string>{{"NEW.TXT", "new"}, {"OLD.TXT", "old"}}));
}

}  // namespace
