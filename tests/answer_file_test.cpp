// Installations from an answer file, with no terminal: the three flows, the
// runs that end at a question the file does not answer well, the command
// lines refused before anything is changed, and the log of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "distribution.h"
#include "fat_image.h"
#include "headless_run.h"
#include "terminal_session.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// The CONFIG.SYS texts are written and compared byte for byte, so the CR LF line end has to stand
// in both the file put in and the file expected. A rewrite that left a bare LF would fail the
// comparison.
const std::string crlf = "\r\n";

// Fixture for runs of the real installer as a child process. A test first calls hard_disk_pc or
// two_floppy_pc, which lays out the drives' folders under pc.root and returns the arguments,
// environment and start folder; it may then alter these options, and replay adds the answer file
// and starts the program. What the test checks is the exit status, the two output streams and the
// files left in the folders.
class AnswerFile : public testing::Test {
protected:
    test_pc pc;
    // Name and contents of the files on the distribution diskette. hard_disk_pc fills it; after
    // two_floppy_pc it is still empty, and the tests compare with the files in dist instead.
    std::map<std::string, std::string> diskette;
    // Host folders standing for diskettes, set by two_floppy_pc. Their last path component doubles
    // as the diskette's label in the answers: boot is A:BOOT, blank2 is B:BLANK2.
    fs::path dist, boot, blank1, blank2;

    // A hard disk in C: with too few buffers, the distribution diskette in A:.
    headless_options hard_disk_pc()
    {
        diskette = put_distribution(pc);
        // FILES=30 is enough and BUFFERS=10 is not, so an installation has exactly one value to
        // raise: the result is FILES=30 and BUFFERS=15, with the old file kept as CONFIG.OLD.
        pc.put('C', "CONFIG.SYS", "FILES=30" + crlf + "BUFFERS=10" + crlf);
        // The braces fill args, env and start_dir in that order. Drive letters without a variable
        // here, such as D:, are drives the installer reports as not set up.
        return {{}, {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_C", pc.drive('C').string()}},
                pc.drive('A').string(), {}};
    }

    // Two diskette drives: the distribution and a boot diskette for A:, two
    // blank diskettes for B:.
    headless_options two_floppy_pc()
    {
        dist = pc.root / "DIST", boot = pc.root / "BOOT", blank1 = pc.root / "BLANK1", blank2 = pc.root / "BLANK2";
        for (const fs::path& p : {dist, boot, blank1, blank2})
            fs::create_directories(p);
        // The distribution is first laid out under the letter X to get its names and contents,
        // then copied to DIST. The options returned below have no variable for X, so the installer
        // meets these files as the diskette DIST in A:.
        for (const auto& [name, body] : put_distribution(pc, 'X'))
            write_host_file(dist / name, body);
        // The installer knows a boot diskette by its COMMAND.COM; without this file
        // insert-boot-disk would be refused with "A: holds no COMMAND.COM".
        write_host_file(boot / "COMMAND.COM", "COMMAND.COM of the boot diskette" + crlf);
        // The opposite of the hard disk's case: BUFFERS=20 is enough and FILES=10 is too low, so
        // the rewritten file reads FILES=20 and BUFFERS=20.
        write_host_file(boot / "CONFIG.SYS", "FILES=10" + crlf + "BUFFERS=20" + crlf);
        // A colon separates the diskettes of one drive, and the first is in the drive at the
        // start: DIST in A: and BLANK1 in B:. The others get in when an answer names them.
        return {{},
                {{"DOS_DRIVE_A", dist.string() + ":" + boot.string()},
                 {"DOS_DRIVE_B", blank1.string() + ":" + blank2.string()}},
                dist.string(), {}};
    }

    // Runs the installer with the answers (and the further arguments).
    headless_result replay(headless_options o, const std::string& answers, std::vector<std::string> more = {})
    {
        // The file has the same name in each run, so a later replay in the same test overwrites
        // the answers of the one before.
        write_host_file(pc.root / "answers.txt", answers);
        // This assignment replaces what the caller had in o.args. Further options have to come
        // through more, which is put after --answers; a second --answers in more thus follows the
        // first on the command line.
        o.args = {"--answers", (pc.root / "answers.txt").string()};
        o.args.insert(o.args.end(), more.begin(), more.end());
        return run_headless(pc.root / "run", o);
    }

    // The path as replay passes it to the program. Refusal lines start with it, so the expected
    // texts are built from this function rather than from a fixed name.
    std::string answers_file() const { return (pc.root / "answers.txt").string(); }
};

const std::string hard_drive_answers = "menu = A\n"
                                       "install-drive = C\n"
                                       "boot-drive = C\n"
                                       "drives-correct = Y\n"
                                       "dos-directory = DOS\n"
                                       "wordperfect-directory = WP51\n"
                                       "directories-correct = Y\n";

TEST_F(AnswerFile, HardDriveInstallationRunsToItsEnd)
{
    headless_result r = replay(hard_disk_pc(), hard_drive_answers);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The loop covers what was copied from the diskette. DRVCFG.MEM is checked separately below,
    // because its contents come from the answers for the two directories.
    for (const auto& [name, body] : diskette)
        EXPECT_EQ(pc.get('C', "PRD/" + name), body) << name;
    std::string config = pc.get('C', "PRD/DRVCFG.MEM");
    EXPECT_NE(config.find("C:\\DOS"), std::string::npos);
    EXPECT_NE(config.find("C:\\WP51"), std::string::npos);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "FILES=30" + crlf + "BUFFERS=15" + crlf);
    // The closing message, where a terminal would have left it, and the
    // account of the changes below it.
    std::vector<std::string> out = text_lines(r.out);
    auto at = std::find(out.begin(), out.end(), "Installation Complete.  Reboot system before running program.");
    ASSERT_LE(at + 5, out.end()) << r.out;
    // Five lines are compared as one block, so an extra or missing line between the closing
    // message and the account fails too. The CONFIG.SYS line is among them because BUFFERS was
    // raised from 10 to 15.
    EXPECT_EQ(std::vector<std::string>(at, at + 5),
              (std::vector<std::string>{"Installation Complete.  Reboot system before running program.",
                                        "TO USE (after rebooting) -- Change To Program Directory",
                                        std::string(28, ' ') + "Type PRD",
                                        "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD",
                                        "What the installer changed:"}));
}

// Asked again after N, each question takes its next answer; the directory
// question of an existing \PRD takes its line.
TEST_F(AnswerFile, QuestionsAskedAgainTakeTheirAnswersInOrder)
{
    headless_options o = hard_disk_pc();
    pc.put('D', "PLACEHOLDER", "");
    // Drive D: has to be set up, as the first round of answers chooses it; otherwise the run would
    // end with a drive error after the questions instead of going round again.
    o.env["DOS_DRIVE_D"] = pc.drive('D').string();
    // An existing PRD directory makes the installer ask for another name, which brings in the
    // program-directory and directory-correct questions.
    fs::create_directories(pc.drive('C') / "PRD");
    // Three loops run twice here. The drives go from D and D, turned down with n, to C and C; the
    // directory goes from FIRST to MAIL; the DOS directory goes from DOS to DOS6. The nth time a
    // question is asked it takes its nth line. An empty value after the equals sign is a given
    // answer, not a missing one, and letters are taken in either case.
    headless_result r = replay(o, "menu = a\n"
                                  "install-drive = D\n"
                                  "boot-drive = D\n"
                                  "drives-correct = n\n"
                                  "install-drive = c\n"
                                  "boot-drive = C\n"
                                  "drives-correct = Y\n"
                                  "program-directory = FIRST\n"
                                  "directory-correct = N\n"
                                  "program-directory = MAIL\n"
                                  "directory-correct = Y\n"
                                  "dos-directory = DOS\n"
                                  "wordperfect-directory =\n"
                                  "directories-correct = N\n"
                                  "dos-directory = DOS6\n"
                                  "wordperfect-directory =\n"
                                  "directories-correct = y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pc.get('C', "MAIL/PRD.EXE"), diskette["PRD.EXE"]);
    // Neither answer that was turned down may leave a trace: FIRST must not have been made before
    // directory-correct was answered, nor PRD on D: before drives-correct.
    EXPECT_FALSE(pc.has('C', "FIRST"));
    EXPECT_FALSE(pc.has('D', "PRD"));
    std::string config = pc.get('C', "MAIL/DRVCFG.MEM");
    // The search has to include the 6. C:\DOS alone is also the beginning of C:\DOS6 and would be
    // found whichever round had won.
    EXPECT_NE(config.find("C:\\DOS6"), std::string::npos);
    EXPECT_NE(config.find("C:\\MAIL"), std::string::npos);
}

TEST_F(AnswerFile, TwoFloppyInstallationPutsTheDiskettesIn)
{
    // BLANK1 first gets COMMAND.COM from BOOT. It stays in B: while A: changes to DIST, and gets
    // the program. Then BLANK2 replaces it and gets the data files. Each answer states what is in
    // both drives from that question on.
    headless_result r = replay(two_floppy_pc(), "menu = B\n"
                                                "insert-boot-disk = A:BOOT B:BLANK1\n"
                                                "insert-postrider-disk = A:DIST B:BLANK1\n"
                                                "insert-another-disk = A:DIST B:BLANK2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_host_file(blank1 / "PRD.EXE"), read_host_file(dist / "PRD.EXE"));
    EXPECT_EQ(read_host_file(blank1 / "COMMAND.COM"), read_host_file(boot / "COMMAND.COM"));
    EXPECT_EQ(read_host_file(blank2 / "COMPANY.DBF"), read_host_file(dist / "COMPANY.DBF"));
    // COMPANY.DBF on BLANK2 shows that the data arrived; the absence of PRD.EXE shows that the
    // copying of the program had ended before the diskettes were changed.
    EXPECT_FALSE(fs::exists(blank2 / "PRD.EXE"));
    EXPECT_EQ(read_host_file(boot / "CONFIG.SYS"), "FILES=20" + crlf + "BUFFERS=20" + crlf);
}

// An image diskette is known by its volume label, or without one by its
// file name.
TEST_F(AnswerFile, DisketteImagesAreNamedByVolumeLabelOrFileName)
{
    // This comes before any image is made, so that on a host without the tools the test is skipped
    // and does not fail at its setup.
    SKIP_WITHOUT_FAT_TOOLS();
    headless_options o = two_floppy_pc();
    // This image has a volume label, so the answer calls it MSDOS6 and not boot.img. The two
    // images below are made without one and go by program.img and data.img.
    fat_image boot_image = make_diskette(pc.root / "boot.img", 1440, "MSDOS6");
    put_file(boot_image, "COMMAND.COM", read_host_file(boot / "COMMAND.COM"));
    put_file(boot_image, "CONFIG.SYS", "FILES=30" + crlf + "BUFFERS=30" + crlf);
    fat_image program = make_diskette(pc.root / "program.img", 1440);
    fat_image data = make_diskette(pc.root / "data.img", 1440);
    o.env["DOS_DRIVE_A"] = dist.string() + ":" + boot_image.file.string();
    o.env["DOS_DRIVE_B"] = program.file.string() + ":" + data.file.string();
    // The last two answers name one drive each, and the other keeps its diskette: program.img
    // stays in B: while DIST goes into A:, and DIST stays in A: for data.img.
    headless_result r = replay(o, "menu = B\n"
                                  "insert-boot-disk = A:MSDOS6 B:program.img\n"
                                  "insert-postrider-disk = A:DIST\n"
                                  "insert-another-disk = B:data.img\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The files are read into a map of its own because the lookup by [] gives an empty text for a
    // missing name. A missing PRD.EXE then shows as a difference in contents.
    std::map<std::string, std::string> on_program = files_on(program);
    EXPECT_EQ(on_program["PRD.EXE"], read_host_file(dist / "PRD.EXE"));
    EXPECT_EQ(on_program.count("COMPANY.DBF"), 0u);
    EXPECT_EQ(files_on(data)["COMPANY.DBF"], read_host_file(dist / "COMPANY.DBF"));
    // Reading the files back would not show damage elsewhere in the image, so the file system that
    // the installer wrote is checked as a whole too.
    EXPECT_TRUE(passes_fsck(program));
    EXPECT_TRUE(passes_fsck(data));
}

TEST_F(AnswerFile, DataDiskTakesTheDisketteOfB)
{
    headless_options o = two_floppy_pc();
    // DIST is in A: from the start, so the answer has to name B: alone. It changes B: from BLANK1
    // to BLANK2.
    headless_result r = replay(o, "menu = C\ninsert-formatted-disk = B:BLANK2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the output begins with the text. The account that follows names host folders and is not
    // compared.
    EXPECT_EQ(r.out.rfind("Copy Complete\nWhat the installer changed:\n", 0), 0u) << r.out;
    EXPECT_EQ(read_host_file(blank2 / "LBL3.LBL"), read_host_file(dist / "LBL3.LBL"));
    // BLANK1 was in B: when the program started. Anything on it would mean that the copying began
    // before the answer's diskette was put in.
    EXPECT_TRUE(fs::is_empty(blank1));
}

TEST_F(AnswerFile, EscAnswersCancelAsTheKeyDoes)
{
    // Esc is an answer like the others and ends the run with status 0 and no output. A question
    // without an answer, as in the next test, gives status 1.
    headless_result r = replay(hard_disk_pc(), "menu = A\ninstall-drive = Esc\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(pc.has('C', "PRD"));
}

// A run the file cannot carry through ends at the question, at once, with
// one line naming it, and changes nothing more.
TEST_F(AnswerFile, AMissingOrRefusedAnswerEndsTheRunAtItsQuestion)
{
    struct {
        const char* answers;
        const char* line;  // after "install: <file>"
    } cases[] = {
        {"menu = A\ninstall-drive = C\n", ": question boot-drive: the file has no answer for it"},
        {"menu = A\ninstall-drive = C\nboot-drive = C\ndrives-correct = N\n",
         ": question install-drive: the file has no answer for it this time (it is asked again; the file answers "
         "it 1 time)"},
        {"# hard disk\nmenu = A\ninstall-drive = K\n",
         ":3: question install-drive: answer \"K\" refused: a drive is a letter from A to J, or the answer is Esc"},
        {"menu = D\n", ":1: question menu: answer \"D\" refused: the answer is one of A, a, B, b, C, c, Esc"},
        {"menu = A\ninstall-drive = C\nboot-drive = C\ndrives-correct = maybe\n",
         ":4: question drives-correct: answer \"maybe\" refused: the answer is Y, N or Esc"},
    };
    for (const auto& c : cases) {
        // One PC serves the whole loop. These runs end before C: is changed, so a case does not
        // depend on those before it.
        headless_result r = replay(hard_disk_pc(), c.answers);
        EXPECT_EQ(r.status, 1) << c.answers;
        EXPECT_EQ(r.err, "install: " + answers_file() + c.line + "\n");
        EXPECT_EQ(r.out, "") << c.answers;
        EXPECT_FALSE(pc.has('C', "PRD")) << c.answers;
    }
}

// The hard-drive flow wants the Postrider Disk in A: before it changes
// anything: with another diskette in first, the file says which to put in.
TEST_F(AnswerFile, TheHardDriveFlowTakesThePostriderDiskFromTheFile)
{
    headless_options o = hard_disk_pc();
    fs::path other = pc.root / "OTHER";
    fs::create_directories(other);
    // OTHER comes first and is therefore in A: at the start; the distribution waits as the second
    // diskette. The start folder below is changed to match the diskette that is in.
    o.env["DOS_DRIVE_A"] = other.string() + ":" + pc.drive('A').string();
    o.start_dir = other.string();
    headless_result missing = replay(o, hard_drive_answers);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "install: " + answers_file() + ": question insert-postrider-disk: the file has no answer for it\n");
    EXPECT_FALSE(pc.has('C', "PRD"));
    // The diskette's label is the name of its folder, here A, so the answer reads A:A. It is
    // appended after the directory answers, and the question finds it by its name. The run can use
    // the same PC because the one before it changed nothing on C:.
    headless_result r = replay(o, hard_drive_answers + "insert-postrider-disk = A:A\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pc.get('C', "PRD/PRD.EXE"), diskette["PRD.EXE"]);
}

// The program directory is one DOS name, as the typed line is held to.
TEST_F(AnswerFile, AProgramDirectoryTheLineWouldNotTakeIsRefused)
{
    struct {
        const char* name;
        const char* why;
    } cases[] = {
        {"\\MAIL", "the question does not take '\\' as character 1"},
        {"C:MAIL", "the question does not take ':' as character 2"},
        {"MAILINGLIST", "the question does not take 'I' as character 9"},
        {"MAIL.", "the question does not take a line that ends so"},
        {"ABCDEFGHIJKLM", "longer than the 12 characters it takes"},
        // What the keys would have to type again.
        {"", "no name was given"},
        {"prd", "C:\\PRD exists"},
        {"CON", "CON is the name of a device"},
    };
    for (const auto& c : cases) {
        headless_options o = hard_disk_pc();
        fs::create_directories(pc.drive('C') / "PRD");
        headless_result r = replay(o, "menu = A\ninstall-drive = C\nboot-drive = C\ndrives-correct = Y\n"
                                      "program-directory = " + std::string(c.name) + "\n");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "install: " + answers_file() + ":5: question program-directory: answer \"" + c.name +
                             "\" refused: " + c.why + "\n");
        // The whole listing is compared, so a directory made under a refused name or a CONFIG.OLD
        // would show as well as a missing file.
        EXPECT_EQ(host_names(pc.drive('C')), (std::set<std::string>{"CONFIG.SYS", "PRD"})) << c.name;
    }
}

// A diskette with data files on it is refused for a data disk, from the
// file as at the keys.
TEST_F(AnswerFile, ADataDisketteInUseIsRefusedForTheDataDisk)
{
    headless_options o = two_floppy_pc();
    // One data file is enough to make the diskette count as in use. It is put on BLANK2, the one
    // the answer names, and not on BLANK1, which is in the drive at the start.
    write_host_file(blank2 / "CUSTOMER.DBF", "records in use");
    headless_result r = replay(o, "menu = C\ninsert-formatted-disk = B:BLANK2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: " + answers_file() +
                         ":2: question insert-formatted-disk: answer \"B:BLANK2\" refused: The Disk in B: already holds "
                         "data files. (B: holds CUSTOMER.DBF)\n");
    // Both checks are needed: the first shows that the user's records were not written over, the
    // second that nothing was added beside them.
    EXPECT_EQ(read_host_file(blank2 / "CUSTOMER.DBF"), "records in use");
    EXPECT_EQ(host_names(blank2), std::set<std::string>{"CUSTOMER.DBF"});
}

TEST_F(AnswerFile, ATextLongerThanItsFieldIsRefused)
{
    // The letters A to U are 21 characters, one more than the field takes. The text is refused as
    // a whole and not cut to 20.
    headless_result r = replay(hard_disk_pc(), "menu = A\ninstall-drive = C\nboot-drive = C\ndrives-correct = Y\n"
                                               "dos-directory = ABCDEFGHIJKLMNOPQRSTU\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: " + answers_file() +
                         ":5: question dos-directory: answer \"ABCDEFGHIJKLMNOPQRSTU\" refused: longer than the 20 "
                         "characters it takes\n");
    EXPECT_FALSE(pc.has('C', "PRD/DRVCFG.MEM"));
}

TEST_F(AnswerFile, AWrongOrUnknownDisketteEndsTheRunAtItsScreen)
{
    // Each answer is checked against what both drives then hold, not just the drive it names. In
    // the second case B:BLANK1 leaves BOOT in A:, so the refusal is about A:. In the fourth,
    // COMMAND.COM has gone to BLANK1 and B: changes to BLANK2 too early; "1 of 2" and "2 of 2" are
    // their places in the drive's list.
    struct {
        const char* answers;
        const char* line;
    } cases[] = {
        {"menu = B\ninsert-boot-disk = A:DIST B:BLANK1\n",
         ":2: question insert-boot-disk: answer \"A:DIST B:BLANK1\" refused: This is not the disk used to Start your "
         "Computer. (A: holds no COMMAND.COM)"},
        {"menu = B\ninsert-boot-disk = A:BOOT B:BLANK1\ninsert-postrider-disk = B:BLANK1\n",
         ":3: question insert-postrider-disk: answer \"B:BLANK1\" refused: The Disk in A: is not the Postrider Disk. "
         "(A: holds no PRD.EXE)"},
        {"menu = b\ninsert-boot-disk = A:BOOT B:BLANK1\ninsert-postrider-disk = A:DIST\n"
         "insert-another-disk = A:DIST B:BLANK1\n",
         ":4: question insert-another-disk: answer \"A:DIST B:BLANK1\" refused: You did not insert another Formatted "
         "Disk in B: (B: holds PRD.EXE, as the Program Disk does)"},
        {"menu = B\ninsert-boot-disk = A:BOOT B:BLANK1\ninsert-postrider-disk = A:DIST B:BLANK2\n",
         ":3: question insert-postrider-disk: answer \"A:DIST B:BLANK2\" refused: You did not leave the same Disk in "
         "B: (COMMAND.COM went to BLANK1, 1 of 2; B: holds BLANK2, 2 of 2)"},
        {"menu = C\ninsert-formatted-disk = A:BOOT B:BLANK2\n",
         ":2: question insert-formatted-disk: answer \"A:BOOT B:BLANK2\" refused: The Disk in A: is not the "
         "Postrider Disk. (A: holds no PRD.EXE)"},
        {"menu = B\ninsert-boot-disk = A:BOOT B:BLANK3\n",
         ":2: question insert-boot-disk: answer \"A:BOOT B:BLANK3\" refused: drive B: has no diskette BLANK3 (it has "
         "BLANK1, BLANK2)"},
        {"menu = B\ninsert-boot-disk = A:BOOT D:DISK\n",
         ":2: question insert-boot-disk: answer \"A:BOOT D:DISK\" refused: there is no drive D:"},
        {"menu = B\ninsert-boot-disk = BOOT\n",
         ":2: question insert-boot-disk: answer \"BOOT\" refused: each diskette is given as a drive letter A to J, a "
         "colon and its label, as in A:BOOT"},
    };
    for (const auto& c : cases) {
        headless_options o = two_floppy_pc();
        headless_result r = replay(o, c.answers);
        EXPECT_EQ(r.status, 1) << c.answers;
        EXPECT_EQ(r.err, "install: " + answers_file() + c.line + "\n");
        EXPECT_FALSE(fs::exists(blank2 / "COMPANY.DBF")) << c.answers;
        // Some cases get past the boot diskette and so leave COMMAND.COM on BLANK1 and a changed
        // CONFIG.SYS on BOOT. The whole root is cleared and two_floppy_pc lays it out again, so
        // each case starts with blank diskettes.
        fs::remove_all(pc.root);
        fs::create_directories(pc.root);
    }
}

// The command line is checked whole, the answer file read and the log
// opened, before the PC is touched: one line, status 2.
TEST_F(AnswerFile, AMalformedFileOrAWrongCommandLineChangesNothing)
{
    headless_options o = hard_disk_pc();
    // The parent folder does not exist, so the path can be neither read nor created. One name thus
    // serves for a log, an answer file and a recording that cannot be opened.
    std::string missing_folder = (pc.root / "no-such-folder" / "x").string();
    write_host_file(pc.root / "good.txt", hard_drive_answers);
    std::string good = (pc.root / "good.txt").string();
    // Empty answers stand for hard_drive_answers, so that the fault in such a case is in the
    // arguments alone. The arguments follow "--answers FILE"; in the case with a second --answers,
    // the message names the later file.
    struct {
        std::string answers;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"menu = A\nboot drive C\n", {},
         answers_file() + ":2: not an answer: a line is \"question = answer\" or a comment starting with #"},
        {"menu = A\ninstal-drive = C\n", {}, answers_file() + ":2: no question is named \"instal-drive\""},
        {"", {"--log", missing_folder}, "the log " + missing_folder + ": No such file or directory"},
        {"", {"--record", good}, "--answers and --record do not go together: a replay asks nothing to record (try build/install --help)"},
        {"", {"--answers", missing_folder}, missing_folder + ": No such file or directory"},
        {"", {"--log"}, "--log needs a FILE (try build/install --help)"},
        {"", {"--log="}, "--log needs a FILE, not an empty name (try build/install --help)"},
        {"", {"--tty"}, "unknown option --tty (try build/install --help)"},
    };
    for (const auto& c : cases) {
        headless_result r = replay(o, c.answers.empty() ? hard_drive_answers : c.answers, c.args);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err, "install: " + c.line + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(host_names(pc.drive('C')), std::set<std::string>{"CONFIG.SYS"}) << c.line;
    }
    EXPECT_FALSE(fs::exists(missing_folder));
    // A recording that cannot be made is refused as well, at the terminal
    // too; the log it came with is not left behind, an earlier one is kept.
    fs::path new_log = pc.root / "new.log", old_log = pc.root / "old.log";
    write_host_file(old_log, "an earlier run\n");
    for (const fs::path& log : {new_log, old_log}) {
        // This calls run_headless directly because replay would add --answers, which is refused
        // together with --record before the recording is opened.
        headless_result r = run_headless(
            pc.root / "run", {{"--log", log.string(), "--record", missing_folder}, o.env, o.start_dir, {}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "install: the recording " + missing_folder + ": No such file or directory\n");
    }
    // The log is opened before the recording fails. One that this run created has to be removed
    // again, while the earlier run's log must keep its text with nothing appended.
    EXPECT_FALSE(fs::exists(new_log));
    EXPECT_EQ(read_host_file(old_log), "an earlier run\n");
}

// As a script would pipe them in.
TEST_F(AnswerFile, AnswersCanComeFromStandardInput)
{
    headless_options o = hard_disk_pc();
    // A single hyphen stands for standard input. replay is not used here, as it passes a file's
    // path.
    o.args = {"--answers", "-"};
    o.input = hard_drive_answers;
    headless_result r = run_headless(pc.root / "run", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pc.has('C', "PRD/DRVCFG.MEM"));
    // The program is already installed on C: by now, which does not matter: Q is outside A to J
    // and the run ends at the second question. The message has "standard input" where the file's
    // path would be.
    o.input = "menu = A\ninstall-drive = Q\n";
    r = run_headless(pc.root / "run", o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: standard input:2: question install-drive: answer \"Q\" refused: a drive is a letter "
                     "from A to J, or the answer is Esc\n");
}

// No terminal is needed at all: the run_headless process has no controlling
// terminal and its standard files are plain files.
TEST_F(AnswerFile, ARunWithoutAnyTerminalAtAllNeedsNoKey)
{
    headless_result r = replay(hard_disk_pc(), hard_drive_answers);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pc.has('C', "PRD/DRVCFG.MEM"));
    // The same PC without an answer file: the terminal is looked for.
    headless_result at_terminal = run_headless(pc.root / "run2", {{}, {}, pc.drive('A').string(), {}});
    EXPECT_EQ(at_terminal.status, 1);
    EXPECT_NE(at_terminal.err.find("no terminal"), std::string::npos) << at_terminal.err;
}

}  // namespace

namespace {

// What each option's file must be, checked before anything is changed: a
// file of another kind is one line and status 2, and nothing waits on a
// fifo or reads a device that never ends. A log that cannot be written is
// one line when it happens: the installation goes on and ends with status 1.
struct option_file_case {
    // Also the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Sets up the case in the folder and gives the arguments after
    // "--answers FILE" (FILE is the answers, or what "answers" names here).
    std::vector<std::string> (*arrange)(const fs::path& folder, std::string& answers, std::string& input);
    // 2 is a refusal before the PC is touched, 1 a run with a failure on the way, 0 a run without
    // one.
    int status;
    // The line on standard error, with {dir} for the folder.
    const char* line;
    // Kept apart from status, since one does not follow from the other: LogIntoAFullDisk ends with
    // status 1 and is installed all the same.
    bool installed;  // the installation was made
};

// GoogleTest finds this by argument type when it prints a parameter. Without it a failure would
// show the bytes of the struct instead of the case's name.
void PrintTo(const option_file_case& c, std::ostream* os)
{
    *os << c.name;
}

// Makes a fifo that nothing has open at the other end. A plain open of it would wait, so a program
// that did not look at the kind of file first would hang the test.
std::string fifo_in(const fs::path& folder)
{
    std::string fifo = (folder / "fifo").string();
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
}

// The arrange functions are lambdas without captures, because the field is a plain function
// pointer; what they need comes in as arguments. Three of them point answers at something else,
// and others return a --log argument.
const option_file_case option_file_cases[] = {
    {"AnswersADirectory",
     [](const fs::path& f, std::string& answers, std::string&) {
         answers = f.string();
         return std::vector<std::string>{};
     },
     2, "install: {dir}: a directory, not an answer file (a plain text file, or - for standard input)", false},
    {"AnswersDevZero",
     [](const fs::path&, std::string& answers, std::string&) {
         answers = "/dev/zero";
         return std::vector<std::string>{};
     },
     2, "install: /dev/zero: a character device, not an answer file (a plain text file, or - for standard input)",
     false},
    {"AnswersAFifoWithoutWriter",
     [](const fs::path& f, std::string& answers, std::string&) {
         answers = fifo_in(f);
         return std::vector<std::string>{};
     },
     2, "install: {dir}/fifo: a fifo, not an answer file (a plain text file, or - for standard input)", false},
    {"AnswersOfMoreThanOneMiB",
     [](const fs::path& f, std::string& answers, std::string&) {
         answers = (f / "big.txt").string();
         // The comment line of 1048575 characters and its LF make exactly 1 MiB, 1048576 bytes.
         // The 134 bytes of hard_drive_answers bring it to the 1048710 in the message, so a change
         // to those answers changes the expected number.
         write_host_file(answers, std::string(1024 * 1024 - 1, '#') + "\n" + hard_drive_answers);
         return std::vector<std::string>{};
     },
     2, "install: {dir}/big.txt: 1048710 bytes, more than the 1 MiB an answer file may have", false},
    {"StandardInputOfMoreThanOneMiB",
     [](const fs::path&, std::string& answers, std::string& input) {
         answers = "-";
         // 2 * 1024 * 1024 is the 2097152 in the message. The size can be told because standard
         // input is a plain file here; from a pipe, as tested further down, the message has no
         // count.
         input = std::string(2 * 1024 * 1024, '#');
         return std::vector<std::string>{};
     },
     2, "install: standard input: 2097152 bytes, more than the 1 MiB an answer file may have", false},
    {"AnswersWithAByteOrderMark",
     [](const fs::path& f, std::string& answers, std::string&) {
         answers = (f / "bom.txt").string();
         write_host_file(answers, "\xEF\xBB\xBF" + hard_drive_answers);
         return std::vector<std::string>{};
     },
     0, "", true},
    {"LogIntoAFifoWithoutReader",
     [](const fs::path& f, std::string&, std::string&) { return std::vector<std::string>{"--log", fifo_in(f)}; },
     2, "install: the log {dir}/fifo: a fifo that no program reads from", false},
    {"LogIntoADirectory",
     [](const fs::path& f, std::string&, std::string&) { return std::vector<std::string>{"--log", f.string()}; }, 2,
     "install: the log {dir}: Is a directory", false},
    {"LogIntoAFullDisk",
     [](const fs::path&, std::string&, std::string&) { return std::vector<std::string>{"--log", "/dev/full"}; }, 1,
     "install: the log /dev/full cannot be written (No space left on device); the installation goes on without it",
     true},
    {"LogIntoTheAnswerFile",
     [](const fs::path&, std::string& answers, std::string&) {
         return std::vector<std::string>{"--log", answers};
     },
     2, "install: the log {answers} is the answer file: the log would be appended to the answers", false},
    {"LogIntoTheAnswerFileByAnotherName",
     [](const fs::path& f, std::string& answers, std::string&) {
         // The link has a path of its own but leads to the same file, so comparing the two names
         // would not be enough to notice that the log is the answer file.
         fs::create_symlink(answers, f / "link.txt");
         return std::vector<std::string>{"--log", (f / "link.txt").string()};
     },
     2, "install: the log {dir}/link.txt is the answer file: the log would be appended to the answers", false},
};

// AnswerFile already derives from testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class OptionFiles : public AnswerFile, public testing::WithParamInterface<option_file_case> {};

TEST_P(OptionFiles, AreCheckedForWhatTheOptionNeeds)
{
    const option_file_case& c = GetParam();
    headless_options o = hard_disk_pc();
    fs::path folder = pc.root / "files";
    fs::create_directories(folder);
    // The answers are written before arrange runs, because a case may link to the file. It also
    // exists in the cases that read something else, so that the last check can compare it.
    write_host_file(answers_file(), hard_drive_answers);
    std::string answers = answers_file();
    // arrange may change both answers and o.input through its references, so the arguments are put
    // together after it and not before.
    std::vector<std::string> more = c.arrange(folder, answers, o.input);
    o.args = {"--answers", answers};
    o.args.insert(o.args.end(), more.begin(), more.end());
    headless_result r = run_headless(pc.root / "run", o);
    EXPECT_EQ(r.status, c.status);
    std::string line = c.line;
    // Replaces the first place of each name, which is enough as a line has at most one of each.
    // {answers} becomes the path as arrange left it.
    for (auto [name, value] : {std::pair<std::string, std::string>{"{dir}", folder.string()}, {"{answers}", answers}})
        if (std::size_t at = line.find(name); at != std::string::npos)
            line.replace(at, name.size(), value);
    EXPECT_EQ(r.err, line.empty() ? "" : line + "\n");
    EXPECT_EQ(pc.has('C', "PRD/DRVCFG.MEM"), c.installed);
    // A refusal has to come before the PC is touched: nothing on standard output, and C: with its
    // CONFIG.SYS alone, without even an empty program directory.
    if (!c.installed) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(host_names(pc.drive('C')), std::set<std::string>{"CONFIG.SYS"});
    }
    EXPECT_EQ(read_host_file(answers_file()), hard_drive_answers) << "the answer file is never written";
}

// The lambda gives each test its case's name in place of a running number, so a single case can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(AnswerFile, OptionFiles, testing::ValuesIn(option_file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe that never ends is read no further than an answer file may go.
TEST(OptionFilesFromAPipe, AnEndlessStandardInputIsRefusedAtItsBound)
{
    // No drives are set up; the object supplies the folder for the two output files.
    test_pc pc;
    // The shell is there for the redirection. With exec the installer takes the shell's place, so
    // the status is its own. Were the input read to its end, this run would not finish.
    run_result r = run_program({"bash", "-c", std::string("exec ") + INSTALL_PROGRAM + " --answers - </dev/zero"},
                               (pc.root / "out").string(), (pc.root / "err").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "install: standard input: more than the 1 MiB an answer file may have\n");
    // A real pipe this time, with 3000000 bytes against the bound of 1048576. The shell gives the
    // status of the pipeline's last command, which is the installer.
    r = run_program({"bash", "-c", std::string("head -c 3000000 /dev/zero | exec ") + INSTALL_PROGRAM + " --answers -"},
                    (pc.root / "out").string(), (pc.root / "err").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "install: standard input: more than the 1 MiB an answer file may have\n");
}

// Without a terminal each message on standard output is a line of its own,
// ended by LF: DOS's CR LF reports too, and the messages DOS leaves without
// a line end do not run into what follows.
TEST_F(AnswerFile, StandardOutputIsInLinesEndedByLf)
{
    headless_options o = hard_disk_pc();
    // Replaces the file from hard_disk_pc by one in which both values are enough. The report is
    // then "config.sys ok" and not the one about a change.
    pc.put('C', "CONFIG.SYS", "FILES=30" + crlf + "BUFFERS=20" + crlf);
    headless_result ok = replay(o, hard_drive_answers);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out.find('\r'), std::string::npos) << ok.out;
    // One search across three messages shows that each starts on a line of its own. The 34 files
    // are those copied from the diskette; DRVCFG.MEM is made afterwards and is not in that count.
    EXPECT_NE(ok.out.find("\n       34 file(s) copied\nconfig.sys ok\nInstallation Complete\n"), std::string::npos)
        << ok.out;

    // The options have variables for A: and C: alone, so D: passes as a letter from A to J and
    // fails when the drive itself is wanted. That is status 1, and the report goes to standard
    // output.
    headless_result drive_error = replay(o, "menu = A\ninstall-drive = D\nboot-drive = D\ndrives-correct = Y\n");
    EXPECT_EQ(drive_error.status, 1);
    EXPECT_EQ(drive_error.out.find('\r'), std::string::npos) << drive_error.out;
    EXPECT_NE(drive_error.out.find("Error in selecting drive.\nD: is not set up: DOS_DRIVE_D is not in the environment\n"),
              std::string::npos)
        << drive_error.out;
}

// An answer no question asked for is named, with its line; the run is as
// it would be without it.
TEST_F(AnswerFile, AnAnswerNoQuestionTookIsNamedAtTheEnd)
{
    fs::path log = pc.root / "install.log";
    headless_result r = replay(hard_disk_pc(), hard_drive_answers + "program-directory = MAIL\n# done\nmenu = B\n",
                               {"--log", log.string()});
    // Answers left over are told on standard error but are no failure: the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "install: " + answers_file() + ":8: no question took the answer program-directory = MAIL\n" +
                         "install: " + answers_file() + ":10: no question took the answer menu = B\n");
    EXPECT_TRUE(pc.has('C', "PRD/DRVCFG.MEM"));
    EXPECT_FALSE(pc.has('C', "MAIL"));
    std::vector<std::string> lines = text_lines(read_host_file(log));
    // The log has the same message, led by "left over: " where standard error has "install: ". A
    // whole line has to match.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "left over: " + answers_file() + ":8: no question took the answer program-directory = MAIL"),
              lines.end());
}

// A label is matched as DOS matches names, without regard to case.
TEST_F(AnswerFile, DisketteLabelsAreMatchedWithoutRegardToCase)
{
    // The folders are DIST, BOOT, BLANK1 and BLANK2 in capitals; the answers mix the case of both
    // the labels and the drive letters.
    headless_result r = replay(two_floppy_pc(), "menu = B\n"
                                                "insert-boot-disk = a:boot b:Blank1\n"
                                                "insert-postrider-disk = A:dist\n"
                                                "insert-another-disk = B:blank2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_host_file(blank1 / "PRD.EXE"), read_host_file(dist / "PRD.EXE"));
    EXPECT_EQ(read_host_file(blank2 / "COMPANY.DBF"), read_host_file(dist / "COMPANY.DBF"));
}

// The answer files the README and the manual page show, each run as it
// stands on a fresh demo PC (tools/make-demo-pc, as tools/demo starts it).
std::vector<std::string> example_answer_files(const std::string& text, bool manual_page)
{
    std::vector<std::string> examples;
    std::string example;
    bool in_block = false;
    for (std::string line : text_lines(text)) {
        // In the manual page an example stands between .nf and .fi. Either mark closes what was
        // gathered, which is kept if it has a menu answer; so other blocks, such as command lines,
        // drop out.
        if (manual_page) {
            if (line == ".nf" || line == ".fi") {
                if (example.find("menu = ") != std::string::npos)
                    examples.push_back(example);
                example.clear();
                in_block = line == ".nf";
                continue;
            }
            // The page's source writes a hyphen as \-, and the question names are full of hyphens.
            // Undoing this gives the text a reader would copy; the loop ends because what it puts
            // in has no backslash.
            for (std::size_t at; (at = line.find("\\-")) != std::string::npos;)
                line.replace(at, 2, "-");
            if (in_block)
                example += line + "\n";
            continue;
        }
        // In the README an example is a block indented by four spaces, which are cut off. An empty
        // line belongs to a block that has begun and is passed over before one; the first other
        // line ends the block.
        if (line.rfind("    ", 0) == 0 || (line.empty() && !example.empty())) {
            example += (line.empty() ? "" : line.substr(4)) + "\n";
            continue;
        }
        if (example.find("menu = ") != std::string::npos)
            examples.push_back(example);
        example.clear();
    }
    return examples;
}

TEST(DocumentedAnswerFiles, RunOnTheDemoPc)
{
    std::string source = INSTALL_SOURCE_DIR;
    std::vector<std::string> examples = example_answer_files(read_host_file(source + "/README.md"), false);
    // The count is taken before the manual page's examples are added, so that each document is
    // held to its own two. Without these checks a change of layout that hid the examples would
    // leave the loop below with nothing to run and the test passing.
    std::size_t from_readme = examples.size();
    for (const std::string& e : example_answer_files(read_host_file(source + "/doc/install.1"), true))
        examples.push_back(e);
    ASSERT_GE(from_readme, 2u) << "the README shows a hard-drive and a two-floppy answer file";
    ASSERT_GE(examples.size() - from_readme, 2u) << "so does the manual page";
    for (const std::string& answers : examples) {
        // A new PC for each example, as a PRD directory or filled diskettes from the one before
        // would bring up other questions.
        test_pc pc;
        fs::path demo = pc.root / "demo-pc";
        run_result made = run_program({"bash", source + "/tools/make-demo-pc", demo.string()});
        ASSERT_EQ(made.status, 0);
        write_host_file(pc.root / "answers.txt", answers);
        std::string d = demo.string();
        // The environment offers the diskettes of the two-floppy flow and the hard disk at once,
        // so an example of either kind runs without the test having to know which it is.
        headless_result r = run_headless(
            pc.root / "run",
            {{"--answers", (pc.root / "answers.txt").string()},
             {{"DOS_DRIVE_A", d + "/A-dist:" + d + "/A-boot"},
              {"DOS_DRIVE_B", d + "/B-blank1:" + d + "/B-blank2"},
              {"DOS_DRIVE_C", d + "/C"}},
             d + "/A-dist",
             {}});
        EXPECT_EQ(r.status, 0) << answers << r.err;
        // An empty standard error also shows that no answer in the example was left over.
        EXPECT_EQ(r.err, "") << answers;
        // The two flows leave DRVCFG.MEM in different places: the hard drive's in the program
        // directory on C:, the diskettes' on the data disk, which is the second blank.
        EXPECT_TRUE(fs::exists(demo / "C" / "PRD" / "DRVCFG.MEM") || fs::exists(demo / "B-blank2" / "DRVCFG.MEM"))
            << answers;
    }
}

}  // namespace
