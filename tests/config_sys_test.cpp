// Tests of the CONFIG.SYS check: what is judged enough, how a file is
// created or rewritten, and that a failure never leaves it damaged.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "installer/config_sys.h"
#include "pc/dos_services.h"
#include "test_pc.h"

using namespace installer;

namespace fs = std::filesystem;

namespace {

const std::string created_config = "FILES=20\r\nBUFFERS=15\r\n";

// Lines as DOS writes them, each ended by CR LF.
std::string dos_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The boot drive C: with its root current, holding CONFIG.SYS when given.
void start_pc(test_pc& pc, const std::string* config, const std::string& host_name = "CONFIG.SYS")
{
    if (config != nullptr)
        pc.put('C', host_name, *config);
    pc.boot(pc.drive('C'));
}

void start_pc(test_pc& pc, const std::string& config, const std::string& host_name = "CONFIG.SYS")
{
    start_pc(pc, &config, host_name);
}

std::vector<std::string> host_names(test_pc& pc)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pc.drive('C')))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------
// update_config_sys in a child process, for the runs that end the program
// ---------------------------------------------------------------------

// What went to standard output since a mark taken from its record.
std::string output_since(std::size_t mark)
{
    return dos::standard_output_record().substr(mark);
}

std::size_t output_mark()
{
    return dos::standard_output_record().size();
}

int report_fd = -1;
std::size_t report_from = 0;

void report_output(int)
{
    std::string text = output_since(report_from);
    if (::write(report_fd, text.data(), text.size()) < 0)
        _exit(99);
}

struct child_run {
    int status = -1;     // exit status: 10 + the result when it returned
    std::string output;  // what it sent to standard output
};

// Runs update_config_sys as one run of the installer would, with the n-th
// host file operation failing when fail_at is given.
child_run run_in_child(int fail_at = 0)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    report_from = output_mark();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        report_fd = fds[1];
        dos::console_backend backend;
        backend.end = report_output;
        dos::install_console_backend(backend);
        if (fail_at > 0)
            dos::fail_file_operation(fail_at);
        int result = update_config_sys();
        report_output(0);
        _exit(10 + result);
    }
    close(fds[1]);
    child_run run;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool is_one_line(const std::string& text)
{
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

// ---------------------------------------------------------------------
// The cases: a file before, and after (empty: left untouched)
// ---------------------------------------------------------------------

struct config_case {
    std::string name;
    std::string before;
    std::string after;
};

std::ostream& operator<<(std::ostream& out, const config_case& c)
{
    return out << c.name;
}

const std::string long79 = "REM " + std::string(75, 'a');
const std::string long80 = "DEVICE=C:\\DRIVERS\\" + std::string(62, 'b');
const std::string long200 = "REM " + std::string(196, 'c');

const std::vector<config_case> config_cases = {
    {"EnoughFilesFirst", dos_lines({"DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=20", "BUFFERS=15", "SHELL=C:\\COMMAND.COM"}), ""},
    {"EnoughBuffersFirstLowerCase", dos_lines({"buffers=15", "rem nothing", "files=20"}), ""},
    {"FilesEnoughBuffersLow", dos_lines({"FILES=30", "BUFFERS=10"}), dos_lines({"FILES=30", "BUFFERS=15"})},
    {"TwoLowFilesNoBuffers", dos_lines({"FILES=8", "DEVICE=A.SYS", "FILES=8"}),
     dos_lines({"FILES=20", "DEVICE=A.SYS", "FILES=8", "BUFFERS=15"})},
    {"LowFilesBeforeEnoughFiles", dos_lines({"FILES=10", "FILES=20", "BUFFERS=5"}),
     dos_lines({"FILES=10", "FILES=20", "BUFFERS=15"})},
    {"LowFilesBeforeEnoughFilesAndBuffers", dos_lines({"FILES=10", "FILES=20", "BUFFERS=15"}), ""},
    {"BlankBeforeEquals", dos_lines({"FILES =20", "BUFFERS=15"}), ""},
    {"BlankAfterValue", dos_lines({"FILES=20 ", "BUFFERS=15"}), ""},
    {"TabBeforeEqualsNotRecognised", dos_lines({"FILES\t=40", "BUFFERS=15"}),
     dos_lines({"FILES\t=40", "BUFFERS=15", "FILES=20"})},
    {"ThreeDigits", dos_lines({"FILES=255", "BUFFERS=15"}), ""},
    {"OneDigitReplaced", dos_lines({"FILES=5", "BUFFERS=15"}), dos_lines({"FILES=20", "BUFFERS=15"})},
    {"NothingSet", dos_lines({"DEVICE=HIMEM.SYS"}), dos_lines({"DEVICE=HIMEM.SYS", "FILES=20", "BUFFERS=15"})},
    {"EmptyFile", "", created_config},
    // Values as DOS reads them.
    {"LowValueWithTrailingBlank", dos_lines({"FILES=5 ", "BUFFERS=15"}), dos_lines({"FILES=20", "BUFFERS=15"})},
    {"ValueThenLetter", dos_lines({"FILES=2X", "BUFFERS=15"}), dos_lines({"FILES=20", "BUFFERS=15"})},
    {"BlanksAroundEquals", dos_lines({"files = 40", "BUFFERS=15"}), ""},
    {"TabAfterEquals", dos_lines({"FILES=\t40", "BUFFERS=15"}), ""},
    {"BuffersWithSecondaryCache", dos_lines({"FILES=20", "BUFFERS=20,0"}), ""},
    {"BuffersWithSwitch", dos_lines({"FILES=20", "BUFFERS=40 /X"}), ""},
    {"LowBuffersWithSecondaryCache", dos_lines({"FILES=20", "BUFFERS=9,0"}), dos_lines({"FILES=20", "BUFFERS=15"})},
    {"NoDigits", dos_lines({"FILES=", "BUFFERS=15"}), dos_lines({"FILES=20", "BUFFERS=15"})},
    // DOS refuses values above 255 files or 99 buffers and keeps its default.
    {"HugeValue", dos_lines({"FILES=99999999999", "BUFFERS=15"}), dos_lines({"FILES=20", "BUFFERS=15"})},
    {"LargestValuesDosTakes", dos_lines({"FILES=255", "BUFFERS=99"}), ""},
    {"ValuesDosRefuses", dos_lines({"FILES=256", "BUFFERS=100"}), dos_lines({"FILES=20", "BUFFERS=15"})},
    {"IndentedByTabs", dos_lines({"\tFILES=40", "\t\tBUFFERS=5"}), dos_lines({"\tFILES=40", "BUFFERS=15"})},
    // Lines that DOS reads as settings too.
    {"FilesHigh", dos_lines({"FILESHIGH=40", "BUFFERSHIGH=20"}), ""},
    {"FreeDosPrefixes", dos_lines({"!FILES=40", "12?BUFFERS=20"}), ""},
    {"FreeDosQuestion", dos_lines({"?FILES=40", "BUFFERS=20"}), ""},
    {"LowFilesHighAdded", dos_lines({"FILESHIGH=10", "BUFFERS=15"}), dos_lines({"FILESHIGH=10", "BUFFERS=15", "FILES=20"})},
    {"PlainLineReplacedNotPrefixed", dos_lines({"!FILES=10", "FILES=8", "BUFFERS=15"}),
     dos_lines({"!FILES=10", "FILES=20", "BUFFERS=15"})},
    {"RemNeverCounts", dos_lines({"REM FILES=30", "BUFFERS=15"}), dos_lines({"REM FILES=30", "BUFFERS=15", "FILES=20"})},
    {"SemicolonNeverCounts", dos_lines({"; FILES=30", "FILES=8", "BUFFERS=15"}),
     dos_lines({"; FILES=30", "FILES=20", "BUFFERS=15"})},
    // MS-DOS configuration blocks.
    {"AddedBeforeFirstBlock",
     dos_lines({"DEVICE=HIMEM.SYS", "[menu]", "menuitem=WIN", "[COMMON]", "DOS=HIGH", "[WIN]", "DEVICE=EMM386.EXE"}),
     dos_lines({"DEVICE=HIMEM.SYS", "FILES=20", "BUFFERS=15", "[menu]", "menuitem=WIN", "[COMMON]", "DOS=HIGH", "[WIN]",
                "DEVICE=EMM386.EXE"})},
    {"BlockFileReplacedInPlace", dos_lines({"[MENU]", "MENUITEM=DOS", "[DOS]", "FILES=10"}),
     dos_lines({"BUFFERS=15", "[MENU]", "MENUITEM=DOS", "[DOS]", "FILES=20"})},
    // Line ends.
    {"LastLineWithoutEndCounts", "BUFFERS=15\r\nFILES=25", ""},
    {"LastLineWithoutEndReplaced", "FILES=30\r\nBUFFERS=5", dos_lines({"FILES=30", "BUFFERS=15"})},
    {"LastLineWithoutEndKept", "DEVICE=X.SYS", dos_lines({"DEVICE=X.SYS", "FILES=20", "BUFFERS=15"})},
    {"LineFeedsOnly", "FILES=30\nBUFFERS=10\nDEVICE=X.SYS\n", dos_lines({"FILES=30", "BUFFERS=15", "DEVICE=X.SYS"})},
    {"StrayCarriageReturnDropped", "FILES=30\r\r\nBUF\rFERS=10\r\n", dos_lines({"FILES=30", "BUFFERS=15"})},
    {"CtrlZEndsFile", "FILES=30\r\nBUFFERS=10\r\n\x1aJUNK\r\n", dos_lines({"FILES=30", "BUFFERS=15"})},
    {"NothingAfterCtrlZCounts", "BUFFERS=15\r\n\x1a" "FILES=40\r\n", dos_lines({"BUFFERS=15", "FILES=20"})},
    // Lines of 79 characters and more are written back whole.
    {"Line79", dos_lines({long79, "FILES=30", "BUFFERS=10"}), dos_lines({long79, "FILES=30", "BUFFERS=15"})},
    {"Line80", dos_lines({"FILES=30", long80, "BUFFERS=10"}), dos_lines({"FILES=30", long80, "BUFFERS=15"})},
    {"Line200", dos_lines({"FILES=30", "BUFFERS=10", long200}), dos_lines({"FILES=30", "BUFFERS=15", long200})},
    {"Line200WithoutEnd", "FILES=30\r\n" + long200, dos_lines({"FILES=30", long200, "BUFFERS=15"})},
    {"LongLowFilesReplacedWhole", dos_lines({"FILES=5" + std::string(90, ' ') + "; old", "BUFFERS=15"}),
     dos_lines({"FILES=20", "BUFFERS=15"})},
    {"LongEnoughFiles", dos_lines({"FILES=" + std::string(85, ' ') + "40", "BUFFERS=15"}), ""},
    {"ContinuationIsNoLine", dos_lines({std::string(79, 'x') + "FILES=40", "BUFFERS=15"}),
     dos_lines({std::string(79, 'x') + "FILES=40", "BUFFERS=15", "FILES=20"})},
};

class ConfigSysFiles : public ::testing::TestWithParam<config_case> {};

TEST_P(ConfigSysFiles, LeftAloneOrRewritten)
{
    const config_case& c = GetParam();
    test_pc pc;
    start_pc(pc, c.before);
    auto date = fs::last_write_time(pc.path('C', "CONFIG.SYS"));
    std::size_t mark = output_mark();

    std::int16_t result = update_config_sys();

    if (c.after.empty()) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(output_since(mark), "config.sys ok");
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), c.before);
        EXPECT_EQ(fs::last_write_time(pc.path('C', "CONFIG.SYS")), date);
        EXPECT_FALSE(pc.has('C', "CONFIG.OLD"));
    } else {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(output_since(mark).find("config.sys ok"), std::string::npos);
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), c.after);
        EXPECT_EQ(pc.get('C', "CONFIG.OLD"), c.before);
        EXPECT_TRUE(pc.has('C', "CONFIG.OLD"));
    }
    EXPECT_EQ(installer_temporaries(pc.drive('C')), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ConfigSys, ConfigSysFiles, ::testing::ValuesIn(config_cases),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------
// Creating the file
// ---------------------------------------------------------------------

TEST(ConfigSys, MissingFileIsCreated)
{
    test_pc pc;
    start_pc(pc, nullptr);
    std::size_t mark = output_mark();

    EXPECT_EQ(update_config_sys(), 1);

    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), created_config);
    EXPECT_EQ(host_names(pc), std::vector<std::string>{"CONFIG.SYS"});
    EXPECT_EQ(output_since(mark), "");
}

TEST(ConfigSys, CreatedFileIsSufficient)
{
    test_pc pc;
    start_pc(pc, nullptr);
    ASSERT_EQ(update_config_sys(), 1);
    pc.boot(pc.drive('C'));
    std::size_t mark = output_mark();

    EXPECT_EQ(update_config_sys(), 0);
    EXPECT_EQ(output_since(mark), "config.sys ok");
}

TEST(ConfigSys, NotCreatedOnWriteProtectedDisk)
{
    test_pc pc;
    start_pc(pc, nullptr);
    make_read_only(pc.drive('C'));

    child_run run = run_in_child();

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "Cannot open file\n");
    EXPECT_TRUE(host_names(pc).empty());
}

// A file that is there but cannot be opened for reading is not guessed at.
TEST(ConfigSys, UnreadableFileLeftAlone)
{
    test_pc pc;
    const std::string before = dos_lines({"DEVICE=X.SYS", "FILES=8"});
    start_pc(pc, before);

    child_run run = run_in_child(1);  // the open for reading

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "Cannot open file\n");
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    EXPECT_EQ(host_names(pc), std::vector<std::string>{"CONFIG.SYS"});
}

// A read error part-way must not lead to a rewrite from part of the file.
TEST(ConfigSys, ReadErrorLeavesFileAlone)
{
    test_pc pc;
    const std::string before = dos_lines({"DEVICE=X.SYS", "FILES=8"});
    start_pc(pc, before);

    child_run run = run_in_child(2);  // the first read

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "Cannot open file\n");
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    EXPECT_EQ(host_names(pc), std::vector<std::string>{"CONFIG.SYS"});
}

// ---------------------------------------------------------------------
// Rewriting
// ---------------------------------------------------------------------

TEST(ConfigSys, RewriteKeepsHostName)
{
    test_pc pc;
    const std::string before = dos_lines({"files=8"});
    start_pc(pc, before, "config.sys");

    EXPECT_EQ(update_config_sys(), 1);

    EXPECT_EQ(pc.get('C', "config.sys"), dos_lines({"FILES=20", "BUFFERS=15"}));
    std::vector<std::string> names = host_names(pc);
    EXPECT_NE(std::find(names.begin(), names.end(), "config.sys"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "CONFIG.SYS"), names.end());
    EXPECT_EQ(names.size(), 2u);  // and the backup
}

TEST(ConfigSys, OldBackupReplaced)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=3"});
    start_pc(pc, before);
    pc.put('C', "CONFIG.OLD", "an older backup\r\n");

    EXPECT_EQ(update_config_sys(), 1);

    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), before);
}

TEST(ConfigSys, ThousandLines)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i)
        lines.push_back("DEVICE=C:\\DRV\\D" + std::to_string(i) + ".SYS");
    lines[500] = "FILES=10";
    std::vector<std::string> expected = lines;
    expected[500] = "FILES=20";
    expected.push_back("BUFFERS=15");
    test_pc pc;
    start_pc(pc, dos_lines(lines));

    EXPECT_EQ(update_config_sys(), 1);

    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), dos_lines(expected));
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), dos_lines(lines));
}

TEST(ConfigSys, ReadOnlyBackupInTheWay)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=10"});
    const std::string old_backup = dos_lines({"FILES=1"});
    start_pc(pc, before);
    pc.put('C', "CONFIG.OLD", old_backup);
    fs::permissions(pc.path('C', "CONFIG.OLD"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    child_run run = run_in_child();

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), old_backup);
    std::string last_line = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
    EXPECT_TRUE(is_one_line(last_line)) << run.output;
    EXPECT_NE(last_line.find("CONFIG.OLD"), std::string::npos) << run.output;
    EXPECT_EQ(installer_temporaries(pc.drive('C')), std::set<std::string>{});
}

// A CONFIG.OLD that is a link to CONFIG.SYS is no backup: the rewrite would
// change both.
TEST(ConfigSys, BackupThatIsConfigSysItselfStopsTheRewrite)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=10"});
    start_pc(pc, before);
    fs::create_symlink("CONFIG.SYS", pc.path('C', "CONFIG.OLD"));

    child_run run = run_in_child();

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    EXPECT_NE(run.output.find("CONFIG.OLD could not be made"), std::string::npos) << run.output;
}

TEST(ConfigSys, ReadOnlyConfigNotReplaced)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=10"});
    start_pc(pc, before);
    fs::permissions(pc.path('C', "CONFIG.SYS"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    child_run run = run_in_child();

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.ends_with("Cannot open file\n")) << run.output;
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), before);
    EXPECT_EQ(installer_temporaries(pc.drive('C')), std::set<std::string>{});
}

// ---------------------------------------------------------------------
// A failing disk: every host file operation in turn
// ---------------------------------------------------------------------

struct fault_fixture {
    const char* name;
    std::string before;  // empty with missing: no CONFIG.SYS
    bool missing;
    std::string after;
};

void reset_drive(test_pc& pc, const fault_fixture& f)
{
    for (const auto& entry : fs::directory_iterator(pc.drive('C')))
        fs::remove(entry.path());
    start_pc(pc, f.missing ? nullptr : &f.before);
}

// Fails the 1st, 2nd, 3rd ... operation of a whole run; each run must leave
// CONFIG.SYS either as it was, with status 1 and the user told, or complete
// and new, with the result 1.
TEST(ConfigSys, EveryFileOperationMayFail)
{
    const std::vector<fault_fixture> fixtures = {
        {"rewrite", dos_lines({"DEVICE=HIMEM.SYS", "FILES=8", long200, "BUFFERS=5", "[MENU]", "X"}), false,
         dos_lines({"DEVICE=HIMEM.SYS", "FILES=20", long200, "BUFFERS=15", "[MENU]", "X"})},
        {"add", dos_lines({"DEVICE=HIMEM.SYS"}), false, dos_lines({"DEVICE=HIMEM.SYS", "FILES=20", "BUFFERS=15"})},
        {"create", "", true, created_config},
        // A Ctrl-Z at the end must survive a failed run too.
        {"ctrl-z", dos_lines({"FILES=30", "BUFFERS=5"}) + "\x1a", false, dos_lines({"FILES=30", "BUFFERS=15"})},
    };
    for (const fault_fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        test_pc pc;
        reset_drive(pc, f);
        int before_ops = dos::file_operations();
        ASSERT_EQ(update_config_sys(), 1);
        ASSERT_EQ(pc.get('C', "CONFIG.SYS"), f.after);
        int operations = dos::file_operations() - before_ops;
        ASSERT_GT(operations, 3);

        int failures = 0;
        for (int n = 1; n <= operations + 1; ++n) {
            SCOPED_TRACE("failing operation " + std::to_string(n));
            reset_drive(pc, f);
            child_run run = run_in_child(n);
            bool there = pc.has('C', "CONFIG.SYS");
            std::string now = pc.get('C', "CONFIG.SYS");
            if (run.status == 1) {
                ++failures;
                EXPECT_EQ(there, !f.missing);
                EXPECT_EQ(now, f.before);
                std::string last_line = run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1);
                EXPECT_TRUE(is_one_line(last_line)) << run.output;
            } else {
                EXPECT_EQ(run.status, 11);
                EXPECT_EQ(now, f.after);
                if (!f.missing) {
                    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), f.before);
                }
            }
            EXPECT_EQ(installer_temporaries(pc.drive('C')), std::set<std::string>{});
            // The last two are the close of the new file and its rename.
            if (n >= operations - 1 && n <= operations) {
                EXPECT_EQ(run.status, 1);
            }
            if (n == operations + 1) {
                EXPECT_EQ(run.status, 11);
            }
        }
        EXPECT_GT(failures, 0);
    }
}

// ---------------------------------------------------------------------
// The pieces
// ---------------------------------------------------------------------

TEST(ConfigSys, SqueezeBlanks)
{
    struct row {
        std::string in;
        std::string out;
    };
    const std::vector<row> rows = {
        {"FILES = 20 \n", "FILES=20\n"},
        {"  ", ""},
        {"", ""},
        {"A\tB C", "A\tBC"},
        {std::string(79, ' '), ""},
        {"x" + std::string(77, ' ') + "y", "xy"},
    };
    for (const row& r : rows) {
        char line[80] = {};
        r.in.copy(line, r.in.size());
        squeeze_blanks(line);
        EXPECT_EQ(std::string(line), r.out) << '"' << r.in << '"';
    }
}

// The values read from a sufficient file, line by line, as the store holds it.
TEST(ConfigSys, ValuesReadAsDosReadsThem)
{
    struct row {
        std::string line;
        int value;
    };
    const std::vector<row> rows = {
        {"FILES=20", 20},      {"FILES=5 ", 5},         {"files = 40", 40},  {"FILES=2X", 2},
        {"FILES=", 0},         {"FILES=\t 33", 33},     {"FILES=007", 7},    {"FILES=99999999", 32767},
        {"BUFFERS=15", 15},    {"BUFFERS=20,0", 20},    {"BUFFERS=40 /X", 40}, {"BUFFERS=9", 9},
        {"BUFFERS=-5", 0},     {"!FILES=40", 40},       {"12?BUFFERS=25", 25},
    };
    std::vector<std::string> lines;
    for (const row& r : rows)
        lines.push_back(r.line);
    test_pc pc;
    start_pc(pc, dos_lines(lines));
    ASSERT_EQ(update_config_sys(), 0);
    ASSERT_EQ(config_lines.entries.size(), rows.size());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(parse_files_value(static_cast<int>(i)), rows[i].value) << rows[i].line;
        EXPECT_EQ(parse_buffers_value(static_cast<int>(i)), rows[i].value) << rows[i].line;
    }
}

// A line takes one entry for every 79 characters or part of them, its line
// feed counted; the value of a long line is read over all of its entries.
TEST(ConfigSys, LongLinesSpanEntries)
{
    const std::string spread = "FILES=" + std::string(80, ' ') + "45";
    test_pc pc;
    start_pc(pc, dos_lines({std::string(78, 'a'), std::string(79, 'b'), std::string(200, 'c'), spread, "BUFFERS=15"}));
    ASSERT_EQ(update_config_sys(), 0);

    const auto& entries = config_lines.entries;
    ASSERT_EQ(entries.size(), 1u + 2u + 3u + 2u + 1u);
    EXPECT_EQ(std::string(entries[0].raw), std::string(78, 'a') + "\n");
    EXPECT_EQ(std::string(entries[1].raw), std::string(79, 'b'));
    EXPECT_EQ(std::string(entries[2].raw), "\n");
    EXPECT_EQ(std::string(entries[5].raw), std::string(200 - 158, 'c') + "\n");
    EXPECT_EQ(std::string(entries[6].key), "FILES=");
    EXPECT_EQ(parse_files_value(6), 45);
    EXPECT_EQ(std::string(entries[8].key), "BUFFERS=15\n");
}

TEST(ConfigSys, KeyLineUpperCaseWithoutBlanks)
{
    test_pc pc;
    start_pc(pc, dos_lines({"files = 20 ", "Buffers =\t15", "device = c:\\dos\\himem.sys"}));
    ASSERT_EQ(update_config_sys(), 0);

    ASSERT_EQ(config_lines.entries.size(), 3u);
    EXPECT_EQ(std::string(config_lines.entries[0].key), "FILES=20\n");
    EXPECT_EQ(std::string(config_lines.entries[1].key), "BUFFERS=\t15\n");
    EXPECT_EQ(std::string(config_lines.entries[2].key), "DEVICE=C:\\DOS\\HIMEM.SYS\n");
    EXPECT_EQ(std::string(config_lines.entries[2].raw), "device = c:\\dos\\himem.sys\n");
}

// ---------------------------------------------------------------------
// Generated files
// ---------------------------------------------------------------------

struct generated_line {
    std::string text;
    bool replaceable;  // a plain FILES= or BUFFERS= line, which may be replaced
    int files = -1;    // what DOS takes the line to set, -1 for nothing
    int buffers = -1;
};

std::string mixed_case(std::mt19937& rng, std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z' && rng() % 2 == 0)
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string random_text(std::mt19937& rng, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(' ' + rng() % 95);
    return s;
}

generated_line random_line(std::mt19937& rng)
{
    int n = static_cast<int>(rng() % 50);
    std::string v = std::to_string(n);
    switch (rng() % 16) {
    case 0: return {mixed_case(rng, "DEVICE=C:\\DOS\\HIMEM.SYS"), false};
    case 1: return {"REM FILES=" + v, false};
    case 2: return {"; BUFFERS=" + v, false};
    case 3: return {mixed_case(rng, "FILES=") + v, true, n};
    case 4: return {mixed_case(rng, "BUFFERS=") + v, true, -1, n};
    case 5: return {"files = " + v + " ", true, n};
    case 6: return {"BUFFERS=" + v + (rng() % 2 ? ",0" : " /X"), true, -1, n};
    case 7:
        if (rng() % 2)
            return {mixed_case(rng, "FILESHIGH=") + v, false, n};
        return {mixed_case(rng, "BUFFERSHIGH=") + v, false, -1, n};
    case 8: {
        std::string prefix = rng() % 2 ? "!" : std::to_string(rng() % 20) + "?";
        if (rng() % 2)
            return {prefix + "FILES=" + v, false, n};
        return {prefix + "BUFFERS=" + v, false, -1, n};
    }
    case 9: return {"FILES\t=" + v, false};
    case 10: return {"REM " + random_text(rng, 75 + rng() % 130), false};
    case 11: return {"FILES=" + v + std::string(70 + rng() % 40, ' ') + "; long", true, n};
    case 12: {
        const char* blocks[] = {"[MENU]", "[common]", "[WIN]", "[DOS]"};
        return {blocks[rng() % 4], false};
    }
    case 13: return {"", false};
    case 14: return {"\tDEVICEHIGH=C:\\X.SYS", false};
    default: return {random_text(rng, rng() % 60), false};
    }
}

// Whether the lines give at least 20 files and 15 buffers, from what the
// generator knows each line sets.
bool generated_sufficient(const std::vector<generated_line>& lines)
{
    bool files = false;
    bool buffers = false;
    for (const generated_line& line : lines) {
        files = files || line.files >= 20;
        buffers = buffers || line.buffers >= 15;
    }
    return files && buffers;
}

std::vector<std::string> split_dos_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// What a rewrite may do: replace a plain setting line, add FILES=20 and
// BUFFERS=15; every other line stays, in order.
void expect_only_settings_changed(const std::vector<generated_line>& before, const std::string& after)
{
    EXPECT_TRUE(after.ends_with("\r\n"));
    std::vector<std::string> lines = split_dos_lines(after);
    std::vector<std::string> extra;
    std::size_t k = 0;
    for (const generated_line& line : before) {
        if (line.replaceable)
            continue;
        while (k < lines.size() && lines[k] != line.text)
            extra.push_back(lines[k++]);
        ASSERT_LT(k, lines.size()) << "lost: \"" << line.text << '"';
        ++k;
    }
    extra.insert(extra.end(), lines.begin() + static_cast<std::ptrdiff_t>(k), lines.end());
    std::size_t replaceable = 0;
    for (const generated_line& line : before)
        replaceable += line.replaceable ? 1 : 0;
    EXPECT_LE(extra.size(), replaceable + 2);
    for (const std::string& line : extra) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
        bool known = line == "FILES=20" || line == "BUFFERS=15" ||
                     std::any_of(before.begin(), before.end(), [&](const generated_line& g) {
                         return g.replaceable && g.text == line;
                     });
        EXPECT_TRUE(known) << '"' << line << '"';
    }
}

TEST(ConfigSys, GeneratedFilesRewrittenSoundly)
{
    test_pc pc;
    std::mt19937 rng(1234);
    int rewritten = 0;
    for (int file = 0; file < 300; ++file) {
        SCOPED_TRACE("file " + std::to_string(file));
        std::vector<generated_line> lines;
        for (int n = static_cast<int>(rng() % 30); n > 0; --n)
            lines.push_back(random_line(rng));
        const std::string end = rng() % 2 ? "\r\n" : "\n";
        std::string before;
        for (const generated_line& line : lines)
            before += line.text + end;
        // A last line without a line end (an empty one would be no line).
        if (!lines.empty() && !lines.back().text.empty() && rng() % 4 == 0)
            before.resize(before.size() - end.size());

        for (const auto& entry : fs::directory_iterator(pc.drive('C')))
            fs::remove(entry.path());
        start_pc(pc, before);
        std::int16_t result = update_config_sys();
        std::string after = pc.get('C', "CONFIG.SYS");
        EXPECT_EQ(result, generated_sufficient(lines) ? 0 : 1) << before;
        if (result == 0) {
            EXPECT_EQ(after, before);
            EXPECT_FALSE(pc.has('C', "CONFIG.OLD"));
            continue;
        }
        ++rewritten;
        ASSERT_EQ(result, 1);
        EXPECT_EQ(pc.get('C', "CONFIG.OLD"), before);
        expect_only_settings_changed(lines, after);

        pc.boot(pc.drive('C'));
        std::size_t mark = output_mark();
        EXPECT_EQ(update_config_sys(), 0);
        EXPECT_EQ(output_since(mark), "config.sys ok");
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), after);
        if (HasFailure())
            break;
    }
    // Both outcomes must have been met often enough to mean something.
    EXPECT_GT(rewritten, 50);
    EXPECT_LT(rewritten, 250);
}

}  // namespace
