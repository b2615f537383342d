// Installing once by hand at a real terminal (tmux) with --record, then
// repeating it from the recording with no terminal on a fresh PC: the drives
// come out byte for byte the same. And the log of a run a signal ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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

const std::string crlf = "\r\n";

// The answers of a recording, its comments left out.
std::vector<std::string> recorded_answers(const fs::path& file)
{
    std::vector<std::string> answers;
    for (const std::string& line : text_lines(read_host_file(file)))
        if (!line.empty() && line[0] != '#')
            answers.push_back(line);
    return answers;
}

// One PC layout, made alike on the recording PC and on the fresh one: the
// drive folders below the PC's root and their variables.
struct pc_layout {
    std::vector<std::string> folders;             // below the root, compared after the runs
    std::map<std::string, std::string> variables; // DOS_DRIVE_X -> folders joined by ':'
    std::string start;                            // the folder the program starts in
    void (*fill)(const fs::path& root);

    std::map<std::string, std::string> env(const fs::path& root) const
    {
        std::map<std::string, std::string> e;
        for (const auto& [name, value] : variables) {
            std::string joined;
            std::size_t from = 0;
            while (from <= value.size()) {
                std::size_t to = value.find(':', from);
                if (to == std::string::npos)
                    to = value.size();
                joined += (joined.empty() ? "" : ":") + (root / value.substr(from, to - from)).string();
                from = to + 1;
            }
            e[name] = joined;
        }
        return e;
    }
};

void put_files(const fs::path& folder, const std::map<std::string, std::string>& files)
{
    fs::create_directories(folder);
    for (const auto& [name, body] : files)
        write_host_file(folder / name, body);
}

// The distribution diskette's files, the same on every PC.
std::map<std::string, std::string> distribution_files()
{
    test_pc scratch;
    return put_distribution(scratch);
}

void fill_hard_disk(const fs::path& root)
{
    put_files(root / "A", distribution_files());
    put_files(root / "C", {{"CONFIG.SYS", "FILES=30" + crlf + "BUFFERS=10" + crlf}});
    fs::create_directories(root / "C" / "PRD");  // an older installation
    put_files(root / "D", {{"README.TXT", "another disk" + crlf}});
}

void fill_floppies(const fs::path& root)
{
    put_files(root / "DIST", distribution_files());
    put_files(root / "BOOT", {{"COMMAND.COM", "COMMAND.COM of the boot diskette" + crlf},
                              {"CONFIG.SYS", "FILES=10" + crlf + "BUFFERS=20" + crlf}});
    fs::create_directories(root / "BLANK1");
    fs::create_directories(root / "BLANK2");
}

const pc_layout hard_disk_layout{
    {"A", "C", "D"},
    {{"DOS_DRIVE_A", "A"}, {"DOS_DRIVE_C", "C"}, {"DOS_DRIVE_D", "D"}},
    "A",
    fill_hard_disk,
};

const pc_layout floppy_layout{
    {"DIST", "BOOT", "BLANK1", "BLANK2"},
    {{"DOS_DRIVE_A", "DIST:BOOT"}, {"DOS_DRIVE_B", "BLANK1:BLANK2"}},
    "DIST",
    fill_floppies,
};

class TerminalRecording : public terminal_fixture {
protected:
    const pc_layout* layout = nullptr;
    fs::path recording;

    // Starts the installer at the terminal on the layout, recording.
    void start_recording(const pc_layout& l, std::vector<std::string> more_args = {})
    {
        layout = &l;
        l.fill(pc.root);
        recording = pc.root / "answers.txt";
        session_options o;
        o.height = 26;
        o.env = l.env(pc.root);
        o.start_dir = (pc.root / l.start).string();
        o.args = {"--record", recording.string()};
        o.args.insert(o.args.end(), more_args.begin(), more_args.end());
        ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    }

    // Replays the recording with no terminal on a fresh PC of the same
    // layout; every folder of it must come out as the recorded run left it.
    void expect_replay_gives_the_same_drives()
    {
        test_pc fresh;
        layout->fill(fresh.root);
        headless_result r = run_headless(fresh.root / "run", {{"--answers", recording.string()},
                                                              layout->env(fresh.root),
                                                              (fresh.root / layout->start).string(), {}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::string& folder : layout->folders) {
            std::map<std::string, std::string> by_hand = folder_tree(pc.root / folder);
            std::map<std::string, std::string> replayed = folder_tree(fresh.root / folder);
            EXPECT_EQ(replayed, by_hand) << folder;
        }
    }

    void expect_shown(int column, int row, const std::string& text)
    {
        ASSERT_TRUE(run.wait_for_text(column, row, text)) << screen();
    }
};

TEST_F(TerminalRecording, HardDriveRunAskedAgainAndIntoANewDirectory)
{
    ASSERT_NO_FATAL_FAILURE(start_recording(hard_disk_layout));
    run.keys({"A"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(7, 7, "Hard drive to install on?  Press letter."));
    run.keys({"k", "d"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(7, 9, "Drive containing boot record? Press letter."));
    run.keys({"d"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(7, 11, "Is this data correct? (y/n)"));
    run.keys({"Enter"});  // a no: both drives again
    ASSERT_NO_FATAL_FAILURE(expect_shown(48, 7, "D:"));
    run.keys({"c"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(48, 7, "C:"));
    run.keys({"c", "y"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(7, 5, "PRD directory exists, Please enter new directory. "));
    run.literal("MAIL");
    ASSERT_NO_FATAL_FAILURE(expect_shown(59, 5, "MAIL"));
    run.keys({"Enter"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(7, 7, "Is your data correct?(y/n) "));
    run.keys({"y"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(1, 5, "In which directory are your DOS files? "));
    run.literal("DOS");
    ASSERT_NO_FATAL_FAILURE(expect_shown(43, 5, "DOS"));
    run.keys({"Enter"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(1, 7, "Directory of your WordPerfect files? ENTER if not used. "));
    run.literal("WP 51");
    ASSERT_NO_FATAL_FAILURE(expect_shown(60, 7, "WP 51"));
    run.keys({"Enter", "y"});
    EXPECT_EQ(run.wait_for_status(), 0) << screen();
    ASSERT_TRUE(pc.has('C', "MAIL/DRVCFG.MEM"));

    EXPECT_EQ(recorded_answers(recording), (std::vector<std::string>{
                                               "menu = A",
                                               "install-drive = D",
                                               "boot-drive = D",
                                               "drives-correct = N",
                                               "install-drive = C",
                                               "boot-drive = C",
                                               "drives-correct = Y",
                                               "program-directory = MAIL",
                                               "directory-correct = Y",
                                               "dos-directory = DOS",
                                               "wordperfect-directory = WP 51",
                                               "directories-correct = Y",
                                           }));
    expect_replay_gives_the_same_drives();
}

// The diskettes changed with the PC's keys are recorded as they were when
// each screen's test passed; a refused try is not an answer.
TEST_F(TerminalRecording, TwoFloppyRunWithTheSwapKeysAndAWrongDiskette)
{
    fs::path log = pc.root / "install.log";
    ASSERT_NO_FATAL_FAILURE(start_recording(floppy_layout, {"--log", log.string()}));
    run.keys({"b"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(5, 7, " Insert Disk Used To Boot Computer in A: "));
    run.keys({"C-F3", "x"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(5, 7, " Remove Boot Disk From Drive A: "));
    run.keys({"x"});  // the boot diskette still in A:
    ASSERT_NO_FATAL_FAILURE(expect_shown(5, 23, " The Disk in A: is not the Postrider Disk."));
    run.keys({"C-F3", "x"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(5, 9, " Insert Another Formatted Disk in Drive B: "));
    run.keys({"C-F4", "x"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(5, 9, " Press Any Key to Continue. "));
    run.keys({"x"});
    EXPECT_EQ(run.wait_for_status(), 0) << screen();
    ASSERT_TRUE(fs::exists(pc.root / "BLANK2" / "LBL3.LBL"));

    EXPECT_EQ(recorded_answers(recording), (std::vector<std::string>{
                                               "menu = b",
                                               "insert-boot-disk = A:BOOT B:BLANK1",
                                               "insert-postrider-disk = A:DIST B:BLANK1",
                                               "insert-another-disk = A:DIST B:BLANK2",
                                           }));
    // The log has the refused try, and each answer as it was taken.
    std::vector<std::string> answers_logged;
    for (const std::string& line : text_lines(read_host_file(log)))
        if (line.rfind("answer ", 0) == 0 || line.rfind("refused ", 0) == 0)
            answers_logged.push_back(line);
    EXPECT_EQ(answers_logged, (std::vector<std::string>{
                                  "answer menu = b  (keys)",
                                  "answer insert-boot-disk = A:BOOT B:BLANK1  (keys)",
                                  "refused insert-postrider-disk = A:BOOT B:BLANK1: The Disk in A: is not the "
                                  "Postrider Disk. (A: holds no PRD.EXE)",
                                  "answer insert-postrider-disk = A:DIST B:BLANK1  (keys)",
                                  "answer insert-another-disk = A:DIST B:BLANK2  (keys)",
                              }));
    // The report file NULL of the Program Disk made, replaced and removed.
    std::string null_file = (pc.root / "BLANK1" / "NULL").string();
    std::vector<std::string> null_changes;
    for (const std::string& line : text_lines(read_host_file(log)))
        if (line.find("B:\\NULL  ") != std::string::npos)
            null_changes.push_back(line.substr(0, line.find("  ")));
    EXPECT_EQ(null_changes, (std::vector<std::string>{"made B:\\NULL", "replaced B:\\NULL", "removed B:\\NULL"}));
    EXPECT_NE(read_host_file(log).find("removed B:\\NULL  " + null_file + "\n"), std::string::npos);
    expect_replay_gives_the_same_drives();
}

TEST_F(TerminalRecording, DataDiskRunOnTheSecondBlankDiskette)
{
    ASSERT_NO_FATAL_FAILURE(start_recording(floppy_layout));
    run.keys({"C"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(7, 7, " Insert Formatted Diskette in Drive B: "));
    run.keys({"C-F4", "F1"});
    EXPECT_EQ(run.wait_for_status(), 0) << screen();
    ASSERT_TRUE(fs::exists(pc.root / "BLANK2" / "DRVCFG.MEM"));

    EXPECT_EQ(recorded_answers(recording), (std::vector<std::string>{
                                               "menu = C",
                                               "insert-formatted-disk = A:DIST B:BLANK2",
                                           }));
    expect_replay_gives_the_same_drives();
}

// SIGTERM at a question: the log holds the run up to there and ends with
// the signal, the recording holds the answers given.
TEST_F(TerminalRecording, ARunEndedBySigtermLeavesItsLogUpToTheSignal)
{
    fs::path log = pc.root / "install.log";
    write_host_file(log, "an earlier run\n");
    ASSERT_NO_FATAL_FAILURE(start_recording(hard_disk_layout, {"--log", log.string()}));
    run.keys({"a", "c", "c"});
    ASSERT_NO_FATAL_FAILURE(expect_shown(53, 9, "C:"));
    ASSERT_EQ(kill(run.program_pid(), SIGTERM), 0);
    EXPECT_EQ(run.wait_for_status(), 128 + SIGTERM) << screen();

    std::vector<std::string> lines = text_lines(read_host_file(log));
    ASSERT_GE(lines.size(), 6u) << read_host_file(log);
    EXPECT_EQ(lines[0], "an earlier run");
    EXPECT_EQ(lines[1].rfind("started ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("at the terminal, answers recorded in " + recording.string()), std::string::npos);
    EXPECT_EQ(lines[2], "drive A: DOS_DRIVE_A=" + (pc.root / "A").string());
    EXPECT_EQ(lines[3], "drive C: DOS_DRIVE_C=" + (pc.root / "C").string());
    EXPECT_EQ(lines[4], "drive D: DOS_DRIVE_D=" + (pc.root / "D").string());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"answer menu = a  (keys)", "answer install-drive = C  (keys)",
                                        "answer boot-drive = C  (keys)", "interrupted by signal 15"}));
    EXPECT_EQ(recorded_answers(recording),
              (std::vector<std::string>{"menu = a", "install-drive = C", "boot-drive = C"}));
}

// A log or a recording that cannot be written is said in one line, the
// installation goes on, and the run ends with status 1. A line that comes
// while the screen is on the terminal waits until the terminal is given
// back, so that it lands below the last screen instead of over the menu.
TEST_F(TerminalRecording, ALogOrRecordingThatCannotBeWrittenIsSaidAndEndsWithStatusOne)
{
    struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--log", "/dev/full"},
         "install: the log /dev/full cannot be written (No space left on device); the installation goes on without it"},
        {{"--record", "/dev/full"},
         "install: the recording /dev/full cannot be written (No space left on device); the installation goes on "
         "without it"},
    };
    for (const auto& c : cases) {
        terminal_session session(pc.root / c.args[0].substr(2));
        fs::create_directories(pc.root / c.args[0].substr(2));
        session_options o = plain_pc();
        o.args = c.args;
        ASSERT_TRUE(session.start(o));
        ASSERT_TRUE(session.wait_until([&] { return menu_shown(session); })) << c.line;
        for (const std::string& row : session.rows())
            EXPECT_EQ(row.find("cannot be written"), std::string::npos) << row;
        session.keys({"Escape"});
        EXPECT_EQ(session.wait_for_status(), 1) << c.line;
        std::vector<std::string> rows = session.rows();
        auto at = std::find(rows.begin(), rows.end(), c.line.substr(0, 80));
        EXPECT_NE(at, rows.end()) << testing::PrintToString(rows);
    }
}

// A recording refused for its terminal is refused before its file is
// touched: the answers of an earlier run stay as they were.
TEST_F(TerminalRecording, ARecordingRefusedForItsTerminalLeavesTheFileAsItWas)
{
    fs::path answers = pc.root / "answers.txt";
    write_host_file(answers, "menu = C\n");
    fs::path log = pc.root / "install.log";
    session_options o = plain_pc();
    o.term = "dumb";
    o.args = {"--record", answers.string(), "--log", log.string()};
    ASSERT_TRUE(run.start(o));
    EXPECT_EQ(run.wait_for_status(), 1);
    EXPECT_EQ(run.rows().at(0).rfind("install: this terminal cannot place the cursor", 0), 0u) << screen();
    EXPECT_EQ(read_host_file(answers), "menu = C\n");
    std::vector<std::string> lines = text_lines(read_host_file(log));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().rfind("started ", 0), 0u) << lines.front();
    EXPECT_EQ(lines[lines.size() - 2].rfind("failure: install: this terminal cannot place the cursor", 0), 0u);
    EXPECT_EQ(lines.back().rfind("exit status 1 at ", 0), 0u);
}

}  // namespace
