// The log of a run (--log): what a hard-drive installation leaves in it,
// entry by entry; the CONFIG.SYS change as a diff; failures; appending.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "distribution.h"
#include "headless_run.h"
#include "terminal_session.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// Runs the installer without a terminal against folders that stand for drives, then compares the
// log file it leaves with the answers given and the files found on the disks. Most tests go
// through logged_run, which lays out the diskette and the hard disk, runs the installer and
// returns the log as lines; entry then cuts one entry out of them. The log is appended to and its
// path is fixed within a test, so a test that runs the installer more than once removes the log
// before the next run.
const std::string crlf = "\r\n";

const std::string hard_drive_answers = "# one hard disk\n"
                                       "menu = A\n"
                                       "install-drive = C\n"
                                       "boot-drive = C\n"
                                       "drives-correct = Y\n"
                                       "dos-directory = DOS\n"
                                       "wordperfect-directory =\n"
                                       "directories-correct = Y\n";

class RunLog : public testing::Test {
protected:
    // Has to stay above log and answers: members are initialized in the order they are declared,
    // and both paths are built from pc.root.
    test_pc pc;
    // File name to contents, empty until logged_run fills it. The map iterates in name order,
    // which is also the order in which the copied files are expected in the log.
    std::map<std::string, std::string> diskette;
    fs::path log = pc.root / "install.log";
    fs::path answers = pc.root / "answers.txt";

    // A hard-drive installation from answers, logged; the log's lines.
    std::vector<std::string> logged_run(const std::string& config_sys, const std::string& answer_text,
                                        int expected_status = 0)
    {
        diskette = put_distribution(pc);
        // An empty text means no CONFIG.SYS at all, not an empty file; the run then logs the file
        // as created instead of changed.
        if (!config_sys.empty())
            pc.put('C', "CONFIG.SYS", config_sys);
        pc.drive('C');
        write_host_file(answers, answer_text);
        headless_result r = run_headless(
            pc.root / "run", {{"--log", log.string(), "--answers", answers.string()},
                              {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_C", pc.drive('C').string()}},
                              pc.drive('A').string(), {}});
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. After a wrong status the lines are still returned and the caller goes
        // on to check them.
        EXPECT_EQ(r.status, expected_status) << r.err;
        return text_lines(read_host_file(log));
    }

    // The host path of a file on drive C, given with forward slashes, such as PRD/DRVCFG.MEM.
    std::string c(const std::string& relative) const { return (pc.root / "C" / relative).string(); }
};

// The lines of the entry that starts with the heading: it and the indented
// lines under it.
std::vector<std::string> entry(const std::vector<std::string>& lines, const std::string& heading)
{
    // The heading has to match a whole line, and the first match wins, so with two runs in one log
    // this would give the older entry. A missing heading gives an empty vector, which shows up as
    // a failed comparison in the caller.
    auto at = std::find(lines.begin(), lines.end(), heading);
    if (at == lines.end())
        return {};
    std::vector<std::string> e{*at};
    // Four blanks or more keep a line in the entry, so a report line with its own leading blanks
    // still belongs to it. An empty line or the next heading ends it.
    for (++at; at != lines.end() && at->rfind("    ", 0) == 0; ++at)
        e.push_back(*at);
    return e;
}

TEST_F(RunLog, AHardDriveRunLogsEachStepInOrder)
{
    write_host_file(log, "an earlier run\n");
    std::vector<std::string> lines = logged_run("FILES=30" + crlf + "BUFFERS=10" + crlf, hard_drive_answers);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "an earlier run");  // appended to
    // rfind with position 0 matches only at the start of the line. The rest holds the time, which
    // differs from run to run.
    EXPECT_EQ(lines[1].rfind("started ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", without a terminal, answers from " + answers.string()), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "drive A: DOS_DRIVE_A=" + pc.drive('A').string());
    EXPECT_EQ(lines[3], "drive C: DOS_DRIVE_C=" + pc.drive('C').string());
    EXPECT_EQ(lines[4], "answer menu = A  (" + answers.string() + ":2)");

    // Every entry in order, with every file written: its DOS path, its host
    // path and its size as it stands on the disk now.
    std::vector<std::string> headings;
    // Starts at index 4, past the earlier run's line, the start entry and the two drives. The
    // indented lines are left out here, and the final screen is compared on its own below.
    for (auto l = lines.begin() + 4; l != lines.end() && *l != "screen at the end:"; ++l)
        if (l->rfind("    ", 0) != 0)
            headings.push_back(*l);
    auto made = [&](const std::string& dos, const std::string& host) {
        return "made " + dos + "  " + c(host) + "  " + std::to_string(read_host_file(c(host)).size()) + " bytes";
    };
    std::string from = "  (" + answers.string() + ":";
    std::vector<std::string> expected = {
        "answer menu = A" + from + "2)",
        "answer install-drive = C" + from + "3)",
        "answer boot-drive = C" + from + "4)",
        "answer drives-correct = Y" + from + "5)",
        "command A:\\>C:",
        "error level 0 from C:",
        "command C:\\>C:",
        "error level 0 from C:",
        "command C:\\>C:",
        "error level 0 from C:",
        "directory made C:\\PRD  " + c("PRD"),
        "command C:\\PRD>COPY A:*.*",
    };
    // One entry for each diskette file, between the COPY command and its error level: a file's
    // entry comes when it is written, and the command's result after all of them.
    for (const auto& [name, body] : diskette)
        expected.push_back(made("C:\\PRD\\" + name, "PRD/" + name));
    // CONFIG.SYS ends up with FILES=30 and BUFFERS=15, each with CR and LF: 10 + 12 = 22 bytes.
    // The backup is made before the file is replaced, and the entry with the diff follows the
    // replacement.
    expected.insert(expected.end(), {
                                        "error level 0 from COPY A:*.*, its report:",
                                        "command C:\\PRD>C:",
                                        "error level 0 from C:",
                                        "command C:\\>copy config.sys config.old",
                                        made("C:\\CONFIG.OLD", "CONFIG.OLD"),
                                        "error level 0 from copy config.sys config.old, its report:",
                                        "replaced C:\\CONFIG.SYS  " + c("CONFIG.SYS") + "  22 bytes",
                                        "changed C:\\CONFIG.SYS:",
                                        "command C:\\>C:",
                                        "error level 0 from C:",
                                        "command C:\\PRD>CLS",
                                        "error level 0 from CLS",
                                        "answer dos-directory = DOS" + from + "6)",
                                        "answer wordperfect-directory =" + from + "7)",
                                        "answer directories-correct = Y" + from + "8)",
                                        made("C:\\PRD\\DRVCFG.MEM", "PRD/DRVCFG.MEM"),
                                    });
    EXPECT_EQ(headings, expected);
    // A command's report under it, as the interpreter gave it.
    std::vector<std::string> copy = entry(lines, "error level 0 from COPY A:*.*, its report:");
    // The heading, one line for each file copied, and the line with the total.
    ASSERT_EQ(copy.size(), 1 + diskette.size() + 1);
    EXPECT_EQ(copy[1], "    A:CNUMDEX.NDX");
    EXPECT_EQ(copy.back(), "           34 file(s) copied");

    EXPECT_EQ(entry(lines, "changed C:\\CONFIG.SYS:"),
              (std::vector<std::string>{"changed C:\\CONFIG.SYS:", "    --- C:\\CONFIG.SYS", "    +++ C:\\CONFIG.SYS",
                                        "    @@ -2 +2 @@", "    -BUFFERS=10\r", "    +BUFFERS=15\r"}));
    EXPECT_EQ(entry(lines, "screen at the end:"),
              (std::vector<std::string>{"screen at the end:",
                                        "    Installation Complete.  Reboot system before running program.",
                                        "    TO USE (after rebooting) -- Change To Program Directory",
                                        "                                Type PRD",
                                        "    C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD"}));
    EXPECT_EQ(lines.back().rfind("exit status 0 at ", 0), 0u) << lines.back();
}

// The diff names the lines as they stand in the file: replaced where they
// stand, added before the first block or after the last line.
TEST_F(RunLog, TheConfigSysChangeIsADiffOfTheLinesChanged)
{
    struct {
        std::string config;
        std::vector<std::string> diff;  // after the heading
    } cases[] = {
        {"DEVICE=HIMEM.SYS" + crlf + "files=5" + crlf + "[MENU]" + crlf,
         {"    --- C:\\CONFIG.SYS", "    +++ C:\\CONFIG.SYS", "    @@ -2 +2 @@", "    -files=5\r", "    +FILES=20\r",
          "    @@ -2,0 +3 @@", "    +BUFFERS=15\r"}},
        {"REM none" + crlf,
         {"    --- C:\\CONFIG.SYS", "    +++ C:\\CONFIG.SYS", "    @@ -1,0 +2,2 @@", "    +FILES=20\r",
          "    +BUFFERS=15\r"}},
    };
    // Within the loop c is the case and hides the fixture's function c, so the path to drive C is
    // spelled out.
    for (const auto& c : cases) {
        fs::remove(log);
        std::vector<std::string> lines = logged_run(c.config, hard_drive_answers);
        std::vector<std::string> expected{"changed C:\\CONFIG.SYS:"};
        expected.insert(expected.end(), c.diff.begin(), c.diff.end());
        EXPECT_EQ(entry(lines, "changed C:\\CONFIG.SYS:"), expected) << c.config;
        // The next run has to start from a bare drive, without the PRD directory, CONFIG.SYS or
        // CONFIG.OLD of this one.
        fs::remove_all(pc.root / "C");
    }
    fs::remove(log);
    // With no CONFIG.SYS to start from, the old side of the diff is /dev/null with the range 0,0,
    // and both settings are new lines.
    std::vector<std::string> lines = logged_run("", hard_drive_answers);
    EXPECT_EQ(entry(lines, "created C:\\CONFIG.SYS:"),
              (std::vector<std::string>{"created C:\\CONFIG.SYS:", "    --- /dev/null", "    +++ C:\\CONFIG.SYS",
                                        "    @@ -0,0 +1,2 @@", "    +FILES=20\r", "    +BUFFERS=15\r"}));
}

TEST_F(RunLog, AFailureIsLoggedWithTheStatus)
{
    std::vector<std::string> lines =
        logged_run("FILES=30" + crlf + "BUFFERS=20" + crlf, "menu = A\ninstall-drive = C\nboot-drive = K\n", 1);
    ASSERT_GE(lines.size(), 2u);
    // The failure comes right before the exit status, which is the last line of the log.
    EXPECT_EQ(lines[lines.size() - 2], "failure: " + answers.string() +
                                           ":3: question boot-drive: answer \"K\" refused: a drive is a letter from A "
                                           "to J, or the answer is Esc");
    EXPECT_EQ(lines.back().rfind("exit status 1 at ", 0), 0u) << lines.back();
}

// What the program says on standard output is in the log as well.
TEST_F(RunLog, StandardOutputIsLogged)
{
    // Both values are already high enough, so CONFIG.SYS needs no change and the program says so
    // on standard output.
    std::vector<std::string> lines = logged_run("FILES=30" + crlf + "BUFFERS=20" + crlf, hard_drive_answers);
    EXPECT_EQ(entry(lines, "output:"), (std::vector<std::string>{"output:", "    config.sys ok"}));
}

// Without a terminal the log and standard error give a refusal's whole
// reason, and the start entry says why a drive is not ready.
TEST_F(RunLog, ARefusedDisketteIsLoggedWithItsWholeReason)
{
    // Drive A is ready but has no PRD.EXE, so the refusal is about which diskette it is, not about
    // an empty drive.
    pc.put('A', "COMMAND.COM", "a boot diskette, not the Postrider Disk");
    // Only named, never created: the start entry has to report drive B as not ready, and the run
    // must not make the folder itself, as the last check shows.
    fs::path gone = pc.root / "B-gone";
    write_host_file(answers, "menu = C\ninsert-formatted-disk = A:A\n");
    headless_result r = run_headless(
        pc.root / "run", {{"--log", log.string(), "--answers", answers.string()},
                          {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_B", gone.string()}},
                          pc.drive('A').string(), {}});
    EXPECT_EQ(r.status, 1);
    // Standard error and the log carry this same text, after "install: " in one and "failure: " in
    // the other.
    const std::string refused = answers.string() +
                                ":2: question insert-formatted-disk: answer \"A:A\" refused: The Disk in A: is not the "
                                "Postrider Disk. (A: holds no PRD.EXE)";
    EXPECT_EQ(r.err, "install: " + refused + "\n");
    std::vector<std::string> lines = text_lines(read_host_file(log));
    EXPECT_EQ(entry(lines, "drive B: DOS_DRIVE_B=" + gone.string() + " (not ready)"),
              (std::vector<std::string>{"drive B: DOS_DRIVE_B=" + gone.string() + " (not ready)",
                                        "    B: is DOS_DRIVE_B=" + gone.string() + ", which does not exist"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "failure: " + refused), lines.end());
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace

namespace {

// The diff of the log is one that patch applies: the backup patched with it
// is the new CONFIG.SYS byte for byte, whatever its line ends, taken out of
// the log with the command the README gives.
TEST_F(RunLog, PatchTurnsTheBackupIntoTheNewFileWithTheDiffOfTheLog)
{
    if (run_program({"patch", "--version"}).status != 0)
        GTEST_SKIP() << "patch is not installed (tools/need-packages installs it)";
    // CRLF throughout, LF and CRLF mixed, a last line without an end, CR alone, and text after the
    // byte 1A, which has to come through the change untouched.
    const std::string cases[] = {
        "FILES=30" + crlf + "BUFFERS=10" + crlf,
        "DEVICE=HIMEM.SYS\nfiles=5\r\n[MENU]\r\nmenuitem=A\r\n",
        "REM a line with no end",
        "DOS=HIGH\rFILES=3\rBUFFERS=2",
        "files=5" + std::string(1, '\x1a') + crlf + "what DOS does not read" + crlf,
    };
    for (const std::string& config : cases) {
        // An older entry left in the log would be cut out by sed together with the new one.
        fs::remove(log);
        fs::remove_all(pc.root / "C");
        logged_run(config, hard_drive_answers);
        fs::path diff = pc.root / "config.diff", old = pc.root / "CONFIG.OLD";
        // The range runs from the heading to the next line that doesn't begin with a blank. Only
        // lines that lose four blanks are printed, which drops both of those and leaves the bare
        // diff.
        run_result cut = run_program({"sed", "-n", "/^changed C:\\\\CONFIG.SYS:/,/^[^ ]/s/^    //p", log.string()},
                                     diff.string());
        ASSERT_EQ(cut.status, 0);
        // sed also exits with 0 when its range matches nothing, so the status alone doesn't prove
        // that a diff was found.
        ASSERT_NE(read_host_file(diff), "") << config;
        fs::copy_file(c("CONFIG.OLD"), old, fs::copy_options::overwrite_existing);
        EXPECT_EQ(read_host_file(old), config);
        // The paths go in as $0 and $1 and not as part of the command text, so the shell doesn't
        // parse them. With --binary, patch leaves the CRs as they are.
        run_result patched = run_program(
            {"bash", "-c", "exec patch --binary --quiet \"$0\" < \"$1\"", old.string(), diff.string()});
        EXPECT_EQ(patched.status, 0) << config;
        EXPECT_EQ(read_host_file(old), read_host_file(c("CONFIG.SYS"))) << config;
        // Rules out a pass in which the installer changed nothing and the files were equal from
        // the start.
        EXPECT_NE(read_host_file(c("CONFIG.SYS")), config);
    }
}

// A run that ends at once, for want of a terminal, still logs its start:
// the time, the version, the drives; then why it ended.
TEST_F(RunLog, ARunWithoutItsTerminalLogsItsStartAndWhyItEnded)
{
    put_distribution(pc);
    // No answers file is given, so the installer wants a terminal and finds none.
    headless_result r = run_headless(pc.root / "run", {{"--log", log.string()},
                                                       {{"DOS_DRIVE_A", pc.drive('A').string()},
                                                        {"DOS_DRIVE_C", pc.drive('C').string()}},
                                                       pc.drive('A').string(),
                                                       {}});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = text_lines(read_host_file(log));
    // Start, two drives, failure and exit status; the indexes below rely on this count.
    ASSERT_EQ(lines.size(), 5u) << read_host_file(log);
    EXPECT_EQ(lines[0].rfind("started 20", 0), 0u) << lines[0];
    // INSTALL_VERSION is joined to the literals around it at compile time, so it has to be a
    // string literal.
    EXPECT_NE(lines[0].find(", install " INSTALL_VERSION ", pid "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(", at the terminal"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "drive A: DOS_DRIVE_A=" + pc.drive('A').string());
    EXPECT_EQ(lines[2], "drive C: DOS_DRIVE_C=" + pc.drive('C').string());
    EXPECT_EQ(lines[3], "failure: install: there is no terminal to run on; it needs one for its screens and keys.");
    EXPECT_EQ(lines[4].rfind("exit status 1 at 20", 0), 0u) << lines[4];
}

}  // namespace
