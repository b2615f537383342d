// Check runs (--check): every flow, on folders and on images, runs on a
// copy-on-write layer of every drive; no drive changes in any way, and what
// the run prints is what a real run with the same answers then changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include <sys/mount.h>

#include "fat_image.h"
#include "flow_pc.h"
#include "full_disk.h"
#include "pc/dos_services.h"
#include "distribution.h"
#include "terminal_session.h"
#include "headless_run.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

struct check_case {
    const char* name;
    char flow;
    bool images;
    // A line of the CONFIG.SYS diff the check shows; empty for none.
    const char* diff_line;
};

headless_result run_with(test_pc& pc, const flow_pc& f, std::vector<std::string> args)
{
    write_host_file(pc.root / "answers.txt", f.answers);
    headless_options o = f.options;
    o.args = {"--answers", (pc.root / "answers.txt").string()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return run_headless(pc.root / "run", o);
}

class CheckRun : public testing::TestWithParam<check_case> {};

TEST_P(CheckRun, ChangesNothingAndTellsWhatARealRunThenChanges)
{
    const check_case& c = GetParam();
    if (c.images)
        SKIP_WITHOUT_FAT_TOOLS();
    test_pc pc;
    flow_pc f = make_flow_pc(pc.root, c.flow, c.images);
    std::map<std::string, std::string> before = exact_state(f.drives);

    headless_result check = run_with(pc, f, {"--check", "--log", (pc.root / "check.log").string()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // Not a byte, a time stamp, a journal or a temporary.
    EXPECT_EQ(exact_state(f.drives), before);
    EXPECT_NE(check.out.find("Nothing was changed (--check).\n"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("To take the installation back"), std::string::npos) << check.out;
    if (*c.diff_line) {
        EXPECT_NE(check.out.find(std::string("\n") + c.diff_line + "\n"), std::string::npos) << check.out;
    }

    headless_result real = run_with(pc, f, {});
    ASSERT_EQ(real.status, 0) << real.out << real.err;
    std::vector<std::string> told = account_lines(check.out);
    EXPECT_FALSE(told.empty()) << check.out;
    EXPECT_EQ(told, account_lines(real.out)) << check.out << "\n----\n" << real.out;
    for (const fat_image& image : f.images)
        EXPECT_TRUE(passes_fsck(image));
}

INSTANTIATE_TEST_SUITE_P(Flows, CheckRun,
                         testing::Values(check_case{"HardDriveOnFolders", 'A', false, "+BUFFERS=15"},
                                         check_case{"HardDriveOnImages", 'A', true, "+BUFFERS=15"},
                                         check_case{"TwoFloppiesOnFolders", 'B', false, "+FILES=20"},
                                         check_case{"TwoFloppiesOnImages", 'B', true, "+FILES=20"},
                                         check_case{"DataDiskOnFolders", 'C', false, ""},
                                         check_case{"DataDiskOnImages", 'C', true, ""}),
                         [](const testing::TestParamInfo<check_case>& i) { return std::string(i.param.name); });

// A run that would fail says so, with the reason a real run gives, and
// ends with status 1; the drives stay as they were.
TEST(CheckRuns, WhatWouldFailIsToldWithTheReasonOfARealRun)
{
    SKIP_WITHOUT_FAT_TOOLS();
    test_pc pc;
    flow_pc f = make_flow_pc(pc.root, 'C', true);
    // A diskette in B: with no room left for the data files.
    fat_image small = make_diskette(f.drives / "small.img", 160);
    put_file(small, "BIG.BIN", std::string(140000, 'x'));
    f.images.push_back(small);
    f.options.env["DOS_DRIVE_B"] = small.medium();
    f.answers = "menu = C\ninsert-formatted-disk = A:POSTRIDER B:small.img\n";
    std::map<std::string, std::string> before = exact_state(f.drives);

    headless_result check = run_with(pc, f, {"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(exact_state(f.drives), before);
    headless_result real = run_with(pc, f, {});
    EXPECT_EQ(real.status, 1);
    ASSERT_NE(real.err.find("Insufficient disk space: B: needs "), std::string::npos) << real.err;
    EXPECT_EQ(check.err, real.err);
    std::string reason = real.err.substr(real.err.find("Insufficient disk space"));
    EXPECT_NE(check.out.find("What would fail:\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(reason.substr(0, reason.size() - 1)), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("the installation would not complete"), std::string::npos) << check.out;
    EXPECT_EQ(exact_state(f.drives), before);
}

// An image with a journal of a run cut short beside it is refused by a
// check, which cannot roll it back without changing it.
TEST(CheckRuns, AnImageWithAJournalLeftBesideItIsNotRolledBack)
{
    SKIP_WITHOUT_FAT_TOOLS();
    test_pc pc;
    flow_pc f = make_flow_pc(pc.root, 'C', true);
    write_host_file(f.drives / ".blank1.img.install-journal", "not synced");
    std::map<std::string, std::string> before = exact_state(f.drives);
    headless_result check = run_with(pc, f, {"--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.err.find("only a run without --check rolls back"), std::string::npos) << check.err;
    EXPECT_EQ(exact_state(f.drives), before);
}

}  // namespace

namespace {

// How many files of 4 KB a drive takes, written whole one after another,
// and why the next one failed.
std::pair<int, dos::dos_error> files_that_fit(char drive)
{
    for (int n = 0; n < 64; ++n) {
        std::string name = std::string(1, drive) + ":F" + std::to_string(n) + ".BIN";
        dos::replace_result r = dos::replace_file(name, std::string(4096, 'x'));
        if (r.failed_at != dos::replace_step::done)
            return {n, r.error};
    }
    return {64, dos::dos_error::none};
}

// The room a check run counts on a folder is the folder's: the same files
// fit as in a real run, and the next fails with the same error; the folder
// itself is left as it was.
TEST(CheckRuns, AFolderHoldsWhatItWouldHoldInARealRun)
{
    test_pc pc;
    fs::path folder = pc.drive('B');
    if (!own_mount_namespace() || mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    dos::set_check_mode(true);
    pc.boot();
    std::pair<int, dos::dos_error> checked = files_that_fit('B');
    std::set<std::string> seen;
    for (const dos::dir_entry& e : dos::list_directory("B:*.*"))
        seen.insert(e.name);
    dos::set_check_mode(false);
    EXPECT_TRUE(host_names(folder).empty());
    pc.boot();
    std::pair<int, dos::dos_error> real = files_that_fit('B');
    umount2(folder.c_str(), MNT_DETACH);
    EXPECT_GT(real.first, 4);
    EXPECT_EQ(checked, real);
    EXPECT_EQ(real.second, dos::dos_error::insufficient_disk_space);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(checked.first));
}

}  // namespace

namespace {

// A folder and everything in it, exactly, the folder's own times too.
std::map<std::string, std::string> exact_folder(const fs::path& folder)
{
    std::map<std::string, std::string> state = exact_state(folder);
    state["."] = std::to_string(fs::last_write_time(folder).time_since_epoch().count());
    return state;
}

class CheckAtTheTerminal : public terminal_fixture {};

// At the terminal as without one: the screens as usual, then below the
// last one what would change, and no drive changed.
TEST_F(CheckAtTheTerminal, TheDataDiskTellsWhatItWouldChangeAndChangesNothing)
{
    put_distribution(pc);
    session_options o;
    o.env = {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_B", pc.drive('B').string()}};
    o.start_dir = pc.drive('A').string();
    o.args = {"--check"};
    std::map<std::string, std::string> a = exact_folder(pc.drive('A')), b = exact_folder(pc.drive('B'));
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    run.keys({"C"});
    ASSERT_TRUE(run.wait_for_text(7, 7, " Insert Formatted Diskette in Drive B: ")) << screen();
    run.keys({"x"});
    EXPECT_EQ(run.wait_for_status(), 0) << screen();
    EXPECT_TRUE(run.shows("What the installer would change:")) << screen();
    EXPECT_TRUE(run.shows("  B:\\, the Data Disk: 33 new files, DRVCFG.MEM among them")) << screen();
    EXPECT_TRUE(run.shows("Nothing was changed (--check).")) << screen();
    EXPECT_EQ(exact_folder(pc.drive('A')), a);
    EXPECT_EQ(exact_folder(pc.drive('B')), b);
}

}  // namespace
