// The built installer on a real terminal, driven through tmux: what the user
// sees and in which colours, the keys, the terminal's size, and how the
// terminal is left when the program ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "terminal_session.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// Every menu text, and the blanks before it, in white on blue.
void expect_menu_white_on_blue(const shown_screen& screen)
{
    for (const auto& m : menu_lines) {
        ASSERT_GE(screen.size(), static_cast<std::size_t>(m.row));
        const auto& row = screen[m.row - 1];
        std::size_t end = m.column - 1 + std::strlen(m.text);
        ASSERT_GE(row.size(), end) << m.text;
        for (std::size_t c = 0; c < end; ++c)
            EXPECT_TRUE(white_on_blue(row[c])) << m.text << ", column " << c + 1;
    }
}

void expect_modes_restored(const std::string& modes)
{
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    EXPECT_EQ(modes.find("-echo "), std::string::npos) << modes;
}

// ===================================================================
// Tests
// ===================================================================

class TerminalTest : public terminal_fixture {};

struct terminal_kind {
    const char* name;
    const char* term;
    const char* locale;
};

void PrintTo(const terminal_kind& k, std::ostream* os)
{
    *os << k.name;
}

// 8 colours (bright as bold), modified keys that terminfo does not list, and
// a locale of single bytes; and 256 colours with UTF-8.
class TerminalTypes : public terminal_fixture, public testing::WithParamInterface<terminal_kind> {
protected:
    session_options options()
    {
        session_options o = plain_pc();
        o.term = GetParam().term;
        o.locale = GetParam().locale;
        return o;
    }
};

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalTypes,
                         testing::Values(terminal_kind{"Screen8ColoursC", "screen", "C"},
                                         terminal_kind{"Xterm256ColoursUtf8", "xterm-256color", "C.UTF-8"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TerminalTypes, MenuStandsAtItsPlacesInWhiteOnBlue)
{
    session_options o = options();
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    expect_menu_white_on_blue(run.cells());
    std::vector<std::string> rows = run.rows();
    for (int r = 1; r <= 25; ++r) {
        if (r != 5 && r != 7 && r != 9 && r != 11) {
            EXPECT_EQ(rows.at(r - 1).find_first_not_of(' '), std::string::npos) << "row " << r;
        }
    }
    EXPECT_EQ(run.cursor(), "7,13");
}

// Keys the menu does not take are decoded as the PC's (never an Esc, never
// an A, B or C); the swap keys are the emulated PC's own and never reach it.
TEST_P(TerminalTypes, StrayKeysChangeNothingAndSwapKeysStayWithThePc)
{
    session_options o = options();
    o.height = 26;
    o.env["DOS_DRIVE_A"] = folder("BOOT") + ":" + folder("DIST");
    o.start_dir = folder("BOOT");
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    ASSERT_TRUE(run.wait_for_text(1, 26, "A: 1 of 2 BOOT  (F3 or Ctrl-F3 A:)")) << screen();
    shown_screen before = run.cells();
    before.resize(25);

    // Ctrl-F4 on a one-diskette B: would reach the menu as 0 and then 97,
    // which is "a", if it were not kept back; F4 is the PC's own as well.
    run.keys({"x", "Up", "Down", "F1", "F12", "S-F5", "C-Left", "M-Up", "Home", "End", "PPage", "NPage", "IC", "DC",
              "BTab", "Tab", "Enter", "BSpace", "M-x", "M-a", "C-F4", "F4"});
    run.literal("\x1b[99~");
    run.literal("\xc3\xa9");
    run.keys({"C-F3"});
    ASSERT_TRUE(run.wait_for_text(1, 26, "A: 2 of 2 DIST  (F3 or Ctrl-F3 A:)")) << screen();

    shown_screen after = run.cells();
    after.resize(25);
    EXPECT_EQ(after, before);
    EXPECT_EQ(run.cursor(), "7,13");
    for (const auto& line : run.rows())
        EXPECT_EQ(line.find("[status"), std::string::npos) << line;

    run.keys({"C-F3"});
    EXPECT_TRUE(run.wait_for_text(1, 26, "A: 1 of 2 BOOT  (F3 or Ctrl-F3 A:)"));
}

TEST_P(TerminalTypes, EscLeavesAClearedScreenInTheTerminalsOwnColours)
{
    session_options o = options();
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    EXPECT_EQ(leave_with_esc(), 0);

    std::vector<std::string> rows = run.rows();
    EXPECT_EQ(rows.at(0), "[status 0]");
    for (std::size_t r = 1; r < rows.size(); ++r)
        EXPECT_EQ(rows[r].find_first_not_of(' '), std::string::npos) << "row " << r + 1;
    expect_default_colours(run.cells());
    expect_modes_restored(run.modes_after());
}

TEST_F(TerminalTest, EightyByTwentyFourTerminalShowsTheMenu)
{
    session_options o = plain_pc();
    o.height = 24;
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    expect_menu_white_on_blue(run.cells());
    EXPECT_EQ(run.cursor(), "7,13");
    EXPECT_EQ(leave_with_esc(), 0);
    EXPECT_EQ(run.rows().at(0), "[status 0]");
}

TEST_F(TerminalTest, TooSmallTerminalIsToldWhatItNeedsUntilEnlarged)
{
    session_options o = plain_pc();
    o.width = 60;
    o.height = 20;
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_for_text(1, 1, "This installer needs a terminal of at least 80 x 24;")) << screen();
    EXPECT_TRUE(run.wait_for_text(1, 2, "this one is 60 x 20. Please enlarge it."));

    run.tmux({"resize-window", "-t", "t", "-x", "79", "-y", "30"});
    EXPECT_TRUE(run.wait_for_text(1, 2, "this one is 79 x 30. Please enlarge it.")) << screen();

    // Too narrow for a sentence: the words wrap, and both sizes stay readable.
    run.tmux({"resize-window", "-t", "t", "-x", "30", "-y", "8"});
    auto shown = [&](const std::string& text) {
        for (const std::string& row : run.rows())
            if (row.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(run.wait_until([&] { return shown("80 x 24;") && shown("30 x 8."); })) << screen();

    run.tmux({"resize-window", "-t", "t", "-x", "80", "-y", "25"});
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); })) << screen();
    expect_menu_white_on_blue(run.cells());
    std::vector<std::string> rows = run.rows();
    EXPECT_EQ(rows.at(0).find_first_not_of(' '), std::string::npos) << rows.at(0);
    EXPECT_EQ(rows.at(1).find_first_not_of(' '), std::string::npos) << rows.at(1);
    EXPECT_EQ(run.cursor(), "7,13");

    EXPECT_EQ(leave_with_esc(), 0);
}

TEST_F(TerminalTest, ShrinkingBelowTheScreenAndBackRedrawsIt)
{
    session_options o = plain_pc();
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    run.tmux({"resize-window", "-t", "t", "-x", "70", "-y", "25"});
    ASSERT_TRUE(run.wait_for_text(1, 2, "this one is 70 x 25. Please enlarge it.")) << screen();
    run.tmux({"resize-window", "-t", "t", "-x", "100", "-y", "30"});
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); })) << screen();
    expect_menu_white_on_blue(run.cells());
    EXPECT_EQ(run.rows().at(1).find_first_not_of(' '), std::string::npos);
}

// The hard-drive flow on a drive that does not exist ends through the drive
// error, whose message goes to standard output.
const std::vector<std::string> drive_error_keys = {"a", "d", "c", "y"};

struct drive_setup {
    const char* name;
    const char* value;  // DOS_DRIVE_D; nullptr: not set
    const char* problem;
};

void PrintTo(const drive_setup& d, std::ostream* os)
{
    *os << d.name;
}

class DriveErrors : public terminal_fixture, public testing::WithParamInterface<drive_setup> {};

INSTANTIATE_TEST_SUITE_P(
    Terminal, DriveErrors,
    testing::Values(drive_setup{"Unset", nullptr, "D: is not set up: DOS_DRIVE_D is not in the environment"},
                    drive_setup{"Missing", "../D-gone", "D: is DOS_DRIVE_D=../D-gone, which does not exist"},
                    drive_setup{"AFile", "disk1.img", "D: is DOS_DRIVE_D=disk1.img, which is not a FAT disk image: it is too short"}),
    [](const auto& info) { return std::string(info.param.name); });

// The message on row one, the drive's problem on the line below, and the
// shell at the start of the next line, all in the terminal's own colours.
TEST_P(DriveErrors, NameTheDriveBelowTheMessageWithTheShellAfterThem)
{
    session_options o = plain_pc();
    write_host_file(fs::path(o.start_dir) / "disk1.img", "a diskette image, not a folder");
    if (GetParam().value)
        o.env["DOS_DRIVE_D"] = GetParam().value;
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    run.keys(drive_error_keys);
    EXPECT_EQ(run.wait_for_status(), 1);
    std::vector<std::string> rows = run.rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "Error in selecting drive.");
    EXPECT_EQ(rows[1], GetParam().problem);
    EXPECT_EQ(rows[2], "[status 1]");
    for (std::size_t r = 3; r < rows.size(); ++r)
        EXPECT_EQ(rows[r].find_first_not_of(' '), std::string::npos) << "row " << r + 1;
    expect_default_colours(run.cells());
    expect_modes_restored(run.modes_after());
}

TEST_F(TerminalTest, RedirectedStandardOutputGoesToItsTargetWhileTheScreenStaysOnTheTerminal)
{
    session_options o = plain_pc();
    o.redirect_stdout = true;
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    expect_menu_white_on_blue(run.cells());
    run.keys(drive_error_keys);
    EXPECT_EQ(run.wait_for_status(), 1);
    // The drive's problem is told on the screen, the message in the file.
    EXPECT_EQ(run.rows().at(0), "D: is not set up: DOS_DRIVE_D is not in the environment");
    EXPECT_EQ(run.rows().at(1), "[status 1]");
    std::string out = read_host_file(run.path("stdout.txt"));
    std::string message = "Error in selecting drive.";
    ASSERT_GE(out.size(), message.size()) << out;
    EXPECT_EQ(out.substr(out.size() - message.size()), message);
}

// Standard output into a pipe whose reader is gone: the program goes on to
// its own end instead of dying of the broken pipe with the terminal raw.
TEST_F(TerminalTest, ABrokenPipeOnStandardOutputDoesNotEndTheProgram)
{
    session_options o = plain_pc();
    o.stdout_to_closed_pipe = true;
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    run.keys(drive_error_keys);  // "Invalid drive specification" goes to standard output
    run.wait_for_status();       // the pipe's status, not the program's
    // The program's own: the drive error's 1, not death by the signal (141).
    EXPECT_EQ(read_host_file(run.path("piped_status")), "1\n");
    expect_modes_restored(run.modes_after());
    expect_default_colours(run.cells());
}

struct ending_signal {
    const char* name;
    int signal;
};

void PrintTo(const ending_signal& s, std::ostream* os)
{
    *os << s.name;
}

class EndingSignals : public terminal_fixture, public testing::WithParamInterface<ending_signal> {};

INSTANTIATE_TEST_SUITE_P(Terminal, EndingSignals,
                         testing::Values(ending_signal{"CtrlC", SIGINT}, ending_signal{"TERM", SIGTERM},
                                         ending_signal{"HUP", SIGHUP}, ending_signal{"QUIT", SIGQUIT},
                                         ending_signal{"ABRT", SIGABRT}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program dies of the signal, and the terminal is left as at any end:
// the last screen's text stays, its colours do not, a line says what
// happened, the modes are back and the shell starts a line of its own.
TEST_P(EndingSignals, EndTheProgramWithTheTerminalRestored)
{
    session_options o = plain_pc();
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    if (GetParam().signal == SIGINT) {
        run.keys({"C-c"});
    } else {
        ASSERT_EQ(kill(run.program_pid(), GetParam().signal), 0);
    }

    int status = 128 + GetParam().signal;
    EXPECT_EQ(run.wait_for_status(), status);
    EXPECT_TRUE(menu_shown(run)) << screen();
    expect_default_colours(run.cells());

    // Below the menu and its cursor (7,13): the line, then the shell.
    std::vector<std::string> rows = run.rows();
    ASSERT_GE(rows.size(), 15u) << screen();
    EXPECT_EQ(rows[12], "");
    std::string words = GetParam().signal == SIGINT ? "Ctrl-C (SIGINT)" : std::string("SIG") + GetParam().name;
    EXPECT_EQ(rows[13], "The installation was interrupted by " + words + ".");
    // The shell's own words come next (sh says "Terminated" and the like).
    EXPECT_NE(rows[14], "");
    EXPECT_NE(std::find(rows.begin() + 14, rows.end(), "[status " + std::to_string(status) + "]"), rows.end());
    expect_modes_restored(run.modes_after());
}

TEST_F(TerminalTest, UnknownTerminalTypeIsToldAndEndsWithStatusOne)
{
    session_options o = plain_pc();
    o.term = "no-such-terminal-type";
    ASSERT_TRUE(run.start(o));
    EXPECT_EQ(run.wait_for_status(), 1);
    // The program's own words, not a curses library's.
    EXPECT_NE(run.rows().at(0).find("install: this terminal cannot be used"), std::string::npos) << screen();
    expect_modes_restored(run.modes_after());
}

// A terminal without cursor addressing would show nothing and take keys.
TEST_F(TerminalTest, ATerminalThatCannotPlaceTheCursorIsRefusedWithStatusOne)
{
    session_options o = plain_pc();
    o.term = "dumb";
    ASSERT_TRUE(run.start(o));
    EXPECT_EQ(run.wait_for_status(), 1);
    EXPECT_EQ(run.rows().at(0).rfind("install: this terminal cannot place the cursor (TERM=dumb or the like)", 0), 0u)
        << screen();
    expect_modes_restored(run.modes_after());
}

// NO_COLOR set: the screens in the terminal's own colours; set but empty,
// it asks for nothing (as no-color.org has it).
TEST_F(TerminalTest, NoColorShowsTheScreensInTheTerminalsOwnColours)
{
    session_options o = plain_pc();
    o.env["NO_COLOR"] = "1";
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    expect_default_colours(run.cells());
    EXPECT_EQ(run.cursor(), "7,13");
    EXPECT_EQ(leave_with_esc(), 0);
}

TEST_F(TerminalTest, AnEmptyNoColorLeavesTheColours)
{
    session_options o = plain_pc();
    o.env["NO_COLOR"] = "";
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    expect_menu_white_on_blue(run.cells());
    EXPECT_EQ(leave_with_esc(), 0);
}

// No terminal at all (no controlling terminal): a plain message, status 1.
TEST(NoTerminal, TheProgramSaysSoAndEndsWithStatusOne)
{
    test_pc pc;
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[0]);
        setenv("DOS_DRIVE_A", pc.drive('A').c_str(), 1);
        execl(INSTALL_PROGRAM, INSTALL_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err_pipe[1]);
    std::string err;
    char buffer[512];
    ssize_t n;
    while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0)
        err.append(buffer, static_cast<std::size_t>(n));
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(err.find("install: there is no terminal to run on"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

}  // namespace
