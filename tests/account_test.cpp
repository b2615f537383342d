// The account of what the installation changed, as the terminal leaves it
// below the last screen: each flow's, after Esc, and none when nothing was
// changed; and how the journal folds into it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "distribution.h"
#include "installer/account.h"
#include "pc/dos_services.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";
const std::string low_config = "FILES=8" + crlf;
const std::string heading = "What the installer changed:\n";

std::string host(const fs::path& p)
{
    return fs::canonical(p).string();
}

class Account : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override { put_distribution(pc); }
};

TEST_F(Account, OfAHardDriveInstallation)
{
    pc.put('C', "CONFIG.SYS", low_config);
    scenario_result r = run_scenario(pc, "Accy" "DOS<Enter><Enter>y");
    ASSERT_EQ(r.status, 0);
    const std::string c = host(pc.drive('C'));
    EXPECT_EQ(r.closing_note, heading +
                                  "  C:\\PRD, the program directory: made, with 35 new files, DRVCFG.MEM among them\n"
                                  "    " + c + "/PRD\n"
                                  "  C:\\CONFIG.SYS: rewritten; the old one is C:\\CONFIG.OLD\n"
                                  "    " + c + "/CONFIG.SYS\n"
                                  "    " + c + "/CONFIG.OLD (the old one)\n");
}

// A CONFIG.SYS that asks for enough is left alone, and is not told.
TEST_F(Account, OfAHardDriveInstallationIntoADirectoryOfTheUsers)
{
    pc.put('C', "CONFIG.SYS", "FILES=20" + crlf + "BUFFERS=15" + crlf);
    fs::create_directories(pc.path('C', "PRD"));
    scenario_result r = run_scenario(pc, "Accy" "MINE<Enter>y" "DOS<Enter><Enter>y");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.closing_note, heading +
                                  "  C:\\MINE, the program directory: made, with 35 new files, DRVCFG.MEM among them\n"
                                  "    " + host(pc.drive('C')) + "/MINE\n");
}

// Only the installer's own files are counted; another file on the diskette
// stays and is not told.
TEST_F(Account, OfADataDiskCountsOnlyItsOwnFiles)
{
    pc.put('B', "KEEP.TXT", "not the installer's");
    scenario_result r = run_scenario(pc, "Cx");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.closing_note, heading + "  B:\\, the Data Disk: 33 new files, DRVCFG.MEM among them\n"
                                        "    " + host(pc.drive('B')) + "\n");
}

// Esc after CONFIG.SYS was rewritten: what was done stays, and is told.
TEST_F(Account, AfterEscFollowingACONFIGSYSRewrite)
{
    fs::path boot = pc.root / "BOOT";
    fs::create_directories(boot);
    write_host_file(boot / "COMMAND.COM", "COMMAND.COM of the boot diskette");
    write_host_file(boot / "CONFIG.SYS", low_config);
    setenv("DOS_DRIVE_A", (boot.string() + ":" + pc.drive('A').string()).c_str(), 1);
    pc.drive('B');
    scenario_options o;
    o.start_dir = boot.string();
    scenario_result r = run_scenario(pc, "Bx<Esc>", o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.final_screen.line(1), "");  // the DOS screen stays as it was
    const std::string b = host(boot);
    EXPECT_EQ(r.closing_note, heading + "  A:\\CONFIG.SYS: rewritten; the old one is A:\\CONFIG.OLD\n"
                                        "    " + b + "/CONFIG.SYS\n"
                                        "    " + b + "/CONFIG.OLD (the old one)\n"
                                        "  B:\\, the Program Disk: 1 new file\n"
                                        "    " + host(pc.drive('B')) + "\n");
}

TEST_F(Account, NothingChangedTellsNothing)
{
    pc.drive('C');
    for (const char* script : {"<Esc>", "A<Esc>", "Afcy", "C<Esc>"}) {
        scenario_result r = run_scenario(pc, script);
        EXPECT_EQ(r.closing_note, "") << script;
    }
}

// In one process: the journal folded into what each file became.
class AccountOfTheJournal : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override
    {
        pc.put('A', "SOURCE.DBF", "source");
        pc.put('B', "OLD.TXT", "old");
        pc.put('B', "GONE.TXT", "gone");
        pc.boot();
        installer::start_account();
    }
};

TEST_F(AccountOfTheJournal, ShowsWhatEachFileBecameOverTheRun)
{
    EXPECT_EQ(dos::account_text(), "");
    dos::copy_file("A:SOURCE.DBF", "B:TEMP.DBF", 512);
    dos::remove_file("B:TEMP.DBF");  // made and removed: no change
    EXPECT_EQ(dos::account_text(), "");
    EXPECT_STREQ(dos::closing_note(), "");
    dos::copy_file("A:SOURCE.DBF", "B:OLD.TXT", 512);
    dos::remove_file("B:GONE.TXT");
    dos::copy_file("A:SOURCE.DBF", "B:GONE.TXT", 512);  // removed and made again: replaced
    dos::remove_file("B:OLD.TXT");                      // replaced and removed: removed
    const std::string b = host(pc.drive('B'));
    const std::string expected = heading + "  B:\\OLD.TXT: removed\n    " + b + "/OLD.TXT\n" +
                                 "  B:\\GONE.TXT: replaced\n    " + b + "/GONE.TXT\n";
    EXPECT_EQ(dos::account_text(), expected);
    EXPECT_EQ(dos::closing_note(), expected);  // kept up to date for every end
}

TEST_F(AccountOfTheJournal, ANamedFolderCountsItsFilesAndADirectoryMadeIsOne)
{
    dos::name_place("Data Disk", "B:\\");
    dos::name_place("Program Disk", "B:\\");  // the same folder: both names
    dos::name_place("Nowhere", "Q:\\");        // no such drive: not named
    ASSERT_EQ(dos::make_directory("A:\\NEW"), 0);
    dos::copy_file("A:SOURCE.DBF", "A:\\NEW\\ONE.DBF", 512);
    dos::copy_file("A:SOURCE.DBF", "B:ONE.DBF", 512);
    dos::copy_file("A:SOURCE.DBF", "B:OLD.TXT", 512);
    dos::remove_file("B:GONE.TXT");
    EXPECT_EQ(dos::account_text(), heading + "  A:\\NEW: made, with 1 new file\n    " + host(pc.drive('A')) +
                                             "/NEW\n" + "  B:\\, the Data Disk and Program Disk: 1 new file, 1 file "
                                                        "replaced, 1 file removed\n    " +
                                             host(pc.drive('B')) + "\n");
}

// The account is the PC's: a boot ends it, and what follows is not told.
TEST_F(AccountOfTheJournal, EndsAtTheNextBoot)
{
    ASSERT_EQ(dos::make_directory("B:D"), 0);
    EXPECT_EQ(dos::closing_note(), heading + "  B:\\D: made\n    " + host(pc.drive('B')) + "/D\n");
    pc.boot();
    ASSERT_EQ(dos::make_directory("B:E"), 0);
    EXPECT_EQ(dos::account_text(), "");
    EXPECT_EQ(std::string(dos::closing_note()).find("B:\\E"), std::string::npos);
}

}  // namespace
