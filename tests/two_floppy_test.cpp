// The two-floppy installation with diskettes changed between the screens:
// A: holds the boot diskette, then the distribution diskette; B: a blank
// diskette that becomes the Program Disk, then another for the Data Disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "distribution.h"
#include "fault_sweep.h"
#include "full_disk.h"
#include "mem_layout.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";
const std::string command_com = "COMMAND.COM of the boot diskette\r\n";
const std::string sufficient_config = "FILES=20" + crlf + "BUFFERS=15" + crlf;
const std::string low_config = "FILES=8" + crlf;
const std::string press_any = " Press Escape to cancel. Any other key to start. ";

class TwoFloppy : public ::testing::Test {
protected:
    test_pc pc;
    fs::path boot, dist, blank1, blank2;
    std::map<std::string, std::string> diskette;

    void SetUp() override
    {
        boot = pc.root / "BOOT";
        dist = pc.root / "DIST";
        blank1 = pc.root / "BLANK1";
        blank2 = pc.root / "BLANK2";
        for (const fs::path& p : {boot, dist, blank1, blank2})
            fs::create_directories(p);
        diskette = put_distribution(pc, 'X');
        for (const auto& [name, body] : diskette)
            write_host_file(dist / name, body);
        write_host_file(boot / "COMMAND.COM", command_com);
        write_host_file(boot / "CONFIG.SYS", sufficient_config);
        setenv("DOS_DRIVE_A", (boot.string() + ":" + dist.string()).c_str(), 1);
        setenv("DOS_DRIVE_B", (blank1.string() + ":" + blank2.string()).c_str(), 1);
    }
    scenario_result run(const std::string& keys)
    {
        scenario_options o;
        o.start_dir = boot.string();
        return run_scenario(pc, keys, o);
    }
};

// Menu B; boot disk in; swap A: to the distribution; swap B: to the second
// blank diskette; any key at the end.
const std::string full_run = "Bx<SwapA>x<SwapB>xx";

TEST_F(TwoFloppy, MakesProgramAndDataDisks)
{
    scenario_result r = run(full_run);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    EXPECT_EQ(read_host_file(blank1 / "COMMAND.COM"), command_com);
    EXPECT_EQ(read_host_file(blank1 / "PRD.EXE"), diskette["PRD.EXE"]);
    EXPECT_EQ(read_host_file(blank1 / "MANUAL.DOC"), diskette["MANUAL.DOC"]);
    EXPECT_EQ(read_host_file(blank1 / "DRVCFG.MEM"), floppy_layout_file());
    EXPECT_EQ(read_host_file(blank1 / "DRVCFG.MEM").size(), 157u);
    EXPECT_FALSE(fs::exists(blank1 / "NULL"));
    std::size_t on_program_disk = 0;
    for (auto& e : fs::directory_iterator(blank1))
        on_program_disk += e.is_regular_file();
    EXPECT_EQ(on_program_disk, 4u);

    for (const char* name : sample_data_files)
        EXPECT_EQ(read_host_file(blank2 / name), diskette[name]) << name;
    EXPECT_EQ(read_host_file(blank2 / "DRVCFG.MEM"), floppy_layout_file());
    EXPECT_FALSE(fs::exists(blank2 / "PRD.EXE"));

    // Nothing of the installation on the boot disk: COMMAND.COM's report went nowhere.
    EXPECT_EQ(host_names(boot), (std::set<std::string>{"COMMAND.COM", "CONFIG.SYS"}));
    EXPECT_EQ(read_host_file(boot / "CONFIG.SYS"), sufficient_config);
    EXPECT_FALSE(fs::exists(boot / "CONFIG.OLD"));
    EXPECT_EQ(r.comspec, "A:\\COMMAND.COM");
    EXPECT_EQ(r.current_drive, 'A');
    // COMSPEC names the copy on B: from the Program Disk's COMMAND.COM on.
    ASSERT_EQ(r.at_key.size(), 5u);
    EXPECT_EQ(r.at_key[1].comspec, "A:\\COMMAND.COM");
    for (std::size_t i : {2u, 3u, 4u})
        EXPECT_EQ(r.at_key[i].comspec, "B:\\COMMAND.COM") << i;

    const screen_capture& s = r.final_screen;
    EXPECT_EQ(s.line(1), "Installation Complete");
    EXPECT_EQ(s.line(2), "TO USE -- Place Program Disk into drive A:");
    EXPECT_EQ(s.line(3), "          Place Data Disk into drive B:");
    EXPECT_EQ(s.line(4), "          Type prd");
    EXPECT_EQ(s.text(11, 4, 8), "Type prd");
    EXPECT_TRUE(s.all_attr(7));
}

// F3 and F4, the PC's other pair, do what Ctrl-F3 and Ctrl-F4 do, and each
// change tells what is now in the drive.
TEST_F(TwoFloppy, ThePlainFunctionKeysChangeTheDiskettesToo)
{
    scenario_result r = run("Bx<F3>x<F4>xx");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    EXPECT_EQ(r.at_key.size(), 5u);
    EXPECT_EQ(read_host_file(blank1 / "PRD.EXE"), diskette["PRD.EXE"]);
    EXPECT_EQ(read_host_file(blank2 / "DRVCFG.MEM"), floppy_layout_file());
    EXPECT_EQ(r.diskette_changes, (std::vector<std::string>{"A: now holds DIST, 2 of 2", "B: now holds BLANK2, 2 of 2"}));
}

TEST_F(TwoFloppy, TheDisketteScreens)
{
    scenario_result r = run(full_run);
    ASSERT_EQ(r.at_key.size(), 5u);
    struct {
        std::size_t wait;
        const char* row7;
        const char* row9;
    } screens[] = {
        {1, " Insert Disk Used To Boot Computer in A: ", " Insert Formatted Diskette in Drive B: "},
        {2, " Remove Boot Disk From Drive A: ", " Insert Postrider Disk into Drive A: Leave the same Disk in B: "},
        {3, " Remove Disk From Drive B: Label this Disk as your Program Disk ",
         " Insert Another Formatted Disk in Drive B: "},
    };
    for (auto& t : screens) {
        const screen_capture& s = r.at_key[t.wait];
        EXPECT_EQ(s.text(5, 7, static_cast<int>(std::string(t.row7).size())), t.row7) << t.wait;
        EXPECT_EQ(s.text(5, 9, static_cast<int>(std::string(t.row9).size())), t.row9) << t.wait;
        EXPECT_EQ(s.text(5, 11, static_cast<int>(press_any.size())), press_any);
        EXPECT_EQ(s.cursor_column, 57);
        EXPECT_EQ(s.cursor_row, 11);
        EXPECT_TRUE(s.all_attr(31)) << t.wait;
    }
    // "config.sys ok" from the boot disk check stays until the next clear,
    // so screen 2 does not show it.
    EXPECT_EQ(r.at_key[2].line(1), "");
    const screen_capture& last = r.at_key[4];
    EXPECT_EQ(last.line(7), "     Remove Disk from Drive B: Label this disk as your Data Disk.");
    EXPECT_EQ(last.line(9), "     Press Any Key to Continue.");
    EXPECT_EQ(last.cursor_column, 7);
    EXPECT_EQ(last.cursor_row, 13);
    EXPECT_NE(r.standard_output.find("config.sys ok"), std::string::npos);
}

TEST_F(TwoFloppy, RebootSummaryWhenTheBootDisksConfigWasLow)
{
    write_host_file(boot / "CONFIG.SYS", low_config);
    scenario_result r = run(full_run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_host_file(boot / "CONFIG.OLD"), low_config);
    EXPECT_EQ(read_host_file(boot / "CONFIG.SYS"), "FILES=20" + crlf + "BUFFERS=15" + crlf);
    const screen_capture& s = r.final_screen;
    EXPECT_EQ(s.line(1), "Installation Complete.  Reboot system before running program.");
    EXPECT_EQ(s.line(2), "TO USE (after rebooting) -- Place Program Disk into drive A:");
    EXPECT_EQ(s.line(3), std::string(28, ' ') + "Place Data Disk into drive B:");
    EXPECT_EQ(s.line(4), std::string(28, ' ') + "Type prd");
    EXPECT_EQ(s.line(5), "A:\\CONFIG.SYS changed; old one kept as CONFIG.OLD");
    EXPECT_EQ(s.text(29, 4, 8), "Type prd");
}

TEST_F(TwoFloppy, EachScreenRefusesTheWrongDiskette)
{
    // A boot diskette without COMMAND.COM is refused. Then the boot disk left
    // in A: at screen 2, and the Program Disk left in B: at screen 3.
    scenario_options o;
    o.start_dir = boot.string();
    fs::remove(boot / "COMMAND.COM");
    std::string keys = "Bx";  // refused: no COMMAND.COM
    scenario_result first = run_scenario(pc, keys + "<Esc>", o);
    ASSERT_GE(first.at_key.size(), 3u);
    EXPECT_EQ(first.at_key[2].line(23), "     This is not the disk used to Start your Computer.");
    EXPECT_EQ(first.at_key[2].line(7), "     Insert Disk Used To Boot Computer in A:");
    EXPECT_EQ(first.at_key[2].beeps, 1);
    EXPECT_EQ(first.status, 0);
    EXPECT_FALSE(fs::exists(blank1 / "COMMAND.COM"));

    write_host_file(boot / "COMMAND.COM", command_com);
    // F1 counts as any key at a diskette screen.
    scenario_result r = run("Bx" "x<SwapA><F1>" "x<SwapB>y" "x");
    ASSERT_EQ(r.at_key.size(), 7u);
    EXPECT_EQ(r.at_key[3].line(23), "     The Disk in A: is not the Postrider Disk.");
    EXPECT_EQ(r.at_key[3].line(7), "     Remove Boot Disk From Drive A:");
    EXPECT_EQ(r.at_key[3].beeps, 1);
    EXPECT_EQ(r.at_key[5].line(23), "     You did not insert another Formatted Disk in B:");
    EXPECT_EQ(r.at_key[5].line(7), "     Remove Disk From Drive B: Label this Disk as your Program Disk");
    EXPECT_EQ(r.at_key[5].beeps, 2);
    EXPECT_EQ(r.at_key[6].line(23), "");  // cleared by the next key
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_host_file(blank2 / "DRVCFG.MEM"), floppy_layout_file());
}

TEST_F(TwoFloppy, EscAtEachScreenSetsComspecBackAndKeepsWhatWasWritten)
{
    struct {
        std::string keys;
        bool program_disk_started;
        const char* comspec_at_esc;
    } cases[] = {
        {"B<Esc>", false, "A:\\COMMAND.COM"},
        {"Bx<SwapA><Esc>", false, "B:\\COMMAND.COM"},
        {"Bx<SwapA>x<SwapB><Esc>", true, "B:\\COMMAND.COM"},
    };
    for (auto& t : cases) {
        for (const fs::path& p : {blank1, blank2}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        scenario_result r = run(t.keys);
        EXPECT_EQ(r.status, 0) << t.keys;
        EXPECT_EQ(r.comspec, "A:\\COMMAND.COM") << t.keys;
        EXPECT_EQ(r.at_key.back().comspec, t.comspec_at_esc) << t.keys;
        EXPECT_TRUE(r.final_screen.all_attr(7));
        EXPECT_EQ(fs::exists(blank1 / "PRD.EXE"), t.program_disk_started) << t.keys;
        EXPECT_FALSE(fs::exists(blank2 / "COMPANY.DBF"));
    }
}

TEST_F(TwoFloppy, EscAtPressAnyKeyGoesOn)
{
    scenario_result r = run("Bx<SwapA>x<SwapB>x<Esc>");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete");
}

TEST_F(TwoFloppy, AChangedFolderIsSeenAtTheNextTest)
{
    // One folder per drive whose content the user changes while the screen
    // waits: the boot disk's COMMAND.COM arrives after the first refusal.
    setenv("DOS_DRIVE_A", boot.string().c_str(), 1);
    setenv("DOS_DRIVE_B", blank1.string().c_str(), 1);
    fs::path aside = pc.root / "COMMAND.COM";
    fs::rename(boot / "COMMAND.COM", aside);
    scenario_result r = run("Bx<Move:" + aside.string() + "|" + (boot / "COMMAND.COM").string() + ">x<Esc>");
    ASSERT_EQ(r.at_key.size(), 4u);
    EXPECT_EQ(r.at_key[2].line(23), "     This is not the disk used to Start your Computer.");
    EXPECT_EQ(r.at_key[3].line(7), "     Remove Boot Disk From Drive A:");
    EXPECT_EQ(read_host_file(blank1 / "COMMAND.COM"), command_com);
}

// A drive B: that is not there is named at the first screen that asks for
// it, below where the screen's own error line would stand; nothing is
// copied, and nothing lands on the distribution diskette.
TEST_F(TwoFloppy, WithoutADriveBTheFirstScreenNamesItAndNothingIsCopied)
{
    setenv("DOS_DRIVE_B", "../B-blnk1", 1);  // from the start directory, BOOT
    std::size_t before = 0;
    for (auto& e : fs::directory_iterator(dist))
        before += e.is_regular_file();
    scenario_result r = run("Bxx<Esc>");
    std::size_t after = 0;
    for (auto& e : fs::directory_iterator(dist))
        after += e.is_regular_file();
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(boot / "NULL"));
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.at_key.size(), 4u);
    const std::string problem = "B: is DOS_DRIVE_B=../B-blnk1, which does not exist";
    for (std::size_t wait : {2u, 3u}) {
        const screen_capture& s = r.at_key[wait];
        EXPECT_EQ(s.line(7), "     Insert Disk Used To Boot Computer in A:") << wait;
        EXPECT_EQ(s.line(23), "") << "the boot diskette is in A:";
        EXPECT_EQ(s.line(24), "     " + problem);
        EXPECT_EQ(s.attr(6, 24), 31);
    }
    EXPECT_EQ(r.beeps, 2);
}

// A Data Disk drive that went away is refused with the screen's own line
// and, below it, what is wrong with the drive.
TEST_F(TwoFloppy, ADataDiskDriveThatIsGoneIsRefusedAndNamed)
{
    fs::path aside = pc.root / "aside";
    setenv("DOS_DRIVE_B", "../BLANK1:../BLANK2", 1);
    scenario_result r = run("Bx<SwapA>x<SwapB><Move:" + blank2.string() + "|" + aside.string() + ">x<Move:" +
                            aside.string() + "|" + blank2.string() + ">xx");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.at_key.size(), 6u);
    const screen_capture& refused = r.at_key[4];
    EXPECT_EQ(refused.line(7), "     Remove Disk From Drive B: Label this Disk as your Program Disk");
    EXPECT_EQ(refused.line(23), "     You did not insert another Formatted Disk in B:");
    EXPECT_EQ(refused.line(24), "     B: holds ../BLANK2 (2 of 2 in DOS_DRIVE_B), which does not exist");
    EXPECT_EQ(read_host_file(blank2 / "DRVCFG.MEM"), floppy_layout_file());
}

// A drive line too long for the row goes on in the next, whole: the drive,
// the folder and what is wrong, ending on row 24 (the last one a terminal
// of 24 rows shows).
TEST_F(TwoFloppy, ALongDriveLineWrapsWhole)
{
    const fs::path missing = pc.root / std::string(60, 'x') / "B-blnk1";
    setenv("DOS_DRIVE_B", missing.c_str(), 1);
    scenario_result r = run("Bx<Esc>");
    ASSERT_EQ(r.at_key.size(), 3u);
    const screen_capture& s = r.at_key[2];
    // The folder is longer than a row: it goes on after one of its slashes.
    std::string shown = s.joined(13, 25);
    std::string whole = "B: is DOS_DRIVE_B=" + missing.string() + ", which does not exist";
    std::erase(shown, ' ');
    std::erase(whole, ' ');
    EXPECT_EQ(shown, whole);
    EXPECT_EQ(s.line(22), "     B: is DOS_DRIVE_B=" + (pc.root / "").string()) << "the first row filled";
    EXPECT_EQ(s.line(25), "");
    EXPECT_NE(s.line(24), "");
    for (int row = 13; row <= 24; ++row)
        EXPECT_LE(s.line(row).size(), 79u) << row;
}

// The report of COMMAND.COM's copy goes nowhere: no file NULL on the boot
// diskette, none on the Program Disk either (the report file of the two
// later copies is removed there), and no report on the screen.
TEST_F(TwoFloppy, NothingIsLeftOnTheBootDisketteForTheReport)
{
    write_host_file(boot / "CONFIG.SYS", low_config);
    scenario_result r = run(full_run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(host_names(boot), (std::set<std::string>{"COMMAND.COM", "CONFIG.OLD", "CONFIG.SYS"}));
    EXPECT_EQ(host_names(blank1), (std::set<std::string>{"COMMAND.COM", "DRVCFG.MEM", "MANUAL.DOC", "PRD.EXE"}));
    // The one report shown is that of the copy to CONFIG.OLD.
    std::size_t first = r.standard_output.find("file(s) copied");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(r.standard_output.find("file(s) copied", first + 1), std::string::npos) << r.standard_output;
    EXPECT_EQ(r.closing_note.find("NULL"), std::string::npos) << r.closing_note;
}

// A write-protected boot diskette (a sensible habit) whose CONFIG.SYS needs
// no change: nothing is written on it, and the Program Disk gets its
// COMMAND.COM.
TEST_F(TwoFloppy, AWriteProtectedBootDisketteStillGivesTheProgramDiskItsCommandCom)
{
    make_read_only(boot);
    scenario_result r = run(full_run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete");
    EXPECT_EQ(read_host_file(blank1 / "COMMAND.COM"), command_com);
    EXPECT_EQ(read_host_file(blank1 / "PRD.EXE"), diskette["PRD.EXE"]);
    EXPECT_EQ(host_names(boot), (std::set<std::string>{"COMMAND.COM", "CONFIG.SYS"}));
    EXPECT_EQ(r.standard_output.find("Write protect error"), std::string::npos) << r.standard_output;
}

// A write-protected diskette the flow must write to is said as such, with
// the folder that protects it, at the screen that asks for it, before
// anything is written there; the screen waits for a writable one.
class TwoFloppyLocked : public TwoFloppy, public ::testing::WithParamInterface<int> {};

struct locked_case {
    const char* what;
    char drive;          // whose diskette is locked
    int diskette;        // which of the drive's two
    const char* keys;
    std::size_t refused_at;  // the key wait that shows the refusal
    const char* more;        // said after the write protection
};

const locked_case locked_cases[] = {
    {"BAtTheBootScreen", 'B', 1, "Bx<SwapB>x<Esc>", 2, ""},
    {"BAtTheDataDiskScreen", 'B', 2, "Bx<SwapA>x<SwapB>x<Esc>", 4, ""},
    {"AWhoseConfigSysMustChange", 'A', 1, "Bx<Esc>", 2, "; CONFIG.SYS there must be changed"},
};

TEST_P(TwoFloppyLocked, TheScreenSaysSoAndWaits)
{
    const locked_case& c = locked_cases[GetParam()];
    fs::path locked = c.drive == 'A' ? boot : c.diskette == 1 ? blank1 : blank2;
    if (c.drive == 'A')
        write_host_file(boot / "CONFIG.SYS", low_config);
    std::set<std::string> before = host_names(locked);
    make_read_only(locked);
    scenario_result r = run(c.keys);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    ASSERT_GT(r.at_key.size(), c.refused_at);
    const screen_capture& refused = r.at_key[c.refused_at];
    EXPECT_EQ(refused.joined(13, 25), std::string(1, c.drive) + ": is write-protected: " + locked.string() + " (" +
                                          std::to_string(c.diskette) + " of 2 in DOS_DRIVE_" + c.drive +
                                          ") has no write permission" + c.more);
    EXPECT_NE(refused.line(7), "") << "the screen's prompts stand above it";
    EXPECT_EQ(refused.cursor_row, 11);
    EXPECT_EQ(refused.beeps, 1);
    EXPECT_EQ(host_names(locked), before);
    if (c.drive == 'A') {
        EXPECT_EQ(read_host_file(boot / "CONFIG.SYS"), low_config);
    }
    // The boot screen took the writable diskette put in instead.
    if (c.refused_at == 2 && c.drive == 'B') {
        EXPECT_EQ(read_host_file(blank2 / "COMMAND.COM"), command_com);
    }
}

INSTANTIATE_TEST_SUITE_P(TwoFloppy, TwoFloppyLocked, ::testing::Range(0, 3),
                         [](const auto& info) { return std::string(locked_cases[info.param].what); });

// "Leave the same Disk in B:": the other diskette put in is refused, and
// PRD.EXE goes to the diskette that received COMMAND.COM once it is back.
TEST_F(TwoFloppy, TheProgramDiskMustStayInB)
{
    scenario_result r = run("Bx<SwapA><SwapB>x<SwapB>x<SwapB>xx");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.at_key.size(), 6u);
    const screen_capture& refused = r.at_key[3];
    EXPECT_EQ(refused.line(7), "     Remove Boot Disk From Drive A:");
    EXPECT_EQ(refused.line(23), "     You did not leave the same Disk in B:");
    EXPECT_EQ(refused.line(24), "     COMMAND.COM went to BLANK1, 1 of 2; B: holds BLANK2, 2 of 2");
    EXPECT_EQ(refused.beeps, 1);
    EXPECT_EQ(host_names(blank1), (std::set<std::string>{"COMMAND.COM", "DRVCFG.MEM", "MANUAL.DOC", "PRD.EXE"}));
    EXPECT_FALSE(fs::exists(blank2 / "PRD.EXE"));
    EXPECT_EQ(read_host_file(blank2 / "DRVCFG.MEM"), floppy_layout_file());
}

// A drive given as one folder whose COMMAND.COM was taken away by hand holds
// another diskette now.
TEST_F(TwoFloppy, AProgramDiskEmptiedByHandIsNotTheSameDisk)
{
    setenv("DOS_DRIVE_B", blank1.string().c_str(), 1);
    fs::path aside = pc.root / "COMMAND.ASIDE";
    scenario_result r = run("Bx<SwapA><Move:" + (blank1 / "COMMAND.COM").string() + "|" + aside.string() + ">x<Esc>");
    ASSERT_EQ(r.at_key.size(), 4u);
    EXPECT_EQ(r.at_key[3].line(23), "     You did not leave the same Disk in B:");
    EXPECT_EQ(r.at_key[3].line(24), "     B: no longer holds the COMMAND.COM copied to it");
    EXPECT_FALSE(fs::exists(blank1 / "PRD.EXE"));
}

// The Data Disk must not be a data diskette in use either: refused like the
// Program Disk put in again, and taken after the change.
TEST_F(TwoFloppy, ADataDiskThatHoldsDataFilesIsRefused)
{
    write_host_file(blank2 / "CUST.MEM", "the working diskette's");
    fs::path blank3 = pc.root / "BLANK3";
    fs::create_directories(blank3);
    setenv("DOS_DRIVE_B", (blank1.string() + ":" + blank2.string() + ":" + blank3.string()).c_str(), 1);
    scenario_result r = run("Bx<SwapA>x<SwapB>x<SwapB>xx");
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.at_key.size(), 6u);
    EXPECT_EQ(r.at_key[4].line(23), "     The Disk in B: already holds data files.");
    EXPECT_EQ(r.at_key[4].beeps, 1);
    EXPECT_EQ(host_names(blank2), std::set<std::string>{"CUST.MEM"});
    EXPECT_EQ(read_host_file(blank2 / "CUST.MEM"), "the working diskette's");
    EXPECT_EQ(read_host_file(blank3 / "CUST.MEM"), diskette["CUST.MEM"]);
}

// Both diskettes in B: full: every failure of the run in the closing
// message, the CONFIG.SYS change too, under a heading that stays on the
// screen; nothing left in part on either diskette.
TEST(TwoFloppyFull, TheClosingMessageNamesEveryFailureOfTheRun)
{
    const std::vector<std::string> expected = {
        "Installation NOT complete.",
        "Missing from the Program Disk:",
        "  COMMAND.COM PRD.EXE MANUAL.DOC",
        "  Insufficient disk space: DRVCFG.MEM",
        "Missing from the Data Disk:",
        "  Insufficient disk space: COMPANY.DBF CUSTOMER.DBF LG.DBF PERSON.DBF TEST1.DBF",
        "    TEST2.DBF VENDOR.DBF CNUMDEX.NDX CUSTDEX.NDX CUSTZIP.NDX PERDEX.NDX",
        "    PERZIP.NDX PNUMDEX.NDX VENDEX.NDX VENDZIP.NDX VNUMDEX.NDX COLOR.MEM",
        "    CUST.MEM LABCFG.MEM MONO.MEM NUM.MEM PER.MEM RET.MEM VEND.MEM COMP.LBL",
        "    COMP1.LBL COMP2.LBL COMP3.LBL LBL.LBL LBL1.LBL LBL2.LBL LBL3.LBL DRVCFG.MEM",
        "CONFIG.SYS was changed: reboot the system before running the program.",
        "A:\\CONFIG.SYS changed; old one kept as CONFIG.OLD",
    };
    // The file layer's full disk: its room is not known beforehand, so the
    // failure comes as the files are written. (A disk filled for real is
    // refused before anything is written: room_test.cpp.)
    for (bool may_mount : {false}) {
        test_pc pc;
        fs::path boot = pc.root / "BOOT", dist = pc.root / "DIST";
        fs::path blank1 = pc.root / "BLANK1", blank2 = pc.root / "BLANK2";
        fs::create_directories(boot);
        fs::create_directories(dist);
        for (const auto& [name, body] : put_distribution(pc, 'X'))
            write_host_file(dist / name, body);
        write_host_file(boot / "COMMAND.COM", command_com);
        write_host_file(boot / "CONFIG.SYS", low_config);
        setenv("DOS_DRIVE_A", (boot.string() + ":" + dist.string()).c_str(), 1);
        setenv("DOS_DRIVE_B", (blank1.string() + ":" + blank2.string()).c_str(), 1);
        scenario_options o;
        o.start_dir = boot.string();
        full_disk program_disk(blank1, 'B', o, may_mount);
        full_disk data_disk(blank2, 'B', o, may_mount);
        SCOPED_TRACE(program_disk.what());
        scenario_result r = run_scenario(pc, full_run, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.ran_out_of_keys);
        for (std::size_t row = 0; row < expected.size(); ++row)
            EXPECT_EQ(r.final_screen.line(static_cast<int>(row) + 1), expected[row]) << "row " << row + 1;
        EXPECT_EQ(r.final_screen.line(static_cast<int>(expected.size()) + 1), "");
        for (const fs::path& disk : {blank1, blank2}) {
            std::set<std::string> left = host_names(disk);
            left.erase(".filler");
            EXPECT_EQ(left, std::set<std::string>{}) << disk;
        }
        EXPECT_EQ(read_host_file(boot / "CONFIG.OLD"), low_config);
    }
}

TEST_F(TwoFloppy, AProgramDiskWithoutTheApplicationIsNamed)
{
    // Find where the Program Disk copies run (between screens 2 and 3) and
    // fail each file operation of them in turn: each run that costs PRD.EXE
    // says so.
    scenario_result clean = run(full_run);
    ASSERT_EQ(clean.status, 0);
    ASSERT_GE(clean.at_key.size(), 4u);
    int before = clean.at_key[2].file_operations;
    int after = clean.at_key[3].file_operations;
    int named = 0;
    fault_sweep sweep;
    sweep.first = before + 1;
    sweep.last = after - 1;
    sweep_faults(sweep, [&](int n) {
        for (const fs::path& p : {blank1, blank2}) {
            fs::remove_all(p);
            fs::create_directories(p);
        }
        scenario_options o;
        o.start_dir = boot.string();
        o.fail_file_operation = n;
        scenario_result r = run_scenario(pc, full_run, o);
        if (fs::exists(blank1 / "PRD.EXE") && read_host_file(blank1 / "PRD.EXE") == diskette["PRD.EXE"])
            return fault_happened(r, o);  // the failure hit something else
        ++named;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.final_screen.line(1), "Installation NOT complete.");
        EXPECT_EQ(r.final_screen.line(2), "Missing from the Program Disk:");
        EXPECT_NE(r.final_screen.line(3).find("PRD.EXE"), std::string::npos);
        return fault_happened(r, o);
    });
    EXPECT_GT(named, 0);
}

}  // namespace
