// Room before change: each flow works out what it will write on a disk
// before its first change there, and a disk too small is refused at once,
// in DOS's words and DOS's counts, with nothing written to any drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "distribution.h"
#include "fat_image.h"
#include "full_disk.h"
#include "scenario.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";
const std::string low_buffers = "FILES=30" + crlf + "BUFFERS=10" + crlf;

// What DOS says is free on the image (mdir's "bytes free").
std::uint64_t free_bytes_of(const fat_image& image)
{
    tool_output dir = run_tool({"mdir", "-i", image.medium(), "::"});
    std::size_t at = dir.out.find(" bytes free");
    std::string digits;
    for (std::size_t i = dir.out.rfind('\n', at) + 1; at != std::string::npos && i < at; ++i)
        if (dir.out[i] >= '0' && dir.out[i] <= '9')
            digits += dir.out[i];
    EXPECT_FALSE(digits.empty()) << dir.out;
    return digits.empty() ? 0 : std::stoull(digits);
}

std::uint64_t cluster_of(const fat_image& image)
{
    tool_output info = run_tool({"minfo", "-i", image.medium(), "::"});
    std::size_t at = info.out.find("cluster size: ");
    EXPECT_NE(at, std::string::npos) << info.out;
    return at == std::string::npos ? 512 : 512 * std::stoull(info.out.substr(at + 14));
}

// A 160K diskette whose files leave this many clusters free.
fat_image nearly_full_diskette(const fs::path& file, const std::map<std::string, std::string>& files, int clusters)
{
    fat_image image = make_diskette(file, 160);
    for (const auto& [name, body] : files)
        put_file(image, name, body);
    put_file(image, "OLD.BIN", std::string(free_bytes_of(image) - clusters * cluster_of(image), 'x'));
    EXPECT_EQ(free_bytes_of(image), clusters * cluster_of(image));
    return image;
}

// The refusal the screen showed last, its rows joined.
std::string last_refusal(const scenario_result& r)
{
    return r.at_key.empty() ? std::string() : r.at_key.back().joined(13, 24);
}

// The hard drive's disk too small: said before the program directory is
// made, and neither the install drive nor CONFIG.SYS is changed; the same
// for a boot drive whose CONFIG.SYS would not fit.
TEST(RoomBeforeChange, AHardDiskTooSmallIsRefusedBeforeTheProgramDirectory)
{
    SKIP_WITHOUT_FAT_TOOLS();
    struct hard_case {
        const char* what;
        char boot;
        const char* reason;
    } cases[] = {
        {"the install drive", 'c', "Insufficient disk space: C: needs "},
        {"the boot drive", 'd', "Insufficient disk space: D: needs "},
    };
    for (const hard_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_pc pc;
        put_distribution(pc);
        // One cluster free: CONFIG.SYS's backup and its new text need two.
        fat_image small = nearly_full_diskette(pc.root / "small.img", {{"CONFIG.SYS", low_buffers}}, 1);
        fat_image roomy = make_diskette(pc.root / "roomy.img", 1440);
        put_file(roomy, "CONFIG.SYS", low_buffers);
        // The small disk is the one the case is about.
        pc.set_medium('C', (c.boot == 'c' ? small : roomy).medium());
        pc.set_medium('D', (c.boot == 'c' ? roomy : small).medium());
        std::string small_before = read_host_file(small.file), roomy_before = read_host_file(roomy.file);
        scenario_result r = run_scenario(pc, std::string("Ac") + c.boot + "y");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.ran_out_of_keys);
        std::string shown = r.final_screen.joined(1, 3);
        EXPECT_EQ(shown.find(c.reason), 0u) << shown;
        EXPECT_NE(shown.find(" KB free"), std::string::npos) << shown;
        EXPECT_TRUE(read_host_file(small.file) == small_before);
        EXPECT_TRUE(read_host_file(roomy.file) == roomy_before);
    }
}

// The needs and the room in DOS's counts: the program directory's entries,
// the 35 files of the distribution, drvcfg.mem and the CONFIG.SYS made,
// each in whole clusters.
TEST(RoomBeforeChange, TheFiguresAreThoseDosCounts)
{
    SKIP_WITHOUT_FAT_TOOLS();
    test_pc pc;
    std::map<std::string, std::string> files = put_distribution(pc);
    fat_image small = nearly_full_diskette(pc.root / "small.img", {}, 3);
    pc.set_medium('C', small.medium());
    std::uint64_t free_bytes = free_bytes_of(small), cluster = cluster_of(small);
    scenario_result r = run_scenario(pc, "Accy");
    ASSERT_EQ(r.status, 1);
    std::uint64_t needs = (files.size() + 3) * 32;  // the directory: ".", "..", the files, drvcfg.mem
    needs = (needs + cluster - 1) / cluster * cluster;
    for (const auto& [name, body] : files)
        needs += (body.size() + cluster - 1) / cluster * cluster;
    needs += cluster;      // drvcfg.mem
    needs += cluster;      // a CONFIG.SYS made, as C: has none
    EXPECT_EQ(r.final_screen.line(1), "Insufficient disk space: C: needs " + std::to_string((needs + 1023) / 1024) +
                                          " KB, has " + std::to_string(free_bytes / 1024) + " KB free");
}

// The data disk (menu C) and the two-floppy flow's Data Disk: a diskette
// in B: too small is refused at its screen, and another one is then taken.
TEST(RoomBeforeChange, ADataDisketteTooSmallIsRefusedAndAnotherTaken)
{
    SKIP_WITHOUT_FAT_TOOLS();
    test_pc pc;
    put_distribution(pc);
    fat_image small = nearly_full_diskette(pc.root / "small.img", {}, 2);
    fat_image roomy = make_diskette(pc.root / "roomy.img", 720);
    pc.set_medium('B', small.medium() + ":" + roomy.medium());
    std::string before = read_host_file(small.file);
    scenario_result r = run_scenario(pc, "Cx<SwapB>x");
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.at_key.size(), 3u);
    std::string shown = r.at_key[2].joined(13, 24);
    EXPECT_EQ(shown.find("Insufficient disk space: B: needs "), 0u) << shown;
    EXPECT_EQ(r.at_key[2].beeps, 1);
    EXPECT_TRUE(read_host_file(small.file) == before);
    EXPECT_EQ(files_on(roomy).size(), 33u);
    EXPECT_TRUE(passes_fsck(roomy));
}

// A folder on a disk filled for real (a tmpfs, where the machine lets the
// test mount one) is refused as an image is.
TEST(RoomBeforeChange, AFolderOnAFullDiskIsRefusedAtItsScreen)
{
    test_pc pc;
    put_distribution(pc);
    scenario_options o;
    full_disk b(pc.drive('B'), 'B', o);
    if (!b.real())
        GTEST_SKIP() << "no tmpfs can be mounted here: the hook's full disk has no room to count";
    scenario_result r = run_scenario(pc, "Cx", o);
    EXPECT_TRUE(r.ran_out_of_keys);
    EXPECT_EQ(last_refusal(r).find("Insufficient disk space: B: needs "), 0u) << last_refusal(r);
    std::set<std::string> left = host_names(pc.drive('B'));
    left.erase(".filler");
    EXPECT_EQ(left, std::set<std::string>{});
}

}  // namespace
