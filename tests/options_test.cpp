// The program's command line: the usage text, the version, and the one line
// for anything else; none of them takes the terminal. The manual page in the
// source tree says the same and can be read with man -l.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "terminal_session.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

class Options : public testing::Test {
protected:
    test_pc pc;

    // The program with these arguments, without a terminal to take.
    run_result install(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {INSTALL_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, (pc.root / "out").string(), (pc.root / "err").string());
    }
};

// What the usage text must tell: what the program is, the drive variables
// with an example, the keys, the exit statuses, where the manual page is.
const std::vector<std::string> usage_contents = {
    "Usage: build/install [OPTION]... [--]",
    "Hard drive system",
    "Two floppy system",
    "Make a file disk",
    "-h, --help",
    "--version",
    "DOS_DRIVE_A ... DOS_DRIVE_J",
    "Example",
    "DOS_DRIVE_B=$HOME/blank1:$HOME/blank2",
    "Esc",
    "F3 or Ctrl-F3",
    "F4 or Ctrl-F4",
    "Exit status:",
    "  0 ",
    "  1 ",
    "  2 ",
    "128+N",
    "man -l doc/install.1",
    "--record FILE",
    "--answers FILE",
    "--log FILE",
    "build/install --answers answers.txt --log install.log",
    "      --                ends the options",
    "folder or image file",
    "160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M or\n                 2.88M",
    "FAT12, FAT16 or FAT32",
    "MBR partition table",
    "disk.img@2",
    "disk.img@@1M",
    "fixed-size VHD image",
};

TEST_F(Options, HelpAndItsShortFormShowTheUsageOnStandardOutput)
{
    run_result help = install({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const std::string& part : usage_contents)
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    for (const std::string& line : {std::string("\n")})
        EXPECT_EQ(help.out.find(line + line + line), std::string::npos) << "no run of empty lines";
    // Every command it shows runs this program by its path, never the
    // system's install; and every line fits a terminal of 80 columns.
    for (const std::string& line : text_lines(help.out)) {
        EXPECT_LE(line.size(), 79u) << line;
        std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && first > 0) {
            EXPECT_NE(line.substr(first).rfind("install ", 0), 0u) << line;
        }
    }
    run_result h = install({"-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, help.out);
}

TEST_F(Options, VersionIsOneLine)
{
    run_result r = install({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("install (the PRD installer) ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.err, "");
}

struct refused_case {
    const char* name;
    std::vector<std::string> args;
    const char* line;
};

void PrintTo(const refused_case& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedArguments : public Options, public testing::WithParamInterface<refused_case> {};

// One line on standard error, status 2, nothing on standard output: not even
// an option given with a wrong argument runs.
TEST_P(RefusedArguments, GiveOneLineAndStatusTwo)
{
    run_result r = install(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(GetParam().line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedArguments,
    testing::Values(
        refused_case{"UnknownShort", {"-x"}, "install: unknown option -x (try build/install --help)"},
        refused_case{"UnknownLong", {"--helpme"}, "install: unknown option --helpme (try build/install --help)"},
        refused_case{"AnArgument", {"A"}, "install: takes no arguments but its options, not A (try build/install --help)"},
        refused_case{"ALoneDash", {"-"}, "install: takes no arguments but its options, not - (try build/install --help)"},
        refused_case{"AValueForHelp", {"--help=all"}, "install: --help takes no value (try build/install --help)"},
        refused_case{"HelpWithAnArgument", {"--help", "x"},
                     "install: takes no arguments but its options, not x (try build/install --help)"},
        refused_case{"AnOptionAfterTheEndOfOptions", {"--", "--help"},
                     "install: takes no arguments but its options, not --help (try build/install --help)"},
        refused_case{"AnArgumentAfterTheEndOfOptions", {"--version", "--", "x"},
                     "install: takes no arguments but its options, not x (try build/install --help)"}),
    [](const auto& info) { return std::string(info.param.name); });

// "--" ends the options: with nothing after it, the run goes on as without
// it, to the terminal it looks for (there is none here).
TEST_F(Options, TheEndOfOptionsIsTaken)
{
    run_result r = install({"--version", "--"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("install (the PRD installer) ", 0), 0u) << r.out;
    run_result alone = run_program({"setsid", "-w", INSTALL_PROGRAM, "--"}, (pc.root / "out").string(),
                                   (pc.root / "err").string());
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, "install: there is no terminal to run on; it needs one for its screens and keys.\n");
}

// The manual page says what the usage text says, in more depth.
TEST(ManualPage, NamesWhatTheUsageTextNames)
{
    std::string page = read_host_file(fs::path(INSTALL_SOURCE_DIR) / "doc" / "install.1");
    ASSERT_FALSE(page.empty());
    for (const char* part : {".TH INSTALL 1", "\\-\\-help", "\\-\\-version", "DOS_DRIVE_A", "NO_COLOR", "ESCDELAY",
                             "Ctrl\\-F3", "F4", ".SH EXIT STATUS", "128+N", "Make a file disk", "drvcfg.mem",
                             "CONFIG.OLD", "Program Disk", "Data Disk", "shadow", "\\-\\-record", "\\-\\-answers",
                             "\\-\\-log", ".SH ANSWER FILES", ".SH THE LOG", "insert\\-postrider\\-disk",
                             ".B \\-\\-\n", ".B build/install", "160K, 180K, 320K, 360K, 720K, 1.2M,\n1.44M and 2.88M",
                             "FAT12, FAT16 or FAT32", "MBR\npartition table", ".IB FILE @ N", ".IB FILE @@ OFFSET",
                             "fixed-size VHD image", "byte-order mark", "patch \\-\\-binary CONFIG.OLD"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // An image is a drive like a folder, no mistake to warn of.
    EXPECT_EQ(page.find("a file, not a folder"), std::string::npos);
    // The examples run this program by its path, never the system's install.
    std::size_t examples = page.find(".SH EXAMPLES");
    ASSERT_NE(examples, std::string::npos);
    for (const std::string& line : text_lines(page.substr(examples, page.find(".SH", examples + 1) - examples))) {
        EXPECT_NE(line.rfind("install ", 0), 0u) << line;
        if (line.find("install \\-\\-") != std::string::npos) {
            EXPECT_NE(line.find("/build/install \\-\\-"), std::string::npos) << line;
        }
    }
}

TEST(ManualPage, IsReadableWithManL)
{
    if (run_program({"man", "--version"}).status != 0)
        GTEST_SKIP() << "man is not installed";
    test_pc pc;
    run_result r = run_program({"env", "MANWIDTH=80", "MAN_KEEP_FORMATTING=0", "man", "-l",
                                (fs::path(INSTALL_SOURCE_DIR) / "doc" / "install.1").string()},
                               (pc.root / "out").string(), (pc.root / "err").string());
    EXPECT_EQ(r.status, 0) << r.err;
    // Bold and underline come as overstrikes ("X\bX", "_\bX"): the last one counts.
    std::string text;
    for (char c : r.out) {
        if (c == '\b' && !text.empty())
            text.pop_back();
        else if (c != '\b')
            text.push_back(c);
    }
    EXPECT_NE(text.find("EXIT STATUS"), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find("F4 or Ctrl-F4"), std::string::npos);
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

}  // namespace
