// The hard-drive installation, each run a fresh installer process on a
// throw-away PC: distribution diskette in A:, hard disks in C: and D:.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "distribution.h"
#include "full_disk.h"
#include "mem_layout.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";
const std::string sufficient_config = "FILES=30" + crlf + "BUFFERS=20" + crlf;
const std::string low_buffers_config = "DEVICE=HIMEM.SYS" + crlf + "FILES=30" + crlf + "BUFFERS=10" + crlf;

const std::string no_wp(19, ' ');

// Menu A, install drive, boot drive, yes; later the DOS and WordPerfect
// directories and their confirmation.
std::string keys(char install, char boot, const std::string& middle = "", const std::string& dos_dir = "DOS")
{
    return std::string("A") + install + boot + "y" + middle + dos_dir + "<Enter><Enter>y";
}

class HardDrive : public ::testing::Test {
protected:
    test_pc pc;
    std::map<std::string, std::string> diskette;
    void SetUp() override
    {
        diskette = put_distribution(pc);
        pc.drive('C');
    }
    void expect_installed(char drive, const std::string& dir)
    {
        for (const auto& [name, body] : diskette)
            EXPECT_EQ(pc.get(drive, dir + "/" + name), body) << name;
        for (const auto& [name, body] : diskette)
            EXPECT_EQ(pc.get('A', name), body) << "the diskette keeps " << name;
    }
};

TEST_F(HardDrive, InstallsIntoPrdWithoutRebootWhenConfigIsSufficient)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    scenario_result r = run_scenario(pc, keys('c', 'c'));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    expect_installed('C', "PRD");
    EXPECT_EQ(pc.get('C', "PRD/DRVCFG.MEM"), layout_file("C:\\DOS", "C:\\PRD", no_wp));
    EXPECT_EQ(pc.get('C', "PRD/DRVCFG.MEM").size(), 165u);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), sufficient_config);
    EXPECT_FALSE(pc.has('C', "CONFIG.OLD"));
    EXPECT_NE(r.standard_output.find("config.sys ok"), std::string::npos);
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete");
    EXPECT_EQ(r.final_screen.line(2), "TO USE -- Type PRD");
    EXPECT_EQ(r.final_screen.line(3), "");
    EXPECT_TRUE(r.final_screen.all_attr(7));
    EXPECT_EQ(r.comspec, "A:\\COMMAND.COM");
}

TEST_F(HardDrive, AsksForRebootWhenConfigWasRewritten)
{
    pc.put('C', "CONFIG.SYS", low_buffers_config);
    scenario_result r = run_scenario(pc, keys('C', 'C'));
    EXPECT_EQ(r.status, 0);
    expect_installed('C', "PRD");
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), low_buffers_config);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "DEVICE=HIMEM.SYS" + crlf + "FILES=30" + crlf + "BUFFERS=15" + crlf);
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete.  Reboot system before running program.");
    EXPECT_EQ(r.final_screen.line(2), "TO USE (after rebooting) -- Change To Program Directory");
    EXPECT_EQ(r.final_screen.line(3), std::string(28, ' ') + "Type PRD");
    EXPECT_EQ(r.final_screen.line(4), "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD");
    EXPECT_EQ(r.final_screen.line(5), "");
    EXPECT_EQ(r.final_screen.text(29, 3, 8), "Type PRD");
    EXPECT_EQ(r.final_screen.text(29, 2, 6), "Change");
}

TEST_F(HardDrive, TheScreensOnTheWay)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    scenario_result r = run_scenario(pc, keys('c', 'c', "", "DOS"));
    ASSERT_GE(r.at_key.size(), 5u);
    const screen_capture& drives = r.at_key[1];  // the first drive question
    EXPECT_EQ(drives.text(7, 7, 40), "Hard drive to install on?  Press letter.");
    EXPECT_EQ(drives.cursor_column, 48);
    EXPECT_EQ(drives.cursor_row, 7);
    EXPECT_EQ(drives.line(5), "");  // the menu was cleared
    EXPECT_TRUE(drives.all_attr(31));
    const screen_capture& boot = r.at_key[2];
    EXPECT_EQ(boot.text(48, 7, 2), "C:");
    EXPECT_EQ(boot.text(7, 9, 43), "Drive containing boot record? Press letter.");
    EXPECT_EQ(boot.cursor_column, 53);
    const screen_capture& confirm = r.at_key[3];
    EXPECT_EQ(confirm.text(53, 9, 2), "C:");
    EXPECT_EQ(confirm.text(7, 11, 27), "Is this data correct? (y/n)");
    EXPECT_EQ(confirm.cursor_column, 40);
    EXPECT_EQ(confirm.cursor_row, 11);
    const screen_capture& dos_dir = r.at_key[4];  // after the copy and CLS
    EXPECT_EQ(dos_dir.text(1, 5, 39), "In which directory are your DOS files? ");
    EXPECT_EQ(dos_dir.line(1), "");
}

// FreeDOS reads FDCONFIG.SYS instead: both files are put right and named.
TEST_F(HardDrive, BothConfigFilesNamedOnTheClosingScreen)
{
    pc.put('C', "CONFIG.SYS", low_buffers_config);
    pc.put('C', "FDCONFIG.SYS", "!FILES=8" + crlf);
    scenario_result r = run_scenario(pc, keys('c', 'c'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pc.get('C', "FDCONFIG.SYS"), "!FILES=20" + crlf + "BUFFERS=15" + crlf);
    EXPECT_EQ(pc.get('C', "FDCONFIG.OLD"), "!FILES=8" + crlf);
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), low_buffers_config);
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete.  Reboot system before running program.");
    EXPECT_EQ(r.final_screen.line(4), "C:\\FDCONFIG.SYS changed; old one kept as FDCONFIG.OLD");
    EXPECT_EQ(r.final_screen.line(5), "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD");
}

TEST_F(HardDrive, BootDriveOtherThanInstallDrive)
{
    pc.put('C', "CONFIG.SYS", low_buffers_config);
    pc.drive('D');
    scenario_result r = run_scenario(pc, "Adcy" "DOS<Enter>WP51<Enter>y");
    EXPECT_EQ(r.status, 0);
    expect_installed('D', "PRD");
    EXPECT_FALSE(pc.has('C', "PRD"));
    EXPECT_TRUE(pc.has('C', "CONFIG.OLD"));
    EXPECT_FALSE(pc.has('D', "CONFIG.SYS"));
    EXPECT_EQ(pc.get('D', "PRD/DRVCFG.MEM"), layout_file("C:\\DOS", "D:\\PRD", "D:\\WP51"));
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete.  Reboot system before running program.");
}

TEST_F(HardDrive, TypedDirectoryWhenPrdExists)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    pc.put('D', "PRD/OLD.TXT", "keep me");
    scenario_result r = run_scenario(pc, keys('d', 'c', "PROG<Enter>y"));
    EXPECT_EQ(r.status, 0);
    expect_installed('D', "PROG");
    EXPECT_EQ(pc.get('D', "PRD/OLD.TXT"), "keep me");
    EXPECT_FALSE(pc.has('D', "PRD/PRD.EXE"));
    // D:\PROG is 7 characters: no blank appended.
    EXPECT_EQ(pc.get('D', "PROG/DRVCFG.MEM"), layout_file("C:\\DOS", "D:\\PROG", no_wp));
    ASSERT_GE(r.at_key.size(), 5u);
    const screen_capture& ask = r.at_key[4];
    const std::string question = "PRD directory exists, Please enter new directory. ";
    EXPECT_EQ(ask.text(7, 5, static_cast<int>(question.size())), question);
    EXPECT_EQ(ask.cursor_column, 59);
    EXPECT_EQ(ask.cursor_row, 5);
}

TEST_F(HardDrive, SixCharacterTypedDirectoryGetsTheBlank)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    pc.put('C', "PRD/X", "");
    scenario_result r = run_scenario(pc, keys('c', 'c', "PRD2AB<Enter>y"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pc.get('C', "PRD2AB/DRVCFG.MEM"), layout_file("C:\\DOS", "C:\\PRD2AB ", no_wp));
}

// One DOS name: a ninth character of the base name, a fourth of the
// extension and a second dot beep and are not taken. Esc at the
// confirmation asks again, in a field blanked first.
TEST_F(HardDrive, DirectoryQuestionTakesOneDosNameAndEscAsksAgainInABlankField)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    pc.put('C', "PRD/X", "");
    std::string middle = "ABCDEFGHIJ.KLMN.<Enter><Esc>NEWDIR<Enter>y";
    scenario_result r = run_scenario(pc, keys('c', 'c', middle));
    ASSERT_GE(r.at_key.size(), 22u);
    const screen_capture& full = r.at_key[4 + 16];  // waiting for the Enter
    EXPECT_EQ(full.text(59, 5, 13), "ABCDEFGH.KLM ");
    EXPECT_EQ(full.beeps, 4);
    const screen_capture& again = r.at_key[4 + 18];  // after Esc: the name asked again
    EXPECT_EQ(again.text(59, 5, 12), std::string(12, ' '));
    EXPECT_EQ(again.cursor_column, 59);
    EXPECT_EQ(again.cursor_row, 5);
    EXPECT_EQ(r.status, 0);
    expect_installed('C', "NEWDIR");
    EXPECT_FALSE(pc.has('C', "ABCDEFGH.KLM"));
}

// A drive, a backslash, a slash or a leading dot are refused as typed, so
// the directory made is the one drvcfg.mem names, in the root of C:.
TEST(HardDriveNames, WhatWouldLeadElsewhereIsRefusedAsTyped)
{
    struct {
        std::string typed;
        std::string made;
        int beeps;
    } cases[] = {
        {"C:\\PRD2", "CPRD2", 2},
        {"\\PRD2", "PRD2", 1},
        {"/PRD2", "PRD2", 1},
        {"..\\..\\X", "X", 6},
        {"A:X", "AX", 1},
        {".HIDDEN", "HIDDEN", 1},
        {"ABC.<Enter>D", "ABC.D", 1},
        {"P R*D?2", "PRD2", 3},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.typed);
        test_pc pc;
        std::map<std::string, std::string> diskette = put_distribution(pc);
        pc.put('C', "CONFIG.SYS", sufficient_config);
        pc.put('C', "PRD/X", "");
        std::set<std::string> on_a = host_names(pc.drive('A'));
        scenario_result r = run_scenario(pc, keys('c', 'c', t.typed + "<Enter>y"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.beeps, t.beeps);
        EXPECT_EQ(pc.get('C', t.made + "/PRD.EXE"), diskette["PRD.EXE"]);
        std::string recdrv = "C:\\" + t.made;
        EXPECT_EQ(pc.get('C', t.made + "/DRVCFG.MEM"),
                  layout_file("C:\\DOS", recdrv.size() == 9 ? recdrv + " " : recdrv, no_wp));
        EXPECT_EQ(host_names(pc.drive('A')), on_a);
        EXPECT_EQ(host_names(pc.drive('C')), (std::set<std::string>{"CONFIG.SYS", "PRD", t.made}));
    }
}

// A typed name that cannot be the new directory, as the user can mend it,
// is refused on its line: a beep, the text cleared, and the name asked
// again; the run goes on with the next one.
TEST_F(HardDrive, ATypedDirectoryThatCannotBeMadeIsRefusedOnItsLine)
{
    const std::string blanks(12, ' ');
    for (const std::string typed : {"", "OLD", "old", "NOTES.TXT", "CON"}) {
        SCOPED_TRACE("typed \"" + typed + "\"");
        test_pc pc2;
        std::map<std::string, std::string> files = put_distribution(pc2);
        pc2.put('C', "CONFIG.SYS", sufficient_config);
        pc2.put('C', "PRD/X", "");
        pc2.put('C', "OLD/Y", "");
        pc2.put('C', "NOTES.TXT", "a file of that name");
        scenario_result r = run_scenario(pc2, keys('c', 'c', typed + "<Enter>NEW<Enter>y"));
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.ran_out_of_keys);
        EXPECT_EQ(r.beeps, 1);
        std::size_t again = 4 + typed.size() + 1;  // the wait for the first key of the next name
        ASSERT_GT(r.at_key.size(), again);
        EXPECT_EQ(r.at_key[again].text(59, 5, 12), blanks);
        EXPECT_EQ(r.at_key[again].cursor_column, 59);
        EXPECT_EQ(r.at_key[again].cursor_row, 5);
        EXPECT_EQ(r.at_key[again].line(7), "") << "not yet confirmed";
        for (const auto& [name, body] : files)
            EXPECT_EQ(pc2.get('C', "NEW/" + name), body) << name;
        EXPECT_EQ(pc2.get('C', "OLD/Y"), "");
        EXPECT_EQ(pc2.get('C', "NOTES.TXT"), "a file of that name");
        EXPECT_EQ(r.final_screen.line(1), "Installation Complete");
    }
}

// A write-protected drive the installation must write to is said as such
// before anything is asked that would write there: the run ends, status 1,
// with nothing changed. The boot drive counts only when its CONFIG.SYS must
// be changed.
TEST(HardDriveLocked, AWriteProtectedDriveEndsTheRunBeforeAnyChange)
{
    struct {
        const char* what;
        char locked;
        const char* d_config;
        std::string more;
    } cases[] = {
        {"the install drive", 'C', sufficient_config.c_str(), ""},
        {"the boot drive, its CONFIG.SYS low", 'D', low_buffers_config.c_str(), "; CONFIG.SYS there must be changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_pc pc;
        put_distribution(pc);
        pc.put('C', "CONFIG.SYS", sufficient_config);
        pc.put('D', "CONFIG.SYS", c.d_config);
        make_read_only(pc.drive(c.locked));
        scenario_result r = run_scenario(pc, "Acdy");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.ran_out_of_keys);
        EXPECT_EQ(r.at_key.size(), 4u) << "nothing asked after the drives";
        EXPECT_EQ(r.final_screen.joined(1, 3), std::string(1, c.locked) + ": is write-protected: DOS_DRIVE_" +
                                                   c.locked + "=" + pc.drive(c.locked).string() +
                                                   " has no write permission" + c.more);
        EXPECT_TRUE(r.final_screen.all_attr(7));
        EXPECT_EQ(host_names(pc.drive('C')), std::set<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(host_names(pc.drive('D')), std::set<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(r.closing_note, "");
    }
}

// A write-protected boot drive whose CONFIG.SYS is sufficient is only read.
TEST(HardDriveLocked, AWriteProtectedBootDriveWithASufficientConfigIsNoHindrance)
{
    test_pc pc;
    put_distribution(pc);
    pc.put('D', "CONFIG.SYS", sufficient_config);
    pc.drive('C');
    make_read_only(pc.drive('D'));
    scenario_result r = run_scenario(pc, keys('c', 'd'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete");
    EXPECT_EQ(host_names(pc.drive('D')), std::set<std::string>{"CONFIG.SYS"});
}

// Nothing is made or changed before A: holds the Postrider Disk: a wrong
// folder, or a file given as A:, is refused with the two-floppy flow's
// idiom, and a key after the diskette change tests again.
TEST(HardDriveDiskette, AWrongDisketteInAIsRefusedUntilThePostriderDiskIsIn)
{
    test_pc pc;
    fs::path wrong = pc.root / "WRONG", dist = pc.root / "DIST";
    fs::create_directories(wrong);
    write_host_file(wrong / "LETTER.TXT", "not the distribution");
    std::map<std::string, std::string> diskette = put_distribution(pc, 'X');
    fs::create_directories(dist);
    for (const auto& [name, body] : diskette)
        write_host_file(dist / name, body);
    setenv("DOS_DRIVE_A", (wrong.string() + ":" + dist.string()).c_str(), 1);
    pc.put('C', "CONFIG.SYS", sufficient_config);
    scenario_options o;
    o.start_dir = wrong.string();
    scenario_result r = run_scenario(pc, "Accy" "x" "<SwapA>x" "DOS<Enter><Enter>y", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    ASSERT_GE(r.at_key.size(), 6u);
    for (std::size_t i = 4; i < 6; ++i) {
        const screen_capture& refused = r.at_key[i];
        EXPECT_EQ(refused.line(23), "     The Disk in A: is not the Postrider Disk.");
        EXPECT_EQ(refused.line(7), "     Insert Postrider Disk into Drive A:");
        EXPECT_EQ(refused.line(11), "     Press Escape to cancel. Any other key to start.");
        EXPECT_EQ(refused.cursor_column, 57);
        EXPECT_EQ(refused.cursor_row, 11);
        EXPECT_EQ(refused.beeps, static_cast<int>(i) - 3);
        EXPECT_TRUE(refused.all_attr(31));
    }
    for (const auto& [name, body] : diskette)
        EXPECT_EQ(pc.get('C', "PRD/" + name), body) << name;
    EXPECT_FALSE(pc.has('C', "PRD/LETTER.TXT"));
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete");
}

TEST(HardDriveDiskette, EscAtTheRefusalLeavesEveryDriveAsItWas)
{
    struct {
        const char* what;
        bool a_is_file;
    } cases[] = {{"a folder without PRD.EXE", false}, {"a file as A:", true}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        test_pc pc;
        fs::path a = pc.root / "A-HERE";
        if (t.a_is_file) {
            write_host_file(a, "a file, no diskette");
        } else {
            fs::create_directories(a);
            write_host_file(a / "MANUAL.DOC", "a manual alone");
        }
        setenv("DOS_DRIVE_A", a.c_str(), 1);
        pc.put('C', "CONFIG.SYS", "FILES=8\r\n");
        scenario_options o;
        o.start_dir = pc.root.string();
        scenario_result r = run_scenario(pc, "Accy<Esc>", o);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.ran_out_of_keys);
        EXPECT_EQ(r.beeps, 1);
        EXPECT_TRUE(r.final_screen.all_attr(7));
        EXPECT_EQ(r.comspec, "A:\\COMMAND.COM");
        EXPECT_EQ(host_names(pc.drive('C')), std::set<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "FILES=8\r\n");
        if (!t.a_is_file) {
            EXPECT_EQ(host_names(a), std::set<std::string>{"MANUAL.DOC"});
        }
    }
}

// A full install disk: every file that did not arrive, and drvcfg.mem as
// DOS names a full disk, with the CONFIG.SYS change of the boot drive; the
// heading stays on the screen. No file is left in part.
TEST(HardDriveFull, TheClosingMessageNamesEveryFailureOfTheRun)
{
    const std::vector<std::string> expected = {
        "Installation NOT complete. These files did not arrive in C:\\PRD:",
        "  CNUMDEX.NDX COLOR.MEM COMP.LBL COMP1.LBL COMP2.LBL COMP3.LBL COMPANY.DBF",
        "  CUST.MEM CUSTDEX.NDX CUSTOMER.DBF CUSTZIP.NDX LABCFG.MEM LBL.LBL LBL1.LBL",
        "  LBL2.LBL LBL3.LBL LG.DBF MANUAL.DOC MONO.MEM NUM.MEM PER.MEM PERDEX.NDX",
        "  PERSON.DBF PERZIP.NDX PNUMDEX.NDX PRD.EXE RET.MEM TEST1.DBF TEST2.DBF",
        "  VEND.MEM VENDEX.NDX VENDOR.DBF VENDZIP.NDX VNUMDEX.NDX",
        "  Insufficient disk space: DRVCFG.MEM",
        "CONFIG.SYS was changed: reboot the system before running the program.",
        "D:\\CONFIG.SYS changed; old one kept as CONFIG.OLD",
    };
    // The file layer's full disk: its room is not known beforehand, so the
    // failure comes as the files are written. (A disk filled for real is
    // refused before anything is written: room_test.cpp.)
    for (bool may_mount : {false}) {
        test_pc pc;
        put_distribution(pc);
        pc.put('D', "CONFIG.SYS", low_buffers_config);
        scenario_options o;
        full_disk c(pc.drive('C'), 'C', o, may_mount);
        SCOPED_TRACE(c.what());
        scenario_result r = run_scenario(pc, keys('c', 'd'), o);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.ran_out_of_keys);
        for (std::size_t row = 0; row < expected.size(); ++row)
            EXPECT_EQ(r.final_screen.line(static_cast<int>(row) + 1), expected[row]) << "row " << row + 1;
        EXPECT_EQ(r.final_screen.line(static_cast<int>(expected.size()) + 1), "");
        EXPECT_TRUE(r.final_screen.all_attr(7));
        EXPECT_EQ(host_names(pc.path('C', "PRD")), std::set<std::string>{});
        EXPECT_EQ(pc.get('D', "CONFIG.OLD"), low_buffers_config);
    }
}

// Host names alike but for case: CONFIG.SYS is read, backed up and rewritten
// as the one spelled "config.sys", and its twin is left alone.
TEST_F(HardDrive, ConfigSysTwinsAreReadBackedUpAndRewrittenAsOne)
{
    pc.put('C', "config.sys", low_buffers_config);
    pc.put('C', "CONFIG.SYS", sufficient_config);
    scenario_result r = run_scenario(pc, keys('c', 'c'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.final_screen.line(1), "Installation Complete.  Reboot system before running program.");
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), low_buffers_config);
    EXPECT_EQ(pc.get('C', "config.sys"), "DEVICE=HIMEM.SYS" + crlf + "FILES=30" + crlf + "BUFFERS=15" + crlf);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), sufficient_config);
    EXPECT_EQ(host_names(pc.drive('C')), (std::set<std::string>{"CONFIG.OLD", "CONFIG.SYS", "PRD", "config.sys"}));
}

// The diskette swap keys are the PC's own: Ctrl-F4 (scan code 97, an "a")
// never reaches a drive question, not even with one diskette in B:.
TEST_F(HardDrive, SwapKeysNeverReachTheDriveQuestions)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    pc.drive('B');
    scenario_result r = run_scenario(pc, "A<SwapB><SwapA>c<SwapB>c<Esc>");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.beeps, 0);
    ASSERT_EQ(r.at_key.size(), 4u);  // the menu, the two drive questions, the confirmation
    EXPECT_EQ(r.at_key[2].text(48, 7, 2), "C:");
    EXPECT_EQ(r.at_key[3].text(48, 7, 2), "C:");
    EXPECT_EQ(r.at_key[3].text(53, 9, 2), "C:");
}

TEST_F(HardDrive, DriveQuestionsIgnoreOtherKeysAndAskAgainOnNo)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    pc.drive('D');
    // K, z, 5, Enter, Up (scan code 72, an "H") and F9 (67, a "C") are
    // ignored silently; 'n' asks both questions again.
    scenario_result r = run_scenario(pc, "AKz5<Enter><Up><F9>cdn" "dc" "y" "DOS<Enter><Enter>y");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.beeps, 0);
    ASSERT_GE(r.at_key.size(), 12u);
    for (int i = 1; i <= 7; ++i) {
        EXPECT_EQ(r.at_key[static_cast<std::size_t>(i)].cursor_column, 48) << i;
        EXPECT_EQ(r.at_key[static_cast<std::size_t>(i)].text(48, 7, 2), "  ") << i;
    }
    const screen_capture& again = r.at_key[10];  // first question again, old answers still shown
    EXPECT_EQ(again.text(48, 7, 2), "C:");
    EXPECT_EQ(again.text(53, 9, 2), "D:");
    EXPECT_EQ(again.cursor_column, 48);
    EXPECT_EQ(r.at_key[11].text(48, 7, 2), "D:");
    expect_installed('D', "PRD");
}

TEST_F(HardDrive, EscAtTheDriveQuestionsAborts)
{
    for (const char* script : {"A<Esc>", "Ac<Esc>", "Acc<Esc>"}) {
        test_pc pc2;
        put_distribution(pc2);
        pc2.drive('C');
        scenario_result r = run_scenario(pc2, script);
        EXPECT_EQ(r.status, 0) << script;
        EXPECT_TRUE(r.final_screen.all_attr(7));
        EXPECT_EQ(r.final_screen.line(1), "");
        EXPECT_EQ(r.comspec, "A:\\COMMAND.COM");
        EXPECT_FALSE(pc2.has('C', "PRD"));
    }
}

// The drive error names the drive and what is wrong with it on the line
// below, and leaves the cursor at the start of the next line.
TEST_F(HardDrive, DriveThatCannotBeSelectedEndsWithTheDriveError)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    fs::path missing = pc.root / "gone";
    setenv("DOS_DRIVE_E", missing.c_str(), 1);
    const std::string unset_f = "F: is not set up: DOS_DRIVE_F is not in the environment";
    const std::string missing_e = "E: is DOS_DRIVE_E=" + missing.string() + ", which does not exist";
    struct {
        const char* script;
        std::string problem;
    } cases[] = {{"Afcy", unset_f}, {"Acfy", unset_f}, {"Aecy", missing_e}};
    for (const auto& c : cases) {
        scenario_result r = run_scenario(pc, c.script);
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_FALSE(r.ran_out_of_keys);
        EXPECT_EQ(r.final_screen.line(1), "Error in selecting drive.");
        ASSERT_LE(c.problem.size(), 79u);  // TMPDIR short enough to be shown whole
        EXPECT_EQ(r.final_screen.line(2), c.problem) << c.script;
        EXPECT_EQ(r.final_screen.cursor_column, 1);
        EXPECT_EQ(r.final_screen.cursor_row, 3);
        EXPECT_TRUE(r.final_screen.all_attr(7));
        // The message ends standard output, with no line break after it.
        const std::string message = "Error in selecting drive.";
        ASSERT_GE(r.standard_output.size(), message.size());
        EXPECT_EQ(r.standard_output.substr(r.standard_output.size() - message.size()), message);
        EXPECT_FALSE(pc.has('C', "PRD"));
        EXPECT_FALSE(pc.has('C', "CONFIG.OLD"));
    }
}

TEST_F(HardDrive, AFileThatDoesNotArriveIsNamedAndTheStatusIsOne)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    // Find where the copy runs: between the confirmation and the DOS prompt.
    scenario_result clean = run_scenario(pc, keys('c', 'c'));
    ASSERT_EQ(clean.status, 0);
    ASSERT_GE(clean.at_key.size(), 5u);
    int before = clean.at_key[3].file_operations;
    int after = clean.at_key[4].file_operations;
    ASSERT_GT(after - before, 40);
    // From the middle on, the first fault that costs a file: a source's
    // close, once all of it was read, loses nothing.
    scenario_result r;
    for (int n = before + (after - before) / 2; n < after && r.status != 1; ++n) {
        fs::remove_all(pc.path('C', "PRD"));
        scenario_options fail;
        fail.fail_file_operation = n;
        r = run_scenario(pc, keys('c', 'c'), fail);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.ran_out_of_keys);
    EXPECT_EQ(r.final_screen.line(1), "Installation NOT complete. These files did not arrive in C:\\PRD:");
    std::string named = r.final_screen.line(2);
    ASSERT_EQ(named.substr(0, 2), "  ");
    std::string name = named.substr(2);
    EXPECT_TRUE(diskette.count(name)) << name;
    EXPECT_NE(pc.get('C', "PRD/" + name), diskette[name]);
    EXPECT_EQ(pc.get('C', "PRD/DRVCFG.MEM").size(), 165u);  // the rest still done
}

// A:\PRD is made and becomes A:'s current directory before the copy, so
// "COPY A:*.*" finds nothing there: the diskette stays whole and the user is
// not told that the installation is complete.
TEST_F(HardDrive, InstallingOnTheDistributionDriveLeavesTheDisketteWhole)
{
    pc.put('C', "CONFIG.SYS", sufficient_config);
    scenario_result r = run_scenario(pc, keys('a', 'c'));
    for (const auto& [name, body] : diskette)
        EXPECT_EQ(pc.get('A', name), body) << name;
    EXPECT_TRUE(pc.has('A', "PRD/DRVCFG.MEM"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.final_screen.line(1), "Installation NOT complete. There were no files to copy in A:\\PRD.");
}

TEST_F(HardDrive, IncompleteInstallationStillNamesTheChangedConfig)
{
    pc.put('C', "CONFIG.SYS", low_buffers_config);
    scenario_result r = run_scenario(pc, keys('a', 'c'));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.final_screen.line(2), "CONFIG.SYS was changed: reboot the system before running the program.");
    EXPECT_EQ(r.final_screen.line(3), "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD");
}

// A CONFIG.SYS that cannot be replaced ends the run where it is found: its
// line on standard output, below the copy's report on the screen as it
// stands (not cleared, in the installer's colours), status 1, the file as it
// was; nothing after it is asked or written.
TEST_F(HardDrive, AConfigSysThatCannotBeReplacedEndsTheRunThere)
{
    pc.put('C', "CONFIG.SYS", low_buffers_config);
    make_read_only(pc.path('C', "CONFIG.SYS"));
    scenario_result r = run_scenario(pc, keys('c', 'c'));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.ran_out_of_keys);
    EXPECT_EQ(r.keys_read, 4) << "nothing asked after the drives";
    EXPECT_TRUE(r.standard_output.ends_with(" file(s) copied\r\nCannot open file\n")) << r.standard_output;
    EXPECT_EQ(r.final_screen.line(24), "Cannot open file");
    EXPECT_EQ(r.final_screen.attr(1, 24), 31);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), low_buffers_config);
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), low_buffers_config);
    expect_installed('C', "PRD");
    EXPECT_FALSE(pc.has('C', "PRD/DRVCFG.MEM"));
}

}  // namespace
