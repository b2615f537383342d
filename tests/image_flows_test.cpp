// The three installations on image files, each run a fresh installer
// process: with images only and mixed with folders, each compared with the
// same run on folders; full diskettes, a full root directory, a
// write-protected image, a file that is no image, a partitioned hard disk,
// and a kill at every write of an image in turn. Every image
// is checked with fsck.fat -n and listed with mdir afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "distribution.h"
#include "installer/common.h"
#include "fat_image.h"
#include "fault_sweep.h"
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

// Every image passes fsck.fat, and no journal is left beside it.
void expect_clean(const std::vector<test_disk>& disks)
{
    for (const test_disk& d : disks) {
        if (d.image) {
            EXPECT_TRUE(passes_fsck(*d.image));
            for (const std::string& name : host_names(d.where.parent_path()))
                EXPECT_EQ(name.find(".install-journal"), std::string::npos) << name;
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

// The account below the last screen names the image file and the paths in
// it as mtools takes them.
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
    EXPECT_NE(r.closing_note.find("    " + image + " ::/PRD\n"), std::string::npos) << r.closing_note;
    EXPECT_NE(r.closing_note.find("    " + image + " ::/CONFIG.SYS\n"), std::string::npos) << r.closing_note;
    EXPECT_NE(r.closing_note.find("    " + image + " ::/CONFIG.OLD (the old one)"), std::string::npos)
        << r.closing_note;
    // Each of them is a name mtools reads.
    EXPECT_EQ(run_tool({"mtype", "-i", image, "::/PRD/DRVCFG.MEM"}).status, 0);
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

// Room before change: data files too large for the diskette, or more files
// than its root directory has entries left, are refused at the diskette
// screen, before any file is written; the image stays byte for byte.
TEST_F(ImageFlows, ADisketteTooSmallIsRefusedBeforeAnythingIsWritten)
{
    struct room_case {
        const char* what;
        bool large_files;  // else: a root directory nearly full
        std::string reason;
    } cases[] = {
        {"files too large", true, "Insufficient disk space: B: needs "},
        {"a root directory nearly full", false,
         "Insufficient disk space: B: needs 33 entries in its root directory, has 25 free"},
    };
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_pc pc;
        test_disk dist = make_disk(pc.root, "dist", medium::diskette, 1440);
        test_disk blank = make_disk(pc.root, "small", medium::diskette, 160);
        std::map<std::string, std::string> files = distribution_files();
        int n = 0;
        if (c.large_files)
            for (const char* name : sample_data_files)
                files[name] = std::string(8000, static_cast<char>('a' + n++ % 26));
        put_all(dist, files);
        // 39 files fill all but 25 of the 64 root entries of a 160K diskette.
        for (int i = 0; !c.large_files && i < 39; ++i)
            blank.put("OLD" + std::to_string(i) + ".TXT", "x");
        std::string before = read_host_file(blank.where);
        pc.set_medium('A', dist.where.string());
        pc.set_medium('B', blank.where.string());
        scenario_result r = run_scenario(pc, "Cx<Esc>", started_in(pc.root));
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.at_key.size(), 3u);
        std::string shown = r.at_key[2].joined(13, 24);
        EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
        EXPECT_EQ(r.at_key[2].beeps, 1);
        EXPECT_EQ(read_host_file(blank.where), before);
        expect_clean({dist, blank});
    }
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
// A kill at any moment
// -------------------------------------------------------------------

// The program killed at each write of an image or its journal in turn,
// through a whole hard-drive installation onto a partitioned image: the
// next start rolls the journal back, and the image is then the one before
// or the one after the installation, whole, with nothing left beside it.
TEST_F(ImageFlows, AKillAtAnyImageWriteLeavesTheImageAsBeforeOrAfter)
{
    // Laid out once; each run gets a copy of the disk and of the diskette.
    test_pc model;
    test_disk model_dist = make_disk(model.root, "dist", medium::folder);
    // A small disk: each run copies it, and fsck reads it.
    std::vector<fat_image> parts = make_partitioned_disk(model.root / "hd.img", {{1, 0x83, ""}, {6, 0x06, "HARDDISK"}});
    test_disk model_hd{model.root / "hd.img", parts[1]};
    put_all(model_dist, distribution_files());
    model_hd.put("CONFIG.SYS", low_buffers_config);
    model_hd.put("DOS/HIMEM.SYS", "himem");
    struct hard_disk_pc {
        test_pc pc;
        test_disk dist, hd;
        hard_disk_pc(const test_disk& model_dist, const test_disk& model_hd)
        {
            dist = {pc.root / "dist", std::nullopt};
            fs::copy(model_dist.where, dist.where, fs::copy_options::recursive);
            hd = model_hd;
            hd.where = pc.root / "hd.img";
            hd.image->file = hd.where;
            fs::copy_file(model_hd.where, hd.where);
            pc.set_medium('A', dist.where.string());
            pc.set_medium('C', hd.where.string());
        }
    };
    std::map<std::string, std::string> before, after;
    {
        hard_disk_pc whole(model_dist, model_hd);
        before = digest(whole.hd.contents());
        ASSERT_EQ(run_scenario(whole.pc, hard_drive_keys, started_in(whole.pc.root)).status, 0);
        after = digest(whole.hd.contents());
    }
    ASSERT_NE(before, after);
    fault_sweep sweep;
    sweep.what = "killed at image write";
    sweep_tally tally = sweep_faults(sweep, [&](int n) {
        hard_disk_pc run(model_dist, model_hd);
        scenario_options o = started_in(run.pc.root);
        o.kill_at_image_write = n;
        scenario_result r = run_scenario(run.pc, hard_drive_keys, o);
        if (!r.killed_at_image_write) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(digest(run.hd.contents()), after);
            return false;
        }
        // The next start of the PC, here in the test's own process.
        run.pc.boot(run.pc.root);
        EXPECT_TRUE(before_or_after(digest(run.hd.contents()), before, after));
        EXPECT_TRUE(passes_fsck(*run.hd.image));
        EXPECT_EQ(host_names(run.pc.root).count(".hd.img.install-journal-" + std::to_string(parts[1].offset)), 0u);
        return true;
    });
    EXPECT_TRUE(tally.got_through);
    EXPECT_GE(tally.faulted, 3);
}

}  // namespace

namespace {

// The program itself, started without a terminal on an answer file, left
// running; its log tells how far it got (without a log, its standard output
// and error, in the file out).
struct running_program {
    pid_t pid = -1;
    fs::path log;
    fs::path out;

    running_program(const fs::path& work, const std::map<std::string, std::string>& env, const fs::path& start,
                    bool logged = true)
    {
        log = work / "run.log";
        out = work / "out";
        fs::path answers = work / "answers.txt";
        write_host_file(answers, hard_drive_answers);
        pid = fork();
        if (pid == 0) {
            setsid();
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            if (chdir(start.c_str()) != 0)
                _exit(126);
            if (logged)
                execl(INSTALL_PROGRAM, INSTALL_PROGRAM, "--answers", answers.c_str(), "--log", log.c_str(),
                      static_cast<char*>(nullptr));
            else
                execl(INSTALL_PROGRAM, INSTALL_PROGRAM, "--answers", answers.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    // Waits (a minute at most) until the log shows that many files made.
    bool wait_for_files(std::size_t count) const
    {
        for (int i = 0; i < 6000; ++i) {
            std::string text = read_host_file(log);
            std::size_t made = 0;
            for (std::size_t at = 0; (at = text.find("\nmade C:\\PRD\\", at)) != std::string::npos; ++at)
                ++made;
            if (made >= count)
                return true;
            usleep(10000);
        }
        return false;
    }

    // Waits (a minute at most) until standard output holds something.
    bool wait_for_output() const
    {
        for (int i = 0; i < 6000; ++i) {
            if (fs::exists(out) && fs::file_size(out) > 0)
                return true;
            usleep(10000);
        }
        return false;
    }

    int wait_status() const
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
};

}  // namespace

// SIGTERM in the middle of a copy of thousands of files onto an image is
// acted on at once, not at the copy's end: the program ends by it with the
// files copied so far committed, each of them whole, and the image clean.
TEST_F(ImageFlows, AnEndingSignalDuringALongCopyOntoAnImageEndsItAtOnce)
{
    test_pc pc;
    test_disk dist = make_disk(pc.root, "dist", medium::folder);
    test_disk hd = make_disk(pc.root, "hd", medium::hard_disk);
    std::map<std::string, std::string> files = distribution_files();
    for (int i = 0; i < 3000; ++i)
        files["F" + std::to_string(10000 + i) + ".DAT"] = std::string(600, static_cast<char>('a' + i % 26));
    put_all(dist, files);
    hd.put("CONFIG.SYS", low_buffers_config);
    running_program run(pc.root, {{"DOS_DRIVE_A", dist.where.string()}, {"DOS_DRIVE_C", hd.where.string()}},
                        dist.where);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(run.wait_for_files(20)) << read_host_file(run.log);
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    EXPECT_EQ(run.wait_status(), 128 + SIGTERM);

    std::map<std::string, std::string> on_image = hd.contents();
    std::size_t copied = 0;
    for (const auto& [path, bytes] : on_image) {
        if (!path.starts_with("PRD/") || path == "PRD/")
            continue;
        ++copied;
        auto source = files.find(path.substr(4));
        ASSERT_NE(source, files.end()) << path;
        EXPECT_EQ(bytes, source->second) << path << " is not whole";
    }
    EXPECT_GE(copied, 20u);
    EXPECT_LT(copied, files.size() / 2) << "the signal waited for the copy";
    expect_clean({dist, hd});
    std::vector<std::string> log_lines = text_lines(read_host_file(run.log));
    ASSERT_FALSE(log_lines.empty());
    EXPECT_EQ(log_lines.back(), "interrupted by signal 15");
}

// The names in \PRD of a disk, without reading thousands of files back.
std::set<std::string> names_in_prd(const test_disk& disk)
{
    std::set<std::string> names;
    if (!disk.image) {
        for (const auto& e : fs::directory_iterator(disk.where / "PRD"))
            names.insert(e.path().filename().string());
        return names;
    }
    tool_output r = run_tool({"mdir", "-b", "-i", disk.image->medium(), "::/PRD"});
    for (const std::string& line : text_lines(r.out))
        if (line.starts_with("::/PRD/"))
            names.insert(line.substr(7));
    return names;
}

// COPY's report of each file goes to standard output in few writes, not one
// a line; an ending signal in the middle of a long copy (once some of it was
// written) still leaves every line said before it there, once and in order:
// a line for every file copied, and at most one more. On a folder (the
// signal ends the program at once) as on an image (once the file in hand is
// done).
TEST_F(ImageFlows, AnEndingSignalLeavesEveryLineOfTheReportOnStandardOutput)
{
    for (medium m : {medium::folder, medium::hard_disk}) {
        SCOPED_TRACE(m == medium::folder ? "onto a folder" : "onto an image");
        test_pc pc;
        test_disk dist = make_disk(pc.root, "dist", medium::folder);
        test_disk hd = make_disk(pc.root, "hd", m);
        std::map<std::string, std::string> files = distribution_files();
        for (int i = 0; i < 5000; ++i)
            files["F" + std::to_string(10000 + i) + ".DAT"] = std::string(600, static_cast<char>('a' + i % 26));
        put_all(dist, files);
        hd.put("CONFIG.SYS", low_buffers_config);
        running_program run(pc.root, {{"DOS_DRIVE_A", dist.where.string()}, {"DOS_DRIVE_C", hd.where.string()}},
                            dist.where, false);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(run.wait_for_output());
        ASSERT_EQ(kill(run.pid, SIGTERM), 0);
        EXPECT_EQ(run.wait_status(), 128 + SIGTERM);

        std::vector<std::string> said;
        for (const std::string& line : text_lines(read_host_file(run.out)))
            if (line.starts_with("A:"))
                said.push_back(line.substr(2));
        std::vector<std::string> listed = said;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << "a line said twice";
        std::set<std::string> copied = names_in_prd(hd);
        EXPECT_LT(copied.size(), files.size()) << "the signal waited for the copy";
        for (const std::string& name : copied)
            EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), name)) << name << " copied unsaid";
        EXPECT_LE(said.size(), copied.size() + 1);
        expect_clean({dist, hd});
    }
}

// The commit at the end fails (the file layer's fault, as a full disk or a
// read-only mount would fail it): the installation is not complete, the
// image is as it was before it, and the account claims nothing of it.
TEST_F(ImageFlows, AFailedCommitIsAnInstallationNotComplete)
{
    auto lay_out = [](test_pc& pc, test_disk& dist, test_disk& hd) {
        dist = make_disk(pc.root, "dist", medium::folder);
        hd = make_disk(pc.root, "hd", medium::hard_disk);
        put_all(dist, distribution_files());
        hd.put("CONFIG.SYS", low_buffers_config);
        pc.set_medium('A', dist.where.string());
        pc.set_medium('C', hd.where.string());
    };
    int operations = 0;
    {
        test_pc pc;
        test_disk dist, hd;
        lay_out(pc, dist, hd);
        scenario_result whole = run_scenario(pc, hard_drive_keys, started_in(pc.root));
        ASSERT_EQ(whole.status, 0);
        operations = whole.final_screen.file_operations;
    }
    test_pc pc;
    test_disk dist, hd;
    lay_out(pc, dist, hd);
    std::map<std::string, std::string> before = digest(hd.contents());
    scenario_options o = started_in(pc.root);
    // The last operation of the run is the commit of C:.
    o.fail_file_operation = operations;
    scenario_result r = run_scenario(pc, hard_drive_keys, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.final_screen.line(1), "Installation NOT complete. What it wrote could not be made lasting:");
    EXPECT_EQ(r.final_screen.line(2), "C: " + hd.where.string() + " was not written: Write fault.");
    EXPECT_EQ(digest(hd.contents()), before);
    EXPECT_EQ(r.closing_note.find("C:\\PRD"), std::string::npos) << r.closing_note;
    expect_clean({dist, hd});
}
