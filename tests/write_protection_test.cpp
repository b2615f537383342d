// What the PC says of a drive that takes no writes: the drive, its variable
// or diskette, and the host file or folder that protects it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fat_image.h"
#include "pc/dos_services.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// A table of cases drives one parameterised test: each row prepares drive B: in its own way and
// returns the message expected for it. The test boots the PC only after that set-up, compares the
// message, and tries to make a directory wherever a message is expected. A partition on C: has a
// test of its own, in the same order: protect the image, set the drive, boot, ask.
struct protection_case {
    const char* name;
    // Set for the rows that call make_diskette; the rows with plain folders run without the tools.
    bool needs_fat_tools;
    // Sets up drive B: on the PC; returns what write_protection(1) says,
    // with the PC's root for ROOT.
    std::function<std::string(test_pc&)> set_up;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// protection_case. Without it a failure would show the parameter as raw bytes.
void PrintTo(const protection_case& c, std::ostream* os)
{
    *os << c.name;
}

// Works on a file or a folder. Read and execute bits stay, so a locked folder can still be
// entered.
void take_write_permission(const fs::path& p)
{
    // Without the remove option the call would replace the whole mode with these three bits.
    fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

const protection_case protection_cases[] = {
    {"AWritableFolder", false, [](test_pc& pc) { pc.drive('B'); return std::string(); }},
    {"AFolderWithoutWritePermission", false,
     [](test_pc& pc) {
         make_read_only(pc.drive('B'));
         return "B: is write-protected: DOS_DRIVE_B=" + pc.drive('B').string() + " has no write permission";
     }},
    {"TheSecondDisketteOfAList", false,
     [](test_pc& pc) {
         fs::path one = pc.root / "ONE", two = pc.root / "TWO";
         fs::create_directories(one);
         fs::create_directories(two);
         make_read_only(one);
         // Only ONE is locked, and it comes first in the list, hence "1 of 2" in the message.
         // setenv copies the value, so the temporary string may go.
         setenv("DOS_DRIVE_B", (one.string() + ":" + two.string()).c_str(), 1);
         return "B: is write-protected: " + one.string() + " (1 of 2 in DOS_DRIVE_B) has no write permission";
     }},
    {"ADriveThatIsNotReady", false,
     [](test_pc& pc) {
         // The folder is never created. An empty answer is expected: a drive that is not ready
         // does not count as write-protected.
         setenv("DOS_DRIVE_B", (pc.root / "gone").c_str(), 1);
         return std::string();
     }},
    {"AWritableImage", true,
     [](test_pc& pc) {
         pc.set_medium('B', make_diskette(pc.root / "b.img", 1440).file.string());
         return std::string();
     }},
    {"AnImageWithoutWritePermission", true,
     [](test_pc& pc) {
         fs::path image = make_diskette(pc.root / "b.img", 720).file;
         take_write_permission(image);
         pc.set_medium('B', image.string());
         return "B: is write-protected: DOS_DRIVE_B=" + image.string() + " has no write permission";
     }},
    {"AnImageInAFolderWithoutWritePermission", true,
     [](test_pc& pc) {
         fs::path folder = pc.root / "LOCKED";
         fs::create_directories(folder);
         fs::path image = make_diskette(folder / "b.img", 1440).file;
         // Comes after make_diskette, which could not create the image in a locked folder. The
         // image keeps its own write bits, so the message must name the folder.
         take_write_permission(folder);
         pc.set_medium('B', image.string());
         return "B: is write-protected: DOS_DRIVE_B=" + image.string() + " lies in " + folder.string() +
                ", which has no write permission";
     }},
};

class WriteProtection : public testing::TestWithParam<protection_case> {};

// The row's name ends the test's name, as in
// Drives/WriteProtection.SaysWhatProtectsTheDrive/AWritableImage, so names must be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Drives, WriteProtection, testing::ValuesIn(protection_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WriteProtection, SaysWhatProtectsTheDrive)
{
    if (GetParam().needs_fat_tools)
        SKIP_WITHOUT_FAT_TOOLS();
    test_pc pc;
    pc.drive('A');
    std::string expected = GetParam().set_up(pc);
    pc.boot();
    EXPECT_EQ(dos::write_protection(1), expected);
    // Drives count from 0, so this is A:, which must stay writable whatever was done to B:.
    EXPECT_EQ(dos::write_protection(0), "") << "A:, a folder that takes writes";
    // What is said, the file layer holds to: nothing can be made there.
    if (!expected.empty()) {
        EXPECT_EQ(dos::make_directory("B:\\NEW"), -1);
        EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    }
}

TEST(WriteProtection, APartitionOfAnImageWithoutWritePermission)
{
    SKIP_WITHOUT_FAT_TOOLS();
    test_pc pc;
    pc.drive('A');
    std::vector<fat_image> parts = make_partitioned_disk(pc.root / "hd.img", {{4, 0x06, "HARDDISK"}});
    take_write_permission(parts[0].file);
    pc.set_medium('C', parts[0].file.string() + "@1");
    pc.boot();
    // The message repeats the variable's value whole, "@1" included, though the permission was
    // taken from the image file.
    EXPECT_EQ(dos::write_protection(2),
              "C: is write-protected: DOS_DRIVE_C=" + parts[0].file.string() + "@1 has no write permission");
}

}  // namespace
