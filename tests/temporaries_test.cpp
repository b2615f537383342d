// Files written whole through hidden temporaries: what DOS sees while one is
// written, its removal by an ending signal (in this process, and on the real
// terminal in the middle of each flow's long copy), and the clean-up at the
// next start of what a killed run left.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "distribution.h"
#include "fault_sweep.h"
#include "pc/dos_services.h"
#include "scenario.h"
#include "terminal_session.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";
const std::string temporary_prefix = ".install-tmp.";

// Every temporary below a folder, as paths relative to it.
std::vector<std::string> temporaries_below(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().rfind(temporary_prefix, 0) == 0)
            found.push_back(fs::relative(e.path(), folder).string());
    return found;
}

// The files with no name yet that a process has open for writing in a
// folder, by what /proc shows of their descriptors ("FOLDER/#12 (deleted)"),
// those that hold more than at_least bytes already.
std::vector<std::string> unnamed_files_written(pid_t pid, const fs::path& folder, std::uintmax_t at_least = 0)
{
    std::vector<std::string> found;
    std::error_code ec;
    const std::string unnamed = fs::canonical(folder, ec).string() + "/#";
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        std::string to = fs::read_symlink(e.path(), link_ec).string();
        if (!link_ec && to.starts_with(unnamed) && to.ends_with(" (deleted)") && fs::file_size(e.path(), link_ec) > at_least &&
            !link_ec)
            found.push_back(to);
    }
    return found;
}

std::string sample(std::size_t size, int seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 29 + static_cast<std::size_t>(seed)) & 0xFF);
    return s;
}

// -------------------------------------------------------------------
// In this process
// -------------------------------------------------------------------

// What an action in the middle of a copy saw.
struct seen_midway {
    std::set<std::string> host;
    std::vector<dos::dir_entry> listed;
    bool target_exists = true;
};

test_pc* midway_pc = nullptr;
seen_midway midway;

void look_midway()
{
    midway.host = host_names(midway_pc->drive('B'));
    midway.listed = dos::list_directory("B:*.*");
    midway.target_exists = dos::file_exists("B:BIG.DAT");
}

const char* form_of_temporaries(bool named)
{
    return named ? "named temporaries" : "temporaries without a name";
}

// Boots pc (with every temporary named, when asked) and copies A:BIG.DAT to
// B:BIG.DAT, with action run before the 6th host file operation: open,
// create, then read and write by turns, so the third read.
dos::copy_result copy_big_file_with_action_midway(test_pc& pc, bool named, void (*action)())
{
    pc.boot();
    if (named)
        dos::name_every_temporary();
    midway_pc = &pc;
    dos::at_file_operation(6, action);
    dos::copy_result r = dos::copy_file("A:BIG.DAT", "B:BIG.DAT", 2048);
    dos::at_file_operation(0, nullptr);
    return r;
}

// The copy has no name, or one of its own where the file system cannot do
// without: no DOS listing, file test or COPY *.* sees it, and the target's
// name appears only with the whole file.
TEST(Temporaries, ACopyInTheWritingIsHiddenAndTheTargetAppearsWhole)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(form_of_temporaries(named));
        test_pc pc;
        const std::string body = sample(10000, 1);
        pc.put('A', "BIG.DAT", body);
        pc.put('B', "OTHER.DAT", "other");
        dos::copy_result r = copy_big_file_with_action_midway(pc, named, look_midway);
        ASSERT_EQ(r.failed_at, dos::copy_step::done);
        EXPECT_EQ(midway.host.count("OTHER.DAT"), 1u);
        if (named) {
            ASSERT_EQ(midway.host.size(), 2u);
            EXPECT_EQ(midway.host.begin()->rfind(temporary_prefix, 0), 0u) << *midway.host.begin();
            EXPECT_NE(midway.host.begin()->find("BIG.DAT"), std::string::npos) << "says what it is for";
        } else {
            EXPECT_EQ(midway.host.size(), 1u);
        }
        ASSERT_EQ(midway.listed.size(), 1u);
        EXPECT_EQ(midway.listed[0].name, "OTHER.DAT");
        EXPECT_FALSE(midway.target_exists);
        EXPECT_EQ(host_names(pc.drive('B')), (std::set<std::string>{"BIG.DAT", "OTHER.DAT"}));
        EXPECT_TRUE(pc.get('B', "BIG.DAT") == body);
    }
}

void take_the_name_midway()
{
    write_host_file(midway_pc->path('B', "BIG.DAT"), "made by the host meanwhile");
}

// The host makes a file of the target's name while the copy is written: the
// copy replaces it, as COPY replaces a file that was there first, and no
// temporary is left.
TEST(Temporaries, ANameTakenDuringTheCopyIsReplacedByIt)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(form_of_temporaries(named));
        test_pc pc;
        const std::string body = sample(10000, 6);
        pc.put('A', "BIG.DAT", body);
        pc.drive('B');
        dos::copy_result r = copy_big_file_with_action_midway(pc, named, take_the_name_midway);
        EXPECT_EQ(r.failed_at, dos::copy_step::done);
        EXPECT_EQ(host_names(pc.drive('B')), std::set<std::string>{"BIG.DAT"});
        EXPECT_TRUE(pc.get('B', "BIG.DAT") == body);
    }
}

void remove_midway()
{
    midway.host = host_names(midway_pc->drive('B'));
    dos::remove_temporaries_now();
}

// What an ending signal's handler calls: the temporary goes at once, and
// the copy can no longer take the target's place, which stays as it was.
TEST(Temporaries, RemoveTemporariesNowTakesTheOneBeingWritten)
{
    test_pc pc;
    pc.put('A', "BIG.DAT", sample(10000, 2));
    pc.put('B', "BIG.DAT", "the old file");
    // A replacement is written under a name, whatever the file system can.
    dos::copy_result r = copy_big_file_with_action_midway(pc, false, remove_midway);
    EXPECT_EQ(midway.host.size(), 2u) << "the temporary was there";
    EXPECT_EQ(r.failed_at, dos::copy_step::rename);
    EXPECT_EQ(host_names(pc.drive('B')), std::set<std::string>{"BIG.DAT"});
    EXPECT_EQ(pc.get('B', "BIG.DAT"), "the old file");
    // Nothing is kept after it: the next call removes nothing else.
    dos::remove_temporaries_now();
    EXPECT_EQ(pc.get('B', "BIG.DAT"), "the old file");
}

// At start, the temporaries a killed run left go: on every drive and every
// diskette of a drive's list, in the root, the directories right below it
// and the current directory. What is not exactly such a name, not a plain
// file, or still held by a running installer, stays.
TEST(Temporaries, TheNextStartRemovesWhatAKilledRunLeftAndNothingElse)
{
    test_pc pc;
    const std::string left = ".install-tmp.4242.7.PRD.EXE";
    pc.put('A', left, "cut");
    pc.put('A', "DEEP/DOWN/.install-tmp.4242.8.NULL", "cut");
    pc.put('C', "PRD/" + left, "cut");
    pc.put('C', ".install-tmp.1.2.CONFIG.SYS", "cut");
    fs::path second = pc.root / "SECOND";
    fs::create_directories(second);
    write_host_file(second / ".install-tmp.99.1.DRVCFG.MEM", "cut");
    setenv("DOS_DRIVE_B", (pc.drive('B').string() + ":" + second.string()).c_str(), 1);
    // Not ours, or not to be touched.
    const std::vector<std::string> kept = {".install-tmp.x.1.NAME", ".install-tmp.1.2.", ".install-tmp-1-2-NAME",
                                           "CONFIG.$$$", ".install-tmp.5.5.HELD"};
    for (const std::string& name : kept)
        pc.put('C', name, "keep");
    fs::create_directories(pc.path('C', ".install-tmp.6.6.DIR"));
    pc.put('C', "A/B/.install-tmp.3.3.TOO.DEEP", "keep");
    int held = open(pc.path('C', ".install-tmp.5.5.HELD").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    pc.boot(pc.path('A', "DEEP/DOWN"));
    close(held);

    EXPECT_EQ(temporaries_below(pc.drive('A')), std::vector<std::string>{});
    EXPECT_EQ(temporaries_below(pc.drive('B')), std::vector<std::string>{});
    EXPECT_EQ(temporaries_below(second), std::vector<std::string>{});
    EXPECT_EQ(installer_temporaries(pc.path('C', "PRD")), std::set<std::string>{});
    for (const std::string& name : kept)
        EXPECT_EQ(pc.get('C', name), "keep") << name;
    EXPECT_TRUE(fs::is_directory(pc.path('C', ".install-tmp.6.6.DIR")));
    EXPECT_EQ(pc.get('C', "A/B/.install-tmp.3.3.TOO.DEEP"), "keep");
    EXPECT_FALSE(pc.has('C', ".install-tmp.1.2.CONFIG.SYS"));
}

// -------------------------------------------------------------------
// A run killed at any file operation, then the next start
// -------------------------------------------------------------------

// The data disk with three files of the set on A: (the others are missing,
// which costs one operation each), killed just before each host file
// operation in turn: on B: each file is whole or not there. A new file is
// written with no name, so nothing of it is left; where every temporary is
// named, one may be left, and the next start removes it.
TEST(KilledRun, EveryFileIsWholeOrNoneAndTheNextStartClearsTheTemporaries)
{
    test_pc pc;
    const std::map<std::string, std::string> files = {
        {"COMPANY.DBF", sample(5000, 3)}, {"NUM.MEM", sample(40, 4)}, {"LBL3.LBL", sample(3000, 5)}};
    for (const auto& [name, body] : files)
        pc.put('A', name, body);
    pc.put('A', "PRD.EXE", "the Postrider Disk's program");
    pc.drive('B');
    for (bool named : {false, true}) {
        SCOPED_TRACE(form_of_temporaries(named));
        for (const std::string& name : host_names(pc.drive('B')))
            fs::remove(pc.path('B', name));
        scenario_options clean_run;
        clean_run.named_temporaries = named;
        scenario_result clean = run_scenario(pc, "C<F1>", clean_run);
        ASSERT_EQ(clean.status, 1);  // the missing 29 are named
        const std::string drvcfg = pc.get('B', "DRVCFG.MEM");
        ASSERT_EQ(drvcfg.size(), 157u);
        int first = clean.at_key.back().file_operations + 1;
        int last = clean.final_screen.file_operations;
        ASSERT_GT(last - first, 30);
        int runs_that_left_one = 0;
        fault_sweep sweep;
        sweep.what = "killed before operation";
        sweep.first = first;
        sweep.last = last;
        sweep_faults(sweep, [&](int n) {
            for (const std::string& name : host_names(pc.drive('B')))
                fs::remove(pc.path('B', name));
            scenario_options o = clean_run;
            o.kill_at_operation = n;
            scenario_result r = run_scenario(pc, "C<F1>", o);
            EXPECT_TRUE(r.killed);
            for (const std::string& name : host_names(pc.drive('B'))) {
                if (name.rfind(temporary_prefix, 0) == 0)
                    continue;
                const std::string& whole = name == "DRVCFG.MEM" ? drvcfg : files.at(name);
                EXPECT_TRUE(pc.get('B', name) == whole) << name << " is cut";
            }
            std::set<std::string> before = host_names(pc.drive('B'));
            runs_that_left_one += !installer_temporaries(pc.drive('B')).empty();
            scenario_result next = run_scenario(pc, "<Esc>");
            EXPECT_EQ(next.status, 0);
            EXPECT_EQ(installer_temporaries(pc.drive('B')), std::set<std::string>{});
            for (const std::string& name : before) {
                if (name.rfind(temporary_prefix, 0) != 0) {
                    EXPECT_TRUE(pc.has('B', name)) << name << " went with the clean-up";
                }
            }
            return fault_happened(r, o);
        });
        if (named) {
            // A kill between the writes and the rename leaves a whole temporary.
            EXPECT_GE(runs_that_left_one, 4);
        } else {
            EXPECT_EQ(runs_that_left_one, 0);
        }
    }
}

// CONFIG.SYS and its backup, killed at each operation of their part of the
// hard-drive flow: CONFIG.SYS is the old file or the whole new one, the
// backup whole or not there, and the next start leaves no temporary.
TEST(KilledRun, ConfigSysIsTheOldFileOrTheWholeNewOne)
{
    test_pc pc;
    put_distribution(pc);
    const std::string old_config = "DEVICE=HIMEM.SYS" + crlf + "FILES=30" + crlf + "BUFFERS=10" + crlf;
    const std::string new_config = "DEVICE=HIMEM.SYS" + crlf + "FILES=30" + crlf + "BUFFERS=15" + crlf;
    pc.put('D', "CONFIG.SYS", old_config);
    pc.drive('C');
    const std::string keys = "Acdy" "DOS<Enter><Enter>y";
    scenario_result clean = run_scenario(pc, keys);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(pc.get('D', "CONFIG.SYS"), new_config);
    ASSERT_GE(clean.at_key.size(), 5u);
    // After the copy into C:\PRD comes the part on D:; the DOS question
    // waits after its last operation, the next one is drvcfg.mem's.
    int last = clean.at_key[4].file_operations;
    int seen_new = 0, seen_old = 0;
    fault_sweep sweep;
    sweep.what = "killed before operation";
    sweep.first = last - 40;
    sweep.last = last + 1;
    sweep_faults(sweep, [&](int n) {
        fs::remove_all(pc.path('C', "PRD"));
        pc.put('D', "CONFIG.SYS", old_config);
        fs::remove(pc.path('D', "CONFIG.OLD"));
        scenario_options o;
        o.kill_at_operation = n;
        scenario_result r = run_scenario(pc, keys, o);
        std::string config = pc.get('D', "CONFIG.SYS");
        EXPECT_TRUE(config == old_config || config == new_config) << config;
        seen_new += config == new_config;
        seen_old += config == old_config;
        if (pc.has('D', "CONFIG.OLD")) {
            EXPECT_EQ(pc.get('D', "CONFIG.OLD"), old_config);
        }
        run_scenario(pc, "<Esc>");
        EXPECT_EQ(installer_temporaries(pc.drive('D')), std::set<std::string>{});
        return fault_happened(r, o);
    });
    EXPECT_GT(seen_new, 0);
    EXPECT_GT(seen_old, 0);
}

// -------------------------------------------------------------------
// Ending signals in the middle of a long copy, on the real terminal
// -------------------------------------------------------------------

// Sparse: it takes no room; large enough that its copy is still under way
// when the test stops the program, on a busy machine too.
constexpr std::uintmax_t large = std::uintmax_t{8} << 30;

enum class flow { hard_drive, two_floppies, data_disk };

struct interrupted_copy {
    const char* name;
    flow which;
    int signal;
};

void PrintTo(const interrupted_copy& c, std::ostream* os)
{
    *os << c.name;
}

class SignalInTheCopy : public terminal_fixture, public testing::WithParamInterface<interrupted_copy> {
protected:
    std::map<std::string, std::string> diskette;
    fs::path dist, boot, target;
    std::string large_name;

    // A key, sent once the text is on the screen (at once when empty).
    struct step {
        std::string after;
        std::string key;
    };

    // The PC for the flow, and the keys that take it to its long copy.
    session_options lay_out(std::vector<step>& keys)
    {
        dist = folder("DIST");
        diskette = put_distribution(pc, 'X');
        for (const auto& [name, body] : diskette)
            write_host_file(dist / name, body);
        session_options o;
        o.start_dir = dist.string();
        switch (GetParam().which) {
        case flow::hard_drive:
            large_name = "PRD.EXE";
            o.env = {{"DOS_DRIVE_A", dist.string()}, {"DOS_DRIVE_C", folder("C")}};
            write_host_file(fs::path(folder("C")) / "CONFIG.SYS", "FILES=30" + crlf + "BUFFERS=20" + crlf);
            target = fs::path(folder("C")) / "PRD";
            keys = {{"", "A"},
                    {"Hard drive to install on?", "c"},
                    {"Drive containing boot record?", "c"},
                    {"Is this data correct? (y/n)", "y"}};
            break;
        case flow::two_floppies:
            large_name = "PRD.EXE";
            boot = folder("BOOT");
            write_host_file(boot / "COMMAND.COM", "COMMAND.COM" + crlf);
            write_host_file(boot / "CONFIG.SYS", "FILES=30" + crlf + "BUFFERS=20" + crlf);
            o.env = {{"DOS_DRIVE_A", boot.string() + ":" + dist.string()},
                     {"DOS_DRIVE_B", folder("BLANK1") + ":" + folder("BLANK2")}};
            o.start_dir = boot.string();
            target = folder("BLANK1");
            keys = {{"", "B"},
                    {" Insert Disk Used To Boot Computer in A:", "x"},
                    {" Remove Boot Disk From Drive A:", "C-F3"},
                    {"", "x"}};
            break;
        case flow::data_disk:
            large_name = "COMPANY.DBF";
            o.env = {{"DOS_DRIVE_A", dist.string()}, {"DOS_DRIVE_B", folder("B")}};
            target = folder("B");
            keys = {{"", "C"}, {" Insert Formatted Diskette in Drive B:", "x"}};
            break;
        }
        fs::resize_file(dist / large_name, large);
        return o;
    }
};

INSTANTIATE_TEST_SUITE_P(
    Terminal, SignalInTheCopy,
    testing::Values(interrupted_copy{"HardDriveCtrlC", flow::hard_drive, SIGINT},
                    interrupted_copy{"HardDriveQuit", flow::hard_drive, SIGQUIT},
                    interrupted_copy{"TwoFloppiesTerm", flow::two_floppies, SIGTERM},
                    interrupted_copy{"TwoFloppiesHangUp", flow::two_floppies, SIGHUP},
                    interrupted_copy{"DataDiskHangUp", flow::data_disk, SIGHUP},
                    interrupted_copy{"DataDiskCtrlC", flow::data_disk, SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

// The program is stopped while the large file is being written, the signal
// sent, and the program let go: it ends by the signal, and leaves neither a
// cut file nor a temporary; every file that did arrive is whole.
TEST_P(SignalInTheCopy, LeavesNoCutFileAndNoTemporary)
{
    std::vector<step> keys;
    session_options o = lay_out(keys);
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    pid_t pid = run.program_pid();
    for (const step& k : keys) {
        if (!k.after.empty()) {
            ASSERT_TRUE(run.wait_for_text(k.after)) << screen();
        }
        run.keys({k.key});
    }
    const pid_t installer = pid;
    const fs::path into = target;
    const std::string writing = "." + large_name;
    // The large file in the writing: a hidden name of its own, or no name at
    // all, which only the program's open descriptors show.
    auto being_written = [&] {
        if (!fs::exists(into))
            return false;
        for (const std::string& t : installer_temporaries(into))
            if (t.ends_with(writing))
                return true;
        // More than any small file holds: a small one caught in its writing
        // would be done before the stop.
        return !unnamed_files_written(installer, into, std::uintmax_t{1} << 20).empty();
    };
    ASSERT_TRUE(run.wait_until(being_written)) << screen();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    EXPECT_TRUE(being_written()) << "the copy ended before it was stopped";
    EXPECT_FALSE(fs::exists(target / large_name)) << "a cut file under its own name";

    if (GetParam().signal == SIGINT)
        run.keys({"C-c"});
    else
        ASSERT_EQ(kill(pid, GetParam().signal), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_EQ(run.wait_for_status(), 128 + GetParam().signal) << screen();

    EXPECT_EQ(installer_temporaries(target), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(target / large_name));
    for (const std::string& name : host_names(target)) {
        auto it = diskette.find(name);
        if (it != diskette.end()) {
            EXPECT_TRUE(read_host_file(target / name) == it->second) << name << " is cut";
        }
    }
    if (!boot.empty()) {
        EXPECT_EQ(installer_temporaries(boot), std::set<std::string>{});
    }
}

}  // namespace
