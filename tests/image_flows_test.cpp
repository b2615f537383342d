// The three installations on image files, each run a fresh installer
// process: with images only and mixed with folders, each compared with the
// same run on folders; full diskettes, a full root directory, a
// write-protected image, a file that is no image, a partitioned hard disk,
// and a kill just before a written image replaces the original. Every image
// is checked with fsck.fat -n and listed with mdir afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "distribution.h"
#include "installer/common.h"
#include "fat_image.h"
#include "mem_layout.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";

// One diskette or disk of a test PC: a folder, or an image file.
struct test_disk {
    fs::path where;
    std::optional<fat_image> image;

    void put(const std::string& path, const std::string& bytes) const
    {
        if (image) {
            std::size_t cut = path.find_last_of('/');
            if (cut != std::string::npos && !files_on(*image).count(path.substr(0, cut + 1)))
                make_directory_on(*image, path.substr(0, cut));
            put_file(*image, path, bytes);
        } else {
            fs::create_directories((where / path).parent_path());
            write_host_file(where / path, bytes);
        }
    }

    // What DOS lists on it, by path, directories ending in "/".
    std::map<std::string, std::string> contents() const
    {
        if (image)
            return files_on(*image);
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(where)) {
            std::string path = e.path().lexically_relative(where).string();
            files[e.is_directory() ? path + "/" : path] = e.is_directory() ? "" : read_host_file(e.path());
        }
        return files;
    }
};

enum class medium { folder, diskette, hard_disk, partitioned };

test_disk make_disk(const fs::path& root, const std::string& name, medium m, int kilobytes = 1440)
{
    switch (m) {
    case medium::folder:
        fs::create_directories(root / name);
        return {root / name, std::nullopt};
    case medium::diskette:
        return {root / (name + ".img"), make_diskette(root / (name + ".img"), kilobytes)};
    case medium::hard_disk:
        return {root / (name + ".img"), make_hard_disk(root / (name + ".img"), 20, "HARDDISK")};
    case medium::partitioned: {
        std::vector<fat_image> parts =
            make_partitioned_disk(root / (name + ".img"), {{4, 0x83, ""}, {20, 0x06, "HARDDISK"}});
        return {root / (name + ".img"), parts[1]};
    }
    }
    return {};
}

void put_all(const test_disk& disk, const std::map<std::string, std::string>& files)
{
    for (const auto& [name, body] : files)
        disk.put(name, body);
}

// Every image passes fsck.fat; after a run that ended, none has a copy
// left beside it.
void expect_clean(const std::vector<test_disk>& disks, bool ended = true)
{
    for (const test_disk& d : disks) {
        if (d.image) {
            EXPECT_TRUE(passes_fsck(*d.image));
            if (ended) {
                EXPECT_FALSE(fs::exists(d.where.string() + ".saving")) << d.where;
            }
        }
    }
}

// Each file's size and a hash of its bytes: short enough to show in a failure.
std::map<std::string, std::string> digest(const std::map<std::string, std::string>& files)
{
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : files) {
        std::uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bytes)
            h = (h ^ c) * 1099511628211ull;
        out[name] = std::to_string(bytes.size()) + " bytes, hash " + std::to_string(h % 1000000007);
    }
    return out;
}

// What a user sees and keeps of a run, to compare one run with another.
struct outcome {
    int status = -1;
    std::vector<std::string> final_rows;
    std::string standard_output;
    std::vector<std::map<std::string, std::string>> disks;
};

outcome outcome_of(const scenario_result& r, const std::vector<test_disk>& disks)
{
    outcome o;
    o.status = r.status;
    for (int row = 1; row <= 25; ++row)
        o.final_rows.push_back(r.final_screen.line(row));
    o.standard_output = r.standard_output;
    for (const test_disk& d : disks)
        o.disks.push_back(digest(d.contents()));
    return o;
}

void expect_same(const outcome& got, const outcome& folders)
{
    EXPECT_EQ(got.status, folders.status);
    EXPECT_EQ(got.final_rows, folders.final_rows);
    EXPECT_EQ(got.standard_output, folders.standard_output);
    ASSERT_EQ(got.disks.size(), folders.disks.size());
    for (std::size_t i = 0; i < got.disks.size(); ++i)
        EXPECT_EQ(got.disks[i], folders.disks[i]) << "disk " << i;
}

class ImageFlows : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_FAT_TOOLS(); }
};

// -------------------------------------------------------------------
// Hard drive
// -------------------------------------------------------------------

// A run started in a folder of the test PC's own, outside its drives.
scenario_options started_in(const fs::path& folder)
{
    scenario_options o;
    o.start_dir = folder.string();
    return o;
}

const std::string data_disk_heading = "Copy NOT complete. These files are not on the diskette in B:\n";
const std::string low_buffers_config = "FILES=30" + crlf + "BUFFERS=10" + crlf;
const std::string hard_drive_keys = "Accy" "DOS<Enter><Enter>y";

outcome hard_drive_run(medium a, medium c)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", a);
    test_disk hd = make_disk(pc.root, "hd", c);
    put_all(dist, distribution_files());
    hd.put("CONFIG.SYS", low_buffers_config);
    hd.put("DOS/HIMEM.SYS", "himem");
    pc.set_medium('A', dist.where.string());
    pc.set_medium('C', hd.where.string());
    scenario_result r = run_scenario(pc, hard_drive_keys, started_in(pc.root));
    EXPECT_FALSE(r.ran_out_of_keys);
    expect_clean({dist, hd});
    return outcome_of(r, {dist, hd});
}

TEST_F(ImageFlows, HardDriveOnImagesAsOnFolders)
{
    outcome folders = hard_drive_run(medium::folder, medium::folder);
    ASSERT_EQ(folders.status, 0);
    ASSERT_EQ(folders.disks[1].count("PRD/DRVCFG.MEM"), 1u);
    struct run_case {
        const char* name;
        medium a, c;
    };
    for (const run_case& c : {run_case{"images only", medium::diskette, medium::hard_disk},
                              run_case{"diskette folder, disk image", medium::folder, medium::hard_disk},
                              run_case{"diskette image, disk folder", medium::diskette, medium::folder},
                              run_case{"partitioned disk", medium::diskette, medium::partitioned}}) {
        SCOPED_TRACE(c.name);
        expect_same(hard_drive_run(c.a, c.c), folders);
    }
}

// The account below the last screen names the image file and the DOS paths
// in it, never the private work folder the image is served from.
TEST_F(ImageFlows, TheAccountNamesTheImageAndThePathsInIt)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::diskette);
    test_disk hd = make_disk(pc.root, "hd", medium::hard_disk);
    put_all(dist, distribution_files());
    hd.put("CONFIG.SYS", low_buffers_config);
    pc.set_medium('A', dist.where.string());
    pc.set_medium('C', hd.where.string());
    scenario_result r = run_scenario(pc, hard_drive_keys, started_in(pc.root));
    ASSERT_EQ(r.status, 0);
    const std::string image = hd.where.string();
    EXPECT_NE(r.closing_note.find("    " + image + " \\PRD\n"), std::string::npos) << r.closing_note;
    EXPECT_NE(r.closing_note.find("    " + image + " \\CONFIG.SYS\n"), std::string::npos) << r.closing_note;
    EXPECT_NE(r.closing_note.find("    " + image + " \\CONFIG.OLD (the old one)"), std::string::npos)
        << r.closing_note;
    EXPECT_EQ(r.closing_note.find("install-pc-"), std::string::npos) << r.closing_note;
}

// A file in A: that is no image is no distribution diskette: the flow asks
// for the right one before it changes anything, and names what is wrong
// with the drive below its error line.
TEST_F(ImageFlows, ADistributionFileThatIsNoImageIsRefusedAndNamed)
{
    test_pc pc;
    fs::path notes = pc.root / "notes.img";
    write_host_file(notes, std::string(2048, 'n'));
    test_disk hd = make_disk(pc.root, "hd", medium::hard_disk);
    hd.put("CONFIG.SYS", low_buffers_config);
    pc.set_medium('A', notes.string());
    pc.set_medium('C', hd.where.string());
    scenario_result r = run_scenario(pc, "Accyx<Esc>", started_in(pc.root));
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.at_key.size(), 6u);
    const screen_capture& refused = r.at_key[5];
    // The drive and its variable, and what is wrong, whole: in two rows
    // ending on row 24, the error line above them.
    EXPECT_EQ(refused.line(22), "     The Disk in A: is not the Postrider Disk.");
    EXPECT_EQ(refused.joined(23, 25), "A: is DOS_DRIVE_A=" + notes.string() +
                                          ", which is not a FAT diskette image: it has no FAT boot sector");
    EXPECT_EQ(refused.line(25), "");
    EXPECT_EQ(hd.contents(), (std::map<std::string, std::string>{{"CONFIG.SYS", low_buffers_config}}));
    expect_clean({hd});
}

// -------------------------------------------------------------------
// Two floppies
// -------------------------------------------------------------------

const std::string command_com = "COMMAND.COM of the boot diskette\r\n";
const std::string two_floppy_keys = "Bx<SwapA>x<SwapB>xx";

struct floppy_media {
    medium boot, dist, blank1, blank2;
};

outcome two_floppy_run(const floppy_media& m)
{
    test_pc pc;
    test_disk boot = make_disk(pc.root, "boot", m.boot);
    test_disk dist = make_disk(pc.root, "dist", m.dist);
    test_disk blank1 = make_disk(pc.root, "blank1", m.blank1, 720);
    test_disk blank2 = make_disk(pc.root, "blank2", m.blank2, 360);
    put_all(dist, distribution_files());
    boot.put("COMMAND.COM", command_com);
    boot.put("CONFIG.SYS", "FILES=8" + crlf);
    pc.set_medium('A', boot.where.string() + ":" + dist.where.string());
    pc.set_medium('B', blank1.where.string() + ":" + blank2.where.string());
    scenario_result r = run_scenario(pc, two_floppy_keys, started_in(pc.root));
    EXPECT_FALSE(r.ran_out_of_keys);
    expect_clean({boot, dist, blank1, blank2});
    return outcome_of(r, {boot, dist, blank1, blank2});
}

TEST_F(ImageFlows, TwoFloppyOnImagesAsOnFolders)
{
    const medium f = medium::folder, i = medium::diskette;
    outcome folders = two_floppy_run({f, f, f, f});
    ASSERT_EQ(folders.status, 0);
    ASSERT_EQ(folders.disks[2].count("PRD.EXE"), 1u);
    struct run_case {
        const char* name;
        floppy_media media;
    };
    for (const run_case& c : {run_case{"images only", {i, i, i, i}}, run_case{"A: images, B: folders", {i, i, f, f}},
                              run_case{"A: folders, B: images", {f, f, i, i}},
                              run_case{"folders and images in one list", {f, i, i, f}}}) {
        SCOPED_TRACE(c.name);
        expect_same(two_floppy_run(c.media), folders);
    }
}

// -------------------------------------------------------------------
// Data disk
// -------------------------------------------------------------------

outcome data_disk_run(medium a, medium b)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", a);
    test_disk blank = make_disk(pc.root, "blank", b, 1200);
    put_all(dist, distribution_files());
    pc.set_medium('A', dist.where.string());
    pc.set_medium('B', blank.where.string());
    scenario_result r = run_scenario(pc, "Cx", started_in(pc.root));
    EXPECT_FALSE(r.ran_out_of_keys);
    expect_clean({dist, blank});
    return outcome_of(r, {dist, blank});
}

TEST_F(ImageFlows, DataDiskOnImagesAsOnFolders)
{
    outcome folders = data_disk_run(medium::folder, medium::folder);
    ASSERT_EQ(folders.status, 0);
    ASSERT_EQ(folders.disks[1].size(), 33u);
    expect_same(data_disk_run(medium::diskette, medium::diskette), folders);
    expect_same(data_disk_run(medium::folder, medium::diskette), folders);
    expect_same(data_disk_run(medium::diskette, medium::folder), folders);
}

// A 160K diskette (313 clusters of 512 bytes) cannot take 32 files of 8000
// bytes (16 clusters each): the first 19 fit with DRVCFG.MEM, the rest are
// reported, none is left half copied.
TEST_F(ImageFlows, DataFilesTooLargeForTheDiskette)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::diskette, 1440);
    test_disk blank = make_disk(pc.root, "small", medium::diskette, 160);
    std::map<std::string, std::string> files;
    int n = 0;
    for (const char* name : sample_data_files)
        files[name] = std::string(8000, static_cast<char>('a' + n++ % 26));
    put_all(dist, files);
    dist.put("PRD.EXE", "the program");
    pc.set_medium('A', dist.where.string());
    pc.set_medium('B', blank.where.string());
    scenario_result r = run_scenario(pc, "Cx", started_in(pc.root));
    EXPECT_EQ(r.status, 1);

    std::vector<installer::missing_file> missing;
    std::map<std::string, std::string> expected = {{"DRVCFG.MEM", floppy_layout_file()}};
    for (int i = 0; i < 32; ++i) {
        if (i < 19)
            expected[sample_data_files[i]] = files[sample_data_files[i]];
        else
            missing.push_back({sample_data_files[i], dos::dos_error::insufficient_disk_space});
    }
    EXPECT_EQ(r.standard_output, data_disk_heading + installer::missing_lines(missing));
    EXPECT_EQ(digest(blank.contents()), digest(expected));
    expect_clean({dist, blank});
}

// 39 files fill all but 25 of the 64 root entries of a 160K diskette: 25
// data files fit, and then drvcfg.mem cannot be made.
TEST_F(ImageFlows, ARootDirectoryFullOfEntries)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::diskette, 1440);
    test_disk blank = make_disk(pc.root, "full", medium::diskette, 160);
    std::map<std::string, std::string> files = distribution_files();
    put_all(dist, files);
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 39; ++i) {
        std::string name = "OLD" + std::to_string(i) + ".TXT";
        blank.put(name, "x");
        expected[name] = "x";
    }
    pc.set_medium('A', dist.where.string());
    pc.set_medium('B', blank.where.string());
    scenario_result r = run_scenario(pc, "Cx", started_in(pc.root));
    EXPECT_EQ(r.status, 1);
    std::vector<installer::missing_file> missing;
    for (int i = 0; i < 32; ++i) {
        if (i < 25)
            expected[sample_data_files[i]] = files[sample_data_files[i]];
        else
            missing.push_back({sample_data_files[i], dos::dos_error::insufficient_disk_space});
    }
    missing.push_back({"DRVCFG.MEM", dos::dos_error::insufficient_disk_space});
    EXPECT_EQ(r.standard_output, data_disk_heading + installer::missing_lines(missing));
    EXPECT_EQ(digest(blank.contents()), digest(expected));
    expect_clean({dist, blank});
}

// A write-protected image is said as such at the diskette screen, before
// anything is copied, and stays as it was.
TEST_F(ImageFlows, AWriteProtectedImageStaysAsItWas)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::diskette);
    test_disk blank = make_disk(pc.root, "locked", medium::diskette);
    put_all(dist, distribution_files());
    blank.put("LABEL.TXT", "write-protected");
    std::string before = read_host_file(blank.where);
    fs::permissions(blank.where, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    pc.set_medium('A', dist.where.string());
    pc.set_medium('B', blank.where.string());
    scenario_result r = run_scenario(pc, "Cx<Esc>", started_in(pc.root));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    ASSERT_EQ(r.at_key.size(), 3u);
    EXPECT_EQ(r.at_key[2].joined(13, 25),
              "B: is write-protected: DOS_DRIVE_B=" + blank.where.string() + " has no write permission");
    EXPECT_EQ(r.beeps, 1);
    EXPECT_EQ(read_host_file(blank.where), before);
    expect_clean({dist, blank});
}

// A data diskette that is no image is named at its screen, before anything
// is copied.
TEST_F(ImageFlows, ADataDiskThatIsNoImageIsNamed)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::diskette);
    put_all(dist, distribution_files());
    fs::path bad = pc.root / "wrong-size.img";
    write_host_file(bad, std::string(1474560 - 512, '\0'));
    pc.set_medium('A', dist.where.string());
    pc.set_medium('B', bad.string());
    scenario_result r = run_scenario(pc, "Cx<Esc>", started_in(pc.root));
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.at_key.size(), 3u);
    EXPECT_EQ(r.at_key[2].joined(13, 25),
              "B: is DOS_DRIVE_B=" + bad.string() + ", which is not a FAT diskette image: it has no FAT boot sector");
    EXPECT_EQ(read_host_file(bad), std::string(1474560 - 512, '\0'));
    expect_clean({dist});
}

// The user puts another diskette in by replacing the image file while the
// installer waits at "Insert Formatted Diskette": the data disk is made on
// that one, and the file taken out stays as it was.
TEST_F(ImageFlows, AnImageReplacedWhileTheInstallerWaitsIsTheDisketteUsed)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::diskette);
    test_disk in_drive = make_disk(pc.root, "in-drive", medium::diskette);
    test_disk other = make_disk(pc.root, "other", medium::diskette);
    put_all(dist, distribution_files());
    in_drive.put("FIRST.TXT", "the diskette that was in the drive");
    other.put("SECOND.TXT", "the diskette put in");
    fs::path taken_out = pc.root / "taken-out.img";
    pc.set_medium('A', dist.where.string());
    pc.set_medium('B', in_drive.where.string());
    std::string swap = "<Move:" + in_drive.where.string() + "|" + taken_out.string() + ">" + "<Move:" +
                       other.where.string() + "|" + in_drive.where.string() + ">";
    scenario_result r = run_scenario(pc, "C" + swap + "x", started_in(pc.root));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.standard_output, "Copy Complete\n");
    std::map<std::string, std::string> now = in_drive.contents();
    EXPECT_EQ(now.size(), 34u);
    EXPECT_EQ(now["SECOND.TXT"], "the diskette put in");
    EXPECT_EQ(now.count("FIRST.TXT"), 0u);
    fat_image out{taken_out};
    EXPECT_EQ(files_on(out), (std::map<std::string, std::string>{{"FIRST.TXT", "the diskette that was in the drive"}}));
    expect_clean({dist, in_drive});
    EXPECT_TRUE(passes_fsck(out));
}

// The hard-disk image replaced by another program while the installer asks
// for the DOS directory: what was written on the old one is lost, and the
// program's last words say so; the new file is left as it was put there.
TEST_F(ImageFlows, ChangesLostWithAReplacedImageAreTold)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::diskette);
    test_disk hd = make_disk(pc.root, "hd", medium::hard_disk);
    test_disk other = make_disk(pc.root, "other", medium::hard_disk);
    put_all(dist, distribution_files());
    hd.put("CONFIG.SYS", low_buffers_config);
    other.put("OTHER.TXT", "another disk");
    pc.set_medium('A', dist.where.string());
    pc.set_medium('C', hd.where.string());
    std::string replace = "<Move:" + other.where.string() + "|" + hd.where.string() + ">";
    scenario_result r = run_scenario(pc, "Accy" + replace + "DOS<Enter><Enter>y", started_in(pc.root));
    EXPECT_EQ(r.status, 1);
    std::string lost = "C: " + hd.where.string() + " was not written: it was replaced or changed by another program meanwhile.";
    std::string screen;
    for (const std::string& row : r.final_screen.rows)
        screen += row;
    EXPECT_NE(screen.find(lost), std::string::npos) << screen;
    EXPECT_EQ(digest(hd.contents()), digest({{"OTHER.TXT", "another disk"}}));
    expect_clean({dist, hd});
}

// -------------------------------------------------------------------
// A kill at the last moment
// -------------------------------------------------------------------

// Stopped with the new image written beside the original and checked, then
// killed: the original is as it was, and the copy is no image of record.
TEST_F(ImageFlows, AKillBeforeTheRenameLeavesTheImageAsItWas)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::diskette);
    test_disk blank = make_disk(pc.root, "blank", medium::diskette);
    put_all(dist, distribution_files());
    std::string before = read_host_file(blank.where);
    pc.set_medium('A', dist.where.string());
    pc.set_medium('B', blank.where.string());
    scenario_options o;
    o.start_dir = pc.root.string();
    o.kill_before_image_replace = 1;
    scenario_result r = run_scenario(pc, "Cx", o);
    EXPECT_TRUE(r.killed_before_image_replace);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(read_host_file(blank.where), before);
    EXPECT_TRUE(blank.contents().empty());
    EXPECT_TRUE(passes_fsck(*blank.image));
    // What was written beside it was complete and checked: a whole image.
    fat_image copy{blank.where.string() + ".saving"};
    ASSERT_TRUE(fs::exists(copy.file));
    EXPECT_TRUE(passes_fsck(copy));
    EXPECT_EQ(files_on(copy).size(), 33u);
}

// A kill before each write-back of a two-floppy run in turn. Each kill
// leaves every image whole, with the write-backs before it done and none of
// the later ones: one write-back further, exactly one image has changed,
// and a run left to its end leaves them all as the whole run does.
TEST_F(ImageFlows, AKillAtAnyWriteBackLeavesEveryImageAsItsLastWriteBackLeftIt)
{
    struct floppy_pc {
        test_pc pc;
        std::vector<test_disk> disks;
        floppy_pc()
        {
            const medium i = medium::diskette;
            for (const char* name : {"boot", "dist", "blank1", "blank2"})
                disks.push_back(make_disk(pc.root, name, i));
            put_all(disks[1], distribution_files());
            disks[0].put("COMMAND.COM", command_com);
            disks[0].put("CONFIG.SYS", "FILES=8" + crlf);
            pc.set_medium('A', disks[0].where.string() + ":" + disks[1].where.string());
            pc.set_medium('B', disks[2].where.string() + ":" + disks[3].where.string());
        }
        std::vector<std::map<std::string, std::string>> contents() const
        {
            std::vector<std::map<std::string, std::string>> all;
            for (const test_disk& d : disks)
                all.push_back(digest(d.contents()));
            return all;
        }
    };
    using pc_contents = std::vector<std::map<std::string, std::string>>;
    pc_contents before, after;
    {
        floppy_pc whole;
        before = whole.contents();
        ASSERT_EQ(run_scenario(whole.pc, two_floppy_keys, started_in(whole.pc.root)).status, 0);
        after = whole.contents();
    }
    pc_contents previous = before;
    int killed_runs = 0;
    for (int n = 1; n < 20; ++n) {
        SCOPED_TRACE("killed before write-back " + std::to_string(n));
        floppy_pc run;
        scenario_options o;
        o.start_dir = run.pc.root.string();
        o.kill_before_image_replace = n;
        scenario_result r = run_scenario(run.pc, two_floppy_keys, o);
        pc_contents now = run.contents();
        expect_clean(run.disks, !r.killed_before_image_replace);
        if (!r.killed_before_image_replace) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(now, after);
            break;
        }
        ++killed_runs;
        if (n == 1) {
            EXPECT_EQ(now, before);
        } else {
            int changed = 0;
            for (std::size_t d = 0; d < now.size(); ++d)
                changed += now[d] != previous[d];
            EXPECT_EQ(changed, 1);
        }
        previous = now;
    }
    EXPECT_GE(killed_runs, 3);
}

}  // namespace
