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
    "Usage: install",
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
    "install --answers answers.txt --log install.log",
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
                     "install: takes no arguments but its options, not x (try build/install --help)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The manual page says what the usage text says, in more depth.
TEST(ManualPage, NamesWhatTheUsageTextNames)
{
    std::string page = read_host_file(fs::path(INSTALL_SOURCE_DIR) / "doc" / "install.1");
    ASSERT_FALSE(page.empty());
    for (const char* part : {".TH INSTALL 1", "\\-\\-help", "\\-\\-version", "DOS_DRIVE_A", "NO_COLOR", "ESCDELAY",
                             "Ctrl\\-F3", "F4", ".SH EXIT STATUS", "128+N", "Make a file disk", "drvcfg.mem",
                             "CONFIG.OLD", "Program Disk", "Data Disk", "shadow", "\\-\\-record", "\\-\\-answers",
                             "\\-\\-log", ".SH ANSWER FILES", ".SH THE LOG", "insert\\-postrider\\-disk"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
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
