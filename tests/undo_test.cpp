// Taking an installation back (--undo LOG): every flow on folders and on
// images, a file changed since the install, runs killed on the way, a
// second undo, and the digest the log keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fat_image.h"
#include "fault_sweep.h"
#include "flow_pc.h"
#include "headless_run.h"
#include "pc/media/sha256.h"
#include "scenario.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// The test vectors of FIPS 180-4's examples.
TEST(Sha256, GivesTheDigestsOfTheStandardsExamples)
{
    struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::sha256_hex(c.message), c.digest) << c.message.size();
    // Fed in pieces that cross the 64-byte blocks, the same.
    dos::sha256 pieces;
    std::string a(1000000, 'a');
    for (std::size_t at = 0; at < a.size(); at += 1000)
        pieces.add(a.data() + at, 1000);
    EXPECT_EQ(pieces.hex(), cases[3].digest);
}

headless_result install(test_pc& pc, const flow_pc& f, const fs::path& log)
{
    write_host_file(pc.root / "answers.txt", f.answers);
    headless_options o = f.options;
    o.args = {"--answers", (pc.root / "answers.txt").string(), "--log", log.string()};
    return run_headless(pc.root / "run", o);
}

headless_result undo(test_pc& pc, const fs::path& log, bool check = false)
{
    headless_options o;
    o.start_dir = pc.root.string();
    o.args = {"--undo", log.string()};
    if (check)
        o.args.push_back("--check");
    return run_headless(pc.root / "run", o);
}

struct undo_case {
    const char* name;
    char flow;
    bool images;
};

class UndoRun : public testing::TestWithParam<undo_case> {};

// Images are compared as DOS sees them (mtools' listing and every file's
// bytes): a file removed leaves its deleted entry, and CONFIG.SYS given its
// old bytes back has the time of the undo.
TEST_P(UndoRun, TakesTheInstallationBackAndASecondUndoFindsNothing)
{
    const undo_case& c = GetParam();
    if (c.images)
        SKIP_WITHOUT_FAT_TOOLS();
    test_pc pc;
    flow_pc f = make_flow_pc(pc.root, c.flow, c.images);
    std::map<std::string, std::string> before = dos_state(f);
    fs::path log = pc.root / "install.log";

    headless_result r = install(pc, f, log);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(dos_state(f), before);
    std::vector<std::string> lines = text_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "To take the installation back: build/install --undo " + log.string());

    std::map<std::string, std::string> installed = exact_state(f.drives);
    headless_result told = undo(pc, log, true);
    EXPECT_EQ(told.status, 0) << told.out << told.err;
    EXPECT_NE(told.out.find(": would be removed\n"), std::string::npos) << told.out;
    EXPECT_EQ(exact_state(f.drives), installed);

    headless_result taken = undo(pc, log);
    EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
    EXPECT_EQ(dos_state(f), before) << taken.out;
    for (const fat_image& image : f.images)
        EXPECT_TRUE(passes_fsck(image));

    headless_result again = undo(pc, log);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(again.out, "Nothing to take back: every change " + log.string() + " records is undone already.\n");
    EXPECT_EQ(dos_state(f), before);
}

INSTANTIATE_TEST_SUITE_P(Flows, UndoRun,
                         testing::Values(undo_case{"HardDriveOnFolders", 'A', false},
                                         undo_case{"HardDriveOnImages", 'A', true},
                                         undo_case{"TwoFloppiesOnFolders", 'B', false},
                                         undo_case{"TwoFloppiesOnImages", 'B', true},
                                         undo_case{"DataDiskOnFolders", 'C', false},
                                         undo_case{"DataDiskOnImages", 'C', true}),
                         [](const testing::TestParamInfo<undo_case>& i) { return std::string(i.param.name); });

// A file changed after the install is kept and named, with the folder that
// holds it; everything else goes back; status 1.
TEST(UndoRuns, AFileChangedSinceTheInstallIsKeptAndNamed)
{
    for (bool images : {false, true}) {
        if (images && !have_fat_tools())
            continue;
        test_pc pc;
        flow_pc f = make_flow_pc(pc.root, 'A', images);
        fs::path log = pc.root / "install.log";
        ASSERT_EQ(install(pc, f, log).status, 0);
        const std::string mine = "my own customers\r\n";
        if (images)
            put_file(f.images[1], "PRD/CUST.MEM", mine);
        else
            write_host_file(f.drives / "C" / "PRD" / "CUST.MEM", mine);

        headless_result r = undo(pc, log);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("  C:\\PRD\\CUST.MEM changed since the install: kept\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  C:\\PRD is not empty: kept\n"), std::string::npos) << r.out;
        if (images) {
            std::map<std::string, std::string> files = files_on(f.images[1]);
            EXPECT_EQ(files["PRD/CUST.MEM"], mine);
            EXPECT_EQ(files.count("PRD/PRD.EXE"), 0u);
            EXPECT_EQ(files["CONFIG.SYS"], "FILES=30\r\nBUFFERS=10\r\n");
            EXPECT_TRUE(passes_fsck(f.images[1]));
        } else {
            EXPECT_EQ(host_names(f.drives / "C" / "PRD"), (std::set<std::string>{"CUST.MEM"}));
            EXPECT_EQ(read_host_file(f.drives / "C" / "CONFIG.SYS"), "FILES=30\r\nBUFFERS=10\r\n");
            EXPECT_EQ(read_host_file(f.drives / "C" / "CONFIG.OLD"), "FILES=5\r\n");
        }
    }
}

// A run killed at many points of its way is taken back whole from the log
// it left: on folders at host file operations, on images at the writes of
// their commits (where a journal is left to roll back).
TEST(UndoRuns, ARunKilledOnTheWayIsTakenBack)
{
    struct kill_case {
        char flow;
        bool images;
        const char* keys;
    } cases[] = {
        {'A', false, "Accy" "DOS<Enter><Enter>y"},
        {'B', false, "B<SwapA>x<SwapA>x<SwapB>xx"},
        {'A', true, "Accy" "DOS<Enter><Enter>y"},
        {'B', true, "B<SwapA>x<SwapA>x<SwapB>xx"},
    };
    for (const kill_case& c : cases) {
        if (c.images && !have_fat_tools())
            continue;
        std::string what = std::string(1, c.flow) + (c.images ? " on images" : " on folders");
        int changed_when_killed = 0;
        fault_sweep sweep;
        sweep.what = c.images ? "killed at image write" : "killed before operation";
        sweep.step = c.images ? 3 : 7;
        sweep_tally tally = sweep_faults(sweep, [&](int at) {
            test_pc pc;
            flow_pc f = make_flow_pc(pc.root, c.flow, c.images);
            std::map<std::string, std::string> before = dos_state(f);
            for (const auto& [name, value] : f.options.env)
                setenv(name.c_str(), value.c_str(), 1);
            scenario_options o;
            o.start_dir = f.options.start_dir;
            (c.images ? o.kill_at_image_write : o.kill_at_operation) = at;
            o.run_log = (pc.root / "install.log").string();
            scenario_result killed = run_scenario(pc, c.keys, o);
            if (!fault_happened(killed, o)) {
                EXPECT_EQ(killed.status, 0) << what;
                return false;
            }
            // An image killed in its commit is read once its journal is
            // rolled back: a next start, left at once with Esc, does that first.
            if (c.images) {
                scenario_options next;
                next.start_dir = f.options.start_dir;
                run_scenario(pc, "<Esc>", next);
            }
            changed_when_killed += dos_state(f) != before;
            headless_result r = undo(pc, pc.root / "install.log");
            EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
            EXPECT_EQ(dos_state(f), before) << what << "\n" << r.out;
            for (const fat_image& image : f.images)
                EXPECT_TRUE(passes_fsck(image)) << what;
            return true;
        });
        EXPECT_TRUE(tally.got_through) << what;
        // An image changes only at its commits (the hard disk's one, at the
        // end), a folder at every file.
        EXPECT_GT(changed_when_killed, c.images ? 0 : 2) << what;
    }
}

}  // namespace

namespace {

// What undo is given wrong is refused before anything runs: status 2; a
// check run's log has nothing to take back.
TEST(UndoRuns, AWrongUseIsRefusedAndACheckHasNothingToTakeBack)
{
    test_pc pc;
    flow_pc f = make_flow_pc(pc.root, 'C', false);
    std::map<std::string, std::string> before = exact_state(f.drives);
    headless_options o;
    o.start_dir = pc.root.string();
    o.args = {"--undo", (pc.root / "none.log").string()};
    headless_result missing = run_headless(pc.root / "run", o);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("none.log cannot be read"), std::string::npos) << missing.err;
    write_host_file(pc.root / "answers.txt", f.answers);
    o.args = {"--undo", (pc.root / "install.log").string(), "--answers", (pc.root / "answers.txt").string()};
    headless_result both = run_headless(pc.root / "run", o);
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--undo goes with --check alone"), std::string::npos) << both.err;

    headless_options run = f.options;
    run.args = {"--answers", (pc.root / "answers.txt").string(), "--check", "--log", (pc.root / "check.log").string()};
    ASSERT_EQ(run_headless(pc.root / "run", run).status, 0);
    headless_result r = undo(pc, pc.root / "check.log");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("was a check, which changed nothing"), std::string::npos) << r.out;
    EXPECT_EQ(exact_state(f.drives), before);
}

}  // namespace
