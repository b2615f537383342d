// Diskette sets: an .m3u list as a drive's diskettes in its order, and the
// images of a zip (or 7z) archive read into memory in the order of their
// names, packed by the standard tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "distribution.h"
#include "fat_image.h"
#include "pc/drives/diskette_sets.h"
#include "pc/dos_services.h"
#include "scenario.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// The tool on the PATH, as run_tool finds it; empty when it is not there.
bool have_tool(const std::string& name)
{
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (fs::exists(fs::path(dir) / name))
            return true;
    return false;
}

// A diskette image with a label of its own, so that each is told apart.
std::string labelled_diskette(const fs::path& file, const std::string& label)
{
    make_diskette(file, 360, label);
    return read_host_file(file);
}

class DisketteSets : public testing::Test {
protected:
    test_pc pc;
};

// One image a line, comments and blank lines skipped, names relative to
// the list's folder or absolute, CR LF line ends and a byte-order mark
// read as well.
TEST_F(DisketteSets, AnM3uListIsTheDrivesDiskettesInItsOrder)
{
    SKIP_WITHOUT_FAT_TOOLS();
    fs::path sets = pc.root / "sets";
    fs::create_directories(sets / "sub");
    labelled_diskette(sets / "two.img", "SECOND");
    labelled_diskette(sets / "sub" / "one.img", "FIRST");
    labelled_diskette(pc.root / "three.img", "THIRD");
    write_host_file(sets / "dist.m3u", "\xEF\xBB\xBF#EXTM3U\r\n"
                                       "sub/one.img\r\n"
                                       "\r\n"
                                       "# the second diskette\r\n"
                                       "  two.img  \r\n" +
                                           (pc.root / "three.img").string() + "\r\n");
    std::string why;
    EXPECT_EQ(dos::read_m3u((sets / "dist.m3u").string(), why),
              (std::vector<std::string>{(sets / "sub" / "one.img").string(), (sets / "two.img").string(),
                                        (pc.root / "three.img").string()}));
    EXPECT_EQ(why, "");

    pc.set_medium('A', (sets / "dist.m3u").string());
    pc.boot(pc.root);
    ASSERT_EQ(dos::diskette_count(0), 3);
    std::vector<std::string> labels;
    for (int i = 0; i < 3; ++i, dos::next_diskette(0))
        labels.push_back(dos::diskette_label(0));
    EXPECT_EQ(labels, (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
}

TEST_F(DisketteSets, AListThatNamesNoImageStandsForItself)
{
    write_host_file(pc.root / "empty.m3u", "#EXTM3U\n# nothing yet\n");
    std::string why;
    EXPECT_TRUE(dos::read_m3u((pc.root / "empty.m3u").string(), why).empty());
    EXPECT_EQ(why, "it lists no image");
    EXPECT_EQ(dos::diskette_set((pc.root / "empty.m3u").string(), "empty.m3u").size(), 1u);
    dos::read_m3u((pc.root / "gone.m3u").string(), why);
    EXPECT_EQ(why, "it cannot be read");
}

TEST_F(DisketteSets, NamesOfASetComeInTheirNumbersOrder)
{
    std::vector<std::string> names = {"disk10.img", "Disk2.img", "disk1.img", "DISK02b.img", "boot.img",
                                      "disk9.img", "disk 3.img"};
    std::sort(names.begin(), names.end(), dos::comes_before_in_a_set);
    EXPECT_EQ(names, (std::vector<std::string>{"boot.img", "disk 3.img", "disk1.img", "Disk2.img", "DISK02b.img",
                                               "disk9.img", "disk10.img"}));
}

// A zip made by zip(1): its diskette images come out whole, in the order
// of their names; a text among them is named and left.
TEST_F(DisketteSets, TheImagesOfAZipAreReadInTheOrderOfTheirNames)
{
    SKIP_WITHOUT_FAT_TOOLS();
    if (!have_tool("zip"))
        GTEST_SKIP() << "zip is not installed";
    fs::path folder = pc.root / "set";
    fs::create_directories(folder);
    std::string disk1 = labelled_diskette(folder / "Disk 1.img", "DISK1");
    std::string disk2 = labelled_diskette(folder / "disk 2.img", "DISK2");
    std::string disk10 = labelled_diskette(folder / "DISK 10.IMA", "DISK10");
    write_host_file(folder / "readme.txt", "Three diskettes.\n");
    // Packed in an order of its own, not the names'.
    tool_output zipped = run_tool({"zip", "-q", "-j", (pc.root / "set.zip").string(), (folder / "DISK 10.IMA").string(),
                                   (folder / "readme.txt").string(), (folder / "disk 2.img").string(),
                                   (folder / "Disk 1.img").string()});
    ASSERT_EQ(zipped.status, 0) << zipped.out;
    dos::archive_images read = dos::read_archive_images((pc.root / "set.zip").string());
    EXPECT_EQ(read.problem, "");
    ASSERT_EQ(read.images.size(), 3u);
    EXPECT_EQ(read.images[0].name, "Disk 1.img");
    EXPECT_EQ(read.images[1].name, "disk 2.img");
    EXPECT_EQ(read.images[2].name, "DISK 10.IMA");
    EXPECT_EQ(read.images[0].bytes, disk1);
    EXPECT_EQ(read.images[1].bytes, disk2);
    EXPECT_EQ(read.images[2].bytes, disk10);
    EXPECT_EQ(read.skipped, std::vector<std::string>{"readme.txt"});
    EXPECT_TRUE(dos::is_archive_name("set.ZIP"));
}

TEST_F(DisketteSets, A7zArchiveIsReadAlike)
{
    SKIP_WITHOUT_FAT_TOOLS();
    // Debian's 7zip names its program 7zz; p7zip's are 7z and 7za.
    const char* seven = have_tool("7zz") ? "7zz" : have_tool("7z") ? "7z" : have_tool("7za") ? "7za" : nullptr;
    if (!seven)
        GTEST_SKIP() << "7z is not installed";
    std::string disk = labelled_diskette(pc.root / "only.img", "ONLY");
    tool_output packed = run_tool({seven, "a", "-bd", (pc.root / "set.7z").string(),
                                   (pc.root / "only.img").string()});
    ASSERT_EQ(packed.status, 0) << packed.out;
    dos::archive_images read = dos::read_archive_images((pc.root / "set.7z").string());
    ASSERT_EQ(read.images.size(), 1u);
    EXPECT_EQ(read.images[0].bytes, disk);
}

// What is no archive, or holds no diskette, is said so.
TEST_F(DisketteSets, AnArchiveWithoutDiskettesIsRefused)
{
    write_host_file(pc.root / "not.zip", "this is no archive");
    EXPECT_NE(dos::read_archive_images((pc.root / "not.zip").string()).problem.find("cannot be read"),
              std::string::npos);
    if (!have_tool("zip"))
        GTEST_SKIP() << "zip is not installed";
    write_host_file(pc.root / "notes.txt", "no diskette here\n");
    tool_output zipped = run_tool({"zip", "-q", "-j", (pc.root / "text.zip").string(), (pc.root / "notes.txt").string()});
    ASSERT_EQ(zipped.status, 0) << zipped.out;
    dos::archive_images read = dos::read_archive_images((pc.root / "text.zip").string());
    EXPECT_EQ(read.problem, "it holds no diskette image");
    EXPECT_EQ(read.skipped, std::vector<std::string>{"notes.txt"});
}

// A zip of diskette images in a drive: its images are the drive's
// diskettes in the order of their names, read from memory and
// write-protected; a hard-drive installation takes the distribution
// diskette from it and leaves the archive as it was.
TEST_F(DisketteSets, AZipIsTheDrivesDiskettesWriteProtected)
{
    SKIP_WITHOUT_FAT_TOOLS();
    if (!have_tool("zip"))
        GTEST_SKIP() << "zip is not installed";
    fat_image dist = make_diskette(pc.root / "1-dist.img", 1440, "POSTRIDER");
    std::map<std::string, std::string> files = put_distribution_on(dist);
    labelled_diskette(pc.root / "2-boot.img", "BOOTDISK");
    fs::path zip = pc.root / "set.zip";
    ASSERT_EQ(run_tool({"zip", "-q", "-j", zip.string(), (pc.root / "2-boot.img").string(),
                        (pc.root / "1-dist.img").string()})
                  .status,
              0);
    fs::remove(dist.file);
    const std::string archive = read_host_file(zip);
    pc.set_medium('A', zip.string());
    pc.drive('C');
    pc.boot(pc.root);
    ASSERT_EQ(dos::diskette_count(0), 2);
    EXPECT_EQ(dos::diskette_label(0), "POSTRIDER");
    dos::dos_file* f = dos::open_file("A:PRD.EXE", "rb");
    ASSERT_NE(f, nullptr) << dos::drive_problem(0);
    std::string bytes(files.at("PRD.EXE").size() + 1, '\0');
    bytes.resize(dos::read_block(f, bytes.data(), bytes.size()));
    dos::close_file(f);
    EXPECT_EQ(bytes, files.at("PRD.EXE"));
    EXPECT_EQ(dos::open_file("A:NEW.TXT", "wb"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    EXPECT_EQ(dos::write_protection(0), "A: is write-protected: " + zip.string() +
                                            ": 1-dist.img (1 of 2 in DOS_DRIVE_A) is a diskette of an archive, "
                                            "which takes no changes");
    dos::next_diskette(0);
    EXPECT_EQ(dos::diskette_label(0), "BOOTDISK");

    scenario_options o;
    o.start_dir = pc.root.string();
    scenario_result r = run_scenario(pc, "AccyDOS<Enter><Enter>y", o);
    EXPECT_EQ(r.status, 0);
    for (const auto& [name, body] : files)
        EXPECT_EQ(pc.get('C', "PRD/" + name), body) << name;
    EXPECT_EQ(read_host_file(zip), archive);
}

}  // namespace
