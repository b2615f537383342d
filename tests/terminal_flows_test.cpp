// The three installations run through to their end on a real terminal
// (tmux), key by key as a user types them: what lands on the drives, and
// what the terminal shows when the program has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "distribution.h"
#include "terminal_session.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";

// The names of the regular files in a folder.
std::vector<std::string> files_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The rows above the shell's "[status N]" line hold the closing message and
// below it the account of what was changed, in the terminal's own colours;
// nothing of the blue screen is left.
void expect_closing_message(const terminal_session& run, std::vector<std::string> lines,
                            const std::vector<std::string>& account)
{
    lines.insert(lines.end(), account.begin(), account.end());
    std::vector<std::string> rows = run.rows();
    ASSERT_GT(rows.size(), lines.size()) << testing::PrintToString(rows);
    for (std::size_t r = 0; r < lines.size(); ++r)
        EXPECT_EQ(rows[r], lines[r]) << "row " << r + 1;
    EXPECT_EQ(rows[lines.size()], "[status 0]");
    for (std::size_t r = lines.size() + 1; r < rows.size(); ++r)
        EXPECT_EQ(rows[r].find_first_not_of(' '), std::string::npos) << "row " << r + 1;
    expect_default_colours(run.cells());
}

std::string host(const fs::path& p)
{
    return fs::canonical(p).string();
}

void expect_data_files(const fs::path& disk, std::map<std::string, std::string>& diskette)
{
    for (const char* name : sample_data_files)
        EXPECT_EQ(read_host_file(disk / name), diskette[name]) << name;
    EXPECT_EQ(read_host_file(disk / "DRVCFG.MEM").size(), 157u);
}

class TerminalFlows : public terminal_fixture {};

TEST_F(TerminalFlows, DataDiskCopiesTheDataFilesToB)
{
    std::map<std::string, std::string> diskette = put_distribution(pc);
    session_options o;
    o.env = {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_B", pc.drive('B').string()}};
    o.start_dir = pc.drive('A').string();
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    run.keys({"C"});
    ASSERT_TRUE(run.wait_for_text(7, 7, " Insert Formatted Diskette in Drive B: ")) << screen();
    run.keys({"x"});
    EXPECT_EQ(run.wait_for_status(), 0) << screen();

    expect_data_files(pc.drive('B'), diskette);
    EXPECT_EQ(files_in(pc.drive('B')).size(), 33u);
    expect_closing_message(run, {"Copy Complete"},
                           {"What the installer changed:", "  B:\\, the Data Disk: 33 new files, DRVCFG.MEM among them",
                            "    " + host(pc.drive('B'))});
}

TEST_F(TerminalFlows, HardDriveInstallsIntoPrdAndAsksForAReboot)
{
    std::map<std::string, std::string> diskette = put_distribution(pc);
    const std::string low_buffers = "FILES=30" + crlf + "BUFFERS=10" + crlf;
    pc.put('C', "CONFIG.SYS", low_buffers);
    session_options o;
    o.env = {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_C", pc.drive('C').string()}};
    o.start_dir = pc.drive('A').string();
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    ASSERT_NO_FATAL_FAILURE(choose_hard_drive_on_c());
    ASSERT_TRUE(run.wait_for_text(1, 5, "In which directory are your DOS files? ")) << screen();
    run.literal("DOS");
    ASSERT_TRUE(run.wait_for_text(40, 5, "C:\\DOS")) << screen();
    run.keys({"Enter"});
    ASSERT_TRUE(run.wait_for_text(1, 7, "Directory of your WordPerfect files? ENTER if not used. ")) << screen();
    run.keys({"Enter"});
    ASSERT_TRUE(run.wait_for_text(1, 9, "Is your data correct?(y/n) ")) << screen();
    run.keys({"y"});
    EXPECT_EQ(run.wait_for_status(), 0) << screen();

    for (const auto& [name, body] : diskette)
        EXPECT_EQ(pc.get('C', "PRD/" + name), body) << name;
    std::string config = pc.get('C', "PRD/DRVCFG.MEM");
    EXPECT_EQ(config.size(), 165u);
    EXPECT_NE(config.find("C:\\DOS"), std::string::npos);
    EXPECT_NE(config.find("C:\\PRD"), std::string::npos);
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), low_buffers);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "FILES=30" + crlf + "BUFFERS=15" + crlf);
    const std::string c = host(pc.drive('C'));
    expect_closing_message(run,
                           {"Installation Complete.  Reboot system before running program.",
                            "TO USE (after rebooting) -- Change To Program Directory", std::string(28, ' ') + "Type PRD",
                             "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD"},
                           {"What the installer changed:",
                            "  C:\\PRD, the program directory: made, with 35 new files, DRVCFG.MEM among them",
                            "    " + c + "/PRD", "  C:\\CONFIG.SYS: rewritten; the old one is C:\\CONFIG.OLD",
                            "    " + c + "/CONFIG.SYS", "    " + c + "/CONFIG.OLD (the old one)"});
    EXPECT_EQ(run.text_at(29, 3, 8), "Type PRD");
}

// A CONFIG.SYS far larger than the memory the program may have: it ends
// with a word and status 1, and the terminal is given back as it was.
TEST_F(TerminalFlows, RunningOutOfMemoryEndsWithTheTerminalRestored)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    put_distribution(pc);
    pc.put('C', "CONFIG.SYS", "");
    fs::resize_file(pc.path('C', "CONFIG.SYS"), 1ull << 30);  // a hole: no disk space taken
    session_options o;
    o.env = {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_C", pc.drive('C').string()}};
    o.start_dir = pc.drive('A').string();
    o.memory_limit_kib = 256 * 1024;
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    ASSERT_NO_FATAL_FAILURE(choose_hard_drive_on_c());
    EXPECT_EQ(run.wait_for_status(), 1) << screen();
    EXPECT_TRUE(run.shows("install: not enough memory to go on.")) << screen();
    EXPECT_TRUE(run.shows("[status 1]")) << screen();
    std::string modes = run.modes_after();
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    EXPECT_EQ(fs::file_size(pc.path('C', "CONFIG.SYS")), 1ull << 30);
    EXPECT_FALSE(pc.has('C', "CONFIG.OLD"));
}

// A two-floppy PC at the second diskette screen: CONFIG.SYS of the boot
// diskette rewritten, COMMAND.COM on the Program Disk, and nothing else on
// the boot diskette.
class TerminalFlowsCut : public terminal_fixture {
protected:
    fs::path boot, blank;

    void start_at_second_screen()
    {
        put_distribution(pc, 'X');
        boot = pc.root / "BOOT";
        blank = pc.root / "BLANK";
        fs::create_directories(boot);
        fs::create_directories(blank);
        write_host_file(boot / "COMMAND.COM", "COMMAND.COM" + crlf);
        write_host_file(boot / "CONFIG.SYS", "FILES=10" + crlf);
        session_options o;
        o.env = {{"DOS_DRIVE_A", boot.string() + ":" + pc.drive('X').string()}, {"DOS_DRIVE_B", blank.string()}};
        o.start_dir = boot.string();
        ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
        run.keys({"B"});
        ASSERT_TRUE(run.wait_for_text(5, 7, " Insert Disk Used To Boot Computer in A: ")) << screen();
        run.keys({"x"});
        ASSERT_TRUE(run.wait_for_text(5, 7, " Remove Boot Disk From Drive A: ")) << screen();
        ASSERT_EQ(read_host_file(boot / "CONFIG.OLD"), "FILES=10" + crlf);
    }

    std::vector<std::string> account() const
    {
        const std::string b = host(boot);
        return {"What the installer changed:",
                "  A:\\CONFIG.SYS: rewritten; the old one is A:\\CONFIG.OLD",
                "    " + b + "/CONFIG.SYS",
                "    " + b + "/CONFIG.OLD (the old one)",
                "  B:\\, the Program Disk: 1 new file",
                "    " + host(blank)};
    }
};

// Esc once something was changed: the cleared screen, then the account
// from its first row, and the shell after it in its own colours.
TEST_F(TerminalFlowsCut, EscAfterACONFIGSYSRewriteTellsWhatWasChanged)
{
    ASSERT_NO_FATAL_FAILURE(start_at_second_screen());
    EXPECT_EQ(leave_with_esc(), 0);
    expect_closing_message(run, {}, account());
}

// SIGTERM: the screen's text without its colours, the line that says so,
// the account, and the shell's own words after them, all in the terminal's
// colours.
TEST_F(TerminalFlowsCut, SigtermTellsTheInterruptionAndWhatWasChanged)
{
    ASSERT_NO_FATAL_FAILURE(start_at_second_screen());
    ASSERT_EQ(kill(run.program_pid(), SIGTERM), 0);
    EXPECT_EQ(run.wait_for_status(), 128 + SIGTERM);
    std::vector<std::string> rows = run.rows();
    std::vector<std::string> expected = account();
    expected.insert(expected.begin(), "The installation was interrupted by SIGTERM.");
    ASSERT_GT(rows.size(), 11 + expected.size()) << screen();
    EXPECT_EQ(rows[6], "     Remove Boot Disk From Drive A:");
    EXPECT_EQ(rows[10], "     Press Escape to cancel. Any other key to start.");
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rows[11 + i], expected[i]) << "row " << 12 + i;
    std::size_t prompt_row = 11 + expected.size();
    EXPECT_NE(rows[prompt_row], "");
    const shown_screen shown = run.cells();
    ASSERT_GT(shown.size(), prompt_row);
    for (const shown_cell& c : shown[prompt_row])
        EXPECT_TRUE(default_colours(c)) << "the shell's row";
    expect_default_colours(shown);
}

// The status line: which diskette each drive of several holds, and the keys.
std::string diskette_line(int a, const std::string& a_label, int b, const std::string& b_label)
{
    return "A: " + std::to_string(a) + " of 2 " + a_label + "  B: " + std::to_string(b) + " of 2 " + b_label +
           "  (F3 or Ctrl-F3 A:, F4 or Ctrl-F4 B:)";
}

struct swap_run {
    const char* name;
    int height;
    const char* swap_a;
    const char* swap_b;
    int status_row;  // where the status line stands
};

void PrintTo(const swap_run& s, std::ostream* os)
{
    *os << s.name;
}

// The status line takes the row below the emulated screen where there is
// one, else the lowest blank row the terminal shows of it: row 25 of 25,
// row 24 when 24 rows follow a cursor higher up.
class TwoFloppiesOnTheTerminal : public terminal_fixture, public testing::WithParamInterface<swap_run> {};

INSTANTIATE_TEST_SUITE_P(TerminalFlows, TwoFloppiesOnTheTerminal,
                         testing::Values(swap_run{"CtrlKeysOn80x26", 26, "C-F3", "C-F4", 26},
                                         swap_run{"PlainKeysOn80x25", 25, "F3", "F4", 25},
                                         swap_run{"PlainKeysOn80x24", 24, "F3", "F4", 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// The walk-through of the README, on a PC laid out as its demo PC: the
// distribution diskette in A: at start, the boot diskette second, two blank
// diskettes in B:. Each change is told on the status row, which then tells
// the diskettes again.
TEST_P(TwoFloppiesOnTheTerminal, RunWithTheSwapKeysTellingEachChange)
{
    const swap_run& p = GetParam();
    fs::path dist = pc.root / "DIST", boot = pc.root / "BOOT";
    fs::path blank1 = pc.root / "BLANK1", blank2 = pc.root / "BLANK2";
    for (const fs::path& f : {dist, boot, blank1, blank2})
        fs::create_directories(f);
    std::map<std::string, std::string> diskette = put_distribution(pc, 'X');
    for (const auto& [name, body] : diskette)
        write_host_file(dist / name, body);
    const std::string command_com = "COMMAND.COM of the boot diskette" + crlf;
    const std::string low_files = "FILES=10" + crlf + "BUFFERS=20" + crlf;
    write_host_file(boot / "COMMAND.COM", command_com);
    write_host_file(boot / "CONFIG.SYS", low_files);

    session_options o;
    o.height = p.height;
    o.env = {{"DOS_DRIVE_A", dist.string() + ":" + boot.string()},
             {"DOS_DRIVE_B", blank1.string() + ":" + blank2.string()}};
    o.start_dir = dist.string();
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    const int row = p.status_row;
    ASSERT_TRUE(run.wait_for_text(1, row, diskette_line(1, "DIST", 1, "BLANK1"))) << screen();
    // Over a blank row of the screen the line stands out from it.
    EXPECT_FALSE(white_on_blue(run.cells().at(row - 1).at(0)));

    // 1. B, Two floppy system.
    run.keys({"B"});
    ASSERT_TRUE(run.wait_for_text(5, 7, " Insert Disk Used To Boot Computer in A: ")) << screen();
    ASSERT_TRUE(run.wait_for_text(5, 9, " Insert Formatted Diskette in Drive B: ")) << screen();

    // 2. The boot diskette in A:, told at once, then the status again; any key.
    run.keys({p.swap_a});
    ASSERT_TRUE(run.wait_for_text(1, row, "A: now holds BOOT, 2 of 2 ")) << screen();
    ASSERT_TRUE(run.wait_for_text(1, row, diskette_line(2, "BOOT", 1, "BLANK1"))) << screen();
    EXPECT_TRUE(run.wait_for_text(5, 7, " Insert Disk Used To Boot Computer in A: ")) << "the screen under it";
    run.keys({"x"});

    // 3. The distribution diskette is back; any key.
    ASSERT_TRUE(run.wait_for_text(5, 7, " Remove Boot Disk From Drive A: ")) << screen();
    ASSERT_TRUE(run.wait_for_text(5, 9, " Insert Postrider Disk into Drive A: Leave the same Disk in B: "))
        << screen();
    EXPECT_EQ(run.text_at(1, 23, 80), std::string(80, ' ')) << "an error line";
    run.keys({p.swap_a});
    ASSERT_TRUE(run.wait_for_text(1, row, "A: now holds DIST, 1 of 2 ")) << screen();
    run.keys({"x"});

    // 4. The second blank diskette in B:; any key.
    ASSERT_TRUE(run.wait_for_text(5, 7, " Remove Disk From Drive B: Label this Disk as your Program Disk "))
        << screen();
    ASSERT_TRUE(run.wait_for_text(5, 9, " Insert Another Formatted Disk in Drive B: ")) << screen();
    EXPECT_EQ(run.text_at(1, 23, 80), std::string(80, ' ')) << "an error line";
    run.keys({p.swap_b});
    ASSERT_TRUE(run.wait_for_text(1, row, "B: now holds BLANK2, 2 of 2 ")) << screen();
    run.keys({"x"});

    // 5. Any key shows the closing message.
    ASSERT_TRUE(run.wait_for_text(5, 7, " Remove Disk from Drive B: Label this disk as your Data Disk."))
        << screen();
    ASSERT_TRUE(run.wait_for_text(5, 9, " Press Any Key to Continue. ")) << screen();
    ASSERT_TRUE(run.wait_for_text(1, row, diskette_line(1, "DIST", 2, "BLANK2"))) << screen();
    run.keys({"x"});
    EXPECT_EQ(run.wait_for_status(), 0) << screen();

    EXPECT_EQ(read_host_file(blank1 / "COMMAND.COM"), command_com);
    EXPECT_EQ(read_host_file(blank1 / "PRD.EXE"), diskette["PRD.EXE"]);
    EXPECT_EQ(read_host_file(blank1 / "MANUAL.DOC"), diskette["MANUAL.DOC"]);
    EXPECT_EQ(read_host_file(blank1 / "DRVCFG.MEM").size(), 157u);
    EXPECT_EQ(files_in(blank1), (std::vector<std::string>{"COMMAND.COM", "DRVCFG.MEM", "MANUAL.DOC", "PRD.EXE"}));

    expect_data_files(blank2, diskette);
    EXPECT_EQ(files_in(blank2).size(), 33u);

    EXPECT_EQ(read_host_file(boot / "CONFIG.OLD"), low_files);
    EXPECT_EQ(read_host_file(boot / "CONFIG.SYS"), "FILES=20" + crlf + "BUFFERS=20" + crlf);

    expect_closing_message(run,
                           {"Installation Complete.  Reboot system before running program.",
                            "TO USE (after rebooting) -- Place Program Disk into drive A:",
                            std::string(28, ' ') + "Place Data Disk into drive B:", std::string(28, ' ') + "Type prd",
                             "A:\\CONFIG.SYS changed; old one kept as CONFIG.OLD"},
                           {"What the installer changed:", "  A:\\CONFIG.SYS: rewritten; the old one is A:\\CONFIG.OLD",
                            "    " + host(boot) + "/CONFIG.SYS", "    " + host(boot) + "/CONFIG.OLD (the old one)",
                            "  B:\\, the Program Disk: 4 new files, DRVCFG.MEM among them", "    " + host(blank1),
                            "  B:\\, the Data Disk: 33 new files, DRVCFG.MEM among them", "    " + host(blank2)});
}

}  // namespace
