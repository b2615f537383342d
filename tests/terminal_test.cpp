// The built installer on a real terminal, driven through tmux: what the user
// sees and in which colours, the keys, the terminal's size, and how the
// terminal is left when the program ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// ===================================================================
// Running tmux
// ===================================================================

struct run_result {
    int status = -1;
    std::string out;
};

// Runs a program (no shell in between) and collects its standard output
// through a file: a pipe would stay open in the tmux server it starts.
run_result run_program(const std::vector<std::string>& args, const std::string& output_file = "/dev/null")
{
    pid_t pid = fork();
    if (pid == 0) {
        int out_fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(out_fd, STDOUT_FILENO);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDERR_FILENO);
        unsetenv("TMUX");  // also from inside a tmux session
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    run_result r;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (output_file != "/dev/null")
        r.out = read_host_file(output_file);
    return r;
}

bool have_tmux()
{
    return run_program({"tmux", "-V"}).status == 0;
}

std::string shell_quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// ===================================================================
// Captured screens
// ===================================================================

// One character cell as tmux shows it: -1 colours are the terminal's own.
struct shown_cell {
    std::string text;
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;

    bool operator==(const shown_cell&) const = default;
};

using shown_screen = std::vector<std::vector<shown_cell>>;

void apply_sgr(shown_cell& pen, const std::string& params)
{
    std::vector<int> codes;
    std::istringstream in(params);
    std::string part;
    while (std::getline(in, part, ';'))
        codes.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
    if (codes.empty())
        codes.push_back(0);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        int c = codes[i];
        if (c == 0) {
            pen = shown_cell{};
        } else if (c == 1) {
            pen.bold = true;
        } else if (c == 22) {
            pen.bold = false;
        } else if (c == 5) {
            pen.blink = true;
        } else if (c == 25) {
            pen.blink = false;
        } else if (c >= 30 && c <= 37) {
            pen.fg = c - 30;
        } else if (c == 39) {
            pen.fg = -1;
        } else if (c >= 40 && c <= 47) {
            pen.bg = c - 40;
        } else if (c == 49) {
            pen.bg = -1;
        } else if (c >= 90 && c <= 97) {
            pen.fg = c - 90 + 8;
        } else if (c >= 100 && c <= 107) {
            pen.bg = c - 100 + 8;
        } else if ((c == 38 || c == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
            (c == 38 ? pen.fg : pen.bg) = codes[i + 2];
            i += 2;
        }
    }
}

// Turns `capture-pane -p -e` output into cells; the pen carries over rows.
shown_screen parse_capture(const std::string& text)
{
    shown_screen screen;
    shown_cell pen;
    for (const std::string& line : split_lines(text)) {
        std::vector<shown_cell> row;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                std::size_t end = line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
                if (end == std::string::npos)
                    break;
                if (line[end] == 'm')
                    apply_sgr(pen, line.substr(i + 2, end - i - 2));
                i = end + 1;
                continue;
            }
            if (line[i] == '\x1b') {  // a charset switch or the like
                i += 2;
                continue;
            }
            std::size_t length = 1;
            while (i + length < line.size() && (static_cast<unsigned char>(line[i + length]) & 0xC0) == 0x80)
                ++length;
            shown_cell cell = pen;
            cell.text = line.substr(i, length);
            row.push_back(cell);
            i += length;
        }
        screen.push_back(row);
    }
    return screen;
}

// A blank's foreground is not seen (and an erase may leave it default).
bool white_on_blue(const shown_cell& c)
{
    bool white = c.fg == 15 || (c.fg == 7 && c.bold) || c.text == " ";
    return c.bg == 4 && white && !c.blink;
}

bool default_colours(const shown_cell& c)
{
    return c.fg == -1 && c.bg == -1 && !c.bold && !c.blink;
}

// ===================================================================
// One installer run in a tmux session of its own
// ===================================================================

struct terminal_run_options {
    int width = 80;
    int height = 25;
    std::string term = "screen";
    std::string locale;                  // LC_ALL; the test's own when empty
    std::map<char, std::string> drives;  // DOS_DRIVE_x values
    std::string start_dir;
    bool redirect_stdout = false;
};

class terminal_run {
public:
    test_pc pc;

    // The server's socket lies in the test's own folder: unique, so tests
    // run in parallel, and gone with the folder (tmux leaves it behind).
    terminal_run() : socket_((pc.root / "tmux.socket").string()) {}

    ~terminal_run()
    {
        if (started_)
            tmux({"kill-server"});
    }

    // A folder of the test PC (made when missing).
    std::string folder(const std::string& name)
    {
        fs::path p = pc.root / name;
        fs::create_directories(p);
        return p.string();
    }

    bool start(const terminal_run_options& o)
    {
        std::string assignments = "TERM=" + shell_quoted(o.term);
        if (!o.locale.empty())
            assignments += " LC_ALL=" + shell_quoted(o.locale);
        for (const auto& [letter, value] : o.drives)
            assignments += std::string(" DOS_DRIVE_") + letter + "=" + shell_quoted(value);
        // The program runs by itself in its shell, so its pid and status can
        // be seen; the pane then stays open for the final look.
        write_host_file(pc.root / "program.sh",
                        "echo $$ > " + shell_quoted(path("pid")) + "\nexec env " + assignments + " " +
                            shell_quoted(INSTALL_PROGRAM) +
                            (o.redirect_stdout ? " > " + shell_quoted(path("stdout.txt")) : std::string()) + "\n");
        // Should the test die before its teardown, the session still ends.
        write_host_file(pc.root / "run.sh",
                        "(sleep 150; tmux -S " + shell_quoted(socket_) + " kill-server) > /dev/null 2>&1 &\n" +
                            "trap : INT\ncd " + shell_quoted(o.start_dir) + "\nsh " + shell_quoted(path("program.sh")) +
                            "\necho \"[status $?]\"\nstty -a > " + shell_quoted(path("stty.txt")) +
                            " 2>&1\nsleep 30\n");
        started_ = true;
        return tmux({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", std::to_string(o.width), "-y",
                     std::to_string(o.height), "sh " + shell_quoted(path("run.sh"))})
                   .status == 0;
    }

    std::string path(const std::string& name) const
    {
        return (pc.root / name).string();
    }

    run_result tmux(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"tmux", "-S", socket_});
        return run_program(args, path("tmux-output.txt"));
    }

    void keys(const std::vector<std::string>& names) const
    {
        for (const auto& k : names)
            tmux({"send-keys", "-t", "t", k});
    }

    void literal(const std::string& text) const
    {
        tmux({"send-keys", "-t", "t", "-l", text});
    }

    std::vector<std::string> rows() const
    {
        return split_lines(tmux({"capture-pane", "-p", "-t", "t"}).out);
    }

    shown_screen cells() const
    {
        return parse_capture(tmux({"capture-pane", "-p", "-e", "-t", "t"}).out);
    }

    // "column,row" of the terminal's cursor, both from 1.
    std::string cursor() const
    {
        std::string out = tmux({"display-message", "-p", "-t", "t", "#{cursor_x} #{cursor_y}"}).out;
        std::istringstream in(out);
        int x = -1, y = -1;
        in >> x >> y;
        return std::to_string(x + 1) + "," + std::to_string(y + 1);
    }

    // The text at (column, row) of the terminal, both from 1.
    std::string text_at(int column, int row, std::size_t n) const
    {
        std::vector<std::string> r = rows();
        if (row < 1 || row > static_cast<int>(r.size()) || static_cast<int>(r[row - 1].size()) < column)
            return {};
        return r[row - 1].substr(static_cast<std::size_t>(column - 1), n);
    }

    // Polls until the condition holds; false when the deadline passed.
    static bool wait_until(const std::function<bool()>& condition)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return condition();
    }

    bool wait_for_text(int column, int row, const std::string& text) const
    {
        return wait_until([&] { return text_at(column, row, text.size()) == text; });
    }

    // The program's exit status as its shell saw it; -1 when it did not end.
    int wait_for_status() const
    {
        int status = -1;
        wait_until([&] {
            for (const auto& line : rows()) {
                std::size_t at = line.find("[status ");
                if (at != std::string::npos) {
                    status = std::atoi(line.c_str() + at + 8);
                    return true;
                }
            }
            return false;
        });
        return status;
    }

    // The terminal's modes after the program, as `stty -a` put them.
    std::string modes_after() const
    {
        std::string modes;
        wait_until([&] {
            modes = read_host_file(path("stty.txt"));
            return modes.find("icanon") != std::string::npos;
        });
        return modes;
    }

    pid_t program_pid() const
    {
        std::string pid;
        wait_until([&] {
            pid = read_host_file(path("pid"));
            return !pid.empty() && pid.back() == '\n';
        });
        return static_cast<pid_t>(std::atoi(pid.c_str()));
    }

private:
    std::string socket_;
    bool started_ = false;
};

// A test PC with A:, B: and C:, started from A:.
terminal_run_options plain_pc(terminal_run& run)
{
    terminal_run_options o;
    o.drives = {{'A', run.folder("A")}, {'B', run.folder("B")}, {'C', run.folder("C")}};
    o.start_dir = o.drives['A'];
    return o;
}

#define SKIP_WITHOUT_TMUX()                                                      \
    do {                                                                         \
        if (!have_tmux())                                                        \
            GTEST_SKIP() << "tmux is not installed; the real-terminal tests need it"; \
    } while (false)

struct menu_line {
    int column;
    int row;
    const char* text;
};

constexpr menu_line menu_lines[] = {
    {5, 5, "Do you wish to install on"},
    {7, 7, "A. Hard drive system"},
    {7, 9, "B. Two floppy system"},
    {7, 11, "C. Make a file disk"},
};

bool menu_shown(const terminal_run& run)
{
    for (const auto& m : menu_lines)
        if (run.text_at(m.column, m.row, std::strlen(m.text)) != m.text)
            return false;
    return true;
}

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
class TerminalTypes : public testing::TestWithParam<terminal_kind> {
protected:
    terminal_run_options options(terminal_run& run) const
    {
        terminal_run_options o = plain_pc(run);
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
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = options(run);
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); })) << testing::PrintToString(run.rows());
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
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = options(run);
    o.height = 26;
    o.drives['A'] = run.folder("BOOT") + ":" + run.folder("DIST");
    o.start_dir = run.folder("BOOT");
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_for_text(1, 26, "A: 1 of 2 BOOT   (Ctrl-F3 changes A:)")) << testing::PrintToString(run.rows());
    ASSERT_TRUE(menu_shown(run));
    shown_screen before = run.cells();
    before.resize(25);

    // Ctrl-F4 on a one-diskette B: would reach the menu as 0 and then 97,
    // which is "a", if it were not kept back.
    run.keys({"x", "Up", "Down", "F1", "F12", "S-F5", "C-Left", "M-Up", "Home", "End", "PPage", "NPage", "IC", "DC",
              "BTab", "Tab", "Enter", "BSpace", "M-x", "M-a", "C-F4"});
    run.literal("\x1b[99~");
    run.literal("\xc3\xa9");
    run.keys({"C-F3"});
    ASSERT_TRUE(run.wait_for_text(1, 26, "A: 2 of 2 DIST   (Ctrl-F3 changes A:)")) << testing::PrintToString(run.rows());

    shown_screen after = run.cells();
    after.resize(25);
    EXPECT_EQ(after, before);
    EXPECT_EQ(run.cursor(), "7,13");
    for (const auto& line : run.rows())
        EXPECT_EQ(line.find("[status"), std::string::npos) << line;

    run.keys({"C-F3"});
    EXPECT_TRUE(run.wait_for_text(1, 26, "A: 1 of 2 BOOT   (Ctrl-F3 changes A:)"));
}

TEST_P(TerminalTypes, EscLeavesAClearedScreenInTheTerminalsOwnColours)
{
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = options(run);
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); }));
    run.keys({"Escape"});
    EXPECT_EQ(run.wait_for_status(), 0);

    std::vector<std::string> rows = run.rows();
    EXPECT_EQ(rows.at(0), "[status 0]");
    for (std::size_t r = 1; r < rows.size(); ++r)
        EXPECT_EQ(rows[r].find_first_not_of(' '), std::string::npos) << "row " << r + 1;
    for (const auto& row : run.cells())
        for (const auto& cell : row)
            EXPECT_TRUE(default_colours(cell)) << "'" << cell.text << "' fg " << cell.fg << " bg " << cell.bg;
    expect_modes_restored(run.modes_after());
}

TEST(TerminalTest, EightyByTwentyFourTerminalShowsTheMenu)
{
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = plain_pc(run);
    o.height = 24;
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); })) << testing::PrintToString(run.rows());
    expect_menu_white_on_blue(run.cells());
    EXPECT_EQ(run.cursor(), "7,13");
    run.keys({"Escape"});
    EXPECT_EQ(run.wait_for_status(), 0);
    EXPECT_EQ(run.rows().at(0), "[status 0]");
}

TEST(TerminalTest, TooSmallTerminalIsToldWhatItNeedsUntilEnlarged)
{
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = plain_pc(run);
    o.width = 60;
    o.height = 20;
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_for_text(1, 1, "This installer needs a terminal of at least 80 x 24;"))
        << testing::PrintToString(run.rows());
    EXPECT_TRUE(run.wait_for_text(1, 2, "this one is 60 x 20. Please enlarge it."));

    run.tmux({"resize-window", "-t", "t", "-x", "79", "-y", "30"});
    EXPECT_TRUE(run.wait_for_text(1, 2, "this one is 79 x 30. Please enlarge it."))
        << testing::PrintToString(run.rows());

    run.tmux({"resize-window", "-t", "t", "-x", "80", "-y", "25"});
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); })) << testing::PrintToString(run.rows());
    expect_menu_white_on_blue(run.cells());
    std::vector<std::string> rows = run.rows();
    EXPECT_EQ(rows.at(0).find_first_not_of(' '), std::string::npos) << rows.at(0);
    EXPECT_EQ(rows.at(1).find_first_not_of(' '), std::string::npos) << rows.at(1);
    EXPECT_EQ(run.cursor(), "7,13");

    run.keys({"Escape"});
    EXPECT_EQ(run.wait_for_status(), 0);
}

TEST(TerminalTest, ShrinkingBelowTheScreenAndBackRedrawsIt)
{
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = plain_pc(run);
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); }));
    run.tmux({"resize-window", "-t", "t", "-x", "70", "-y", "25"});
    ASSERT_TRUE(run.wait_for_text(1, 2, "this one is 70 x 25. Please enlarge it."))
        << testing::PrintToString(run.rows());
    run.tmux({"resize-window", "-t", "t", "-x", "100", "-y", "30"});
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); })) << testing::PrintToString(run.rows());
    expect_menu_white_on_blue(run.cells());
    EXPECT_EQ(run.rows().at(1).find_first_not_of(' '), std::string::npos);
}

// The hard-drive flow on a drive that does not exist ends through the drive
// error, whose message goes to standard output.
const std::vector<std::string> drive_error_keys = {"a", "d", "c", "y"};

TEST(TerminalTest, DriveErrorStaysOnRowOneWithTheShellBehindIt)
{
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = plain_pc(run);
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); }));
    run.keys(drive_error_keys);
    EXPECT_EQ(run.wait_for_status(), 1);
    std::vector<std::string> rows = run.rows();
    EXPECT_EQ(rows.at(0), "Error in selecting drive.[status 1]");
    for (std::size_t r = 1; r < rows.size(); ++r)
        EXPECT_EQ(rows[r].find_first_not_of(' '), std::string::npos) << "row " << r + 1;
    for (const auto& row : run.cells())
        for (const auto& cell : row)
            EXPECT_TRUE(default_colours(cell)) << "'" << cell.text << "'";
    expect_modes_restored(run.modes_after());
}

TEST(TerminalTest, RedirectedStandardOutputGoesToItsTargetWhileTheScreenStaysOnTheTerminal)
{
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = plain_pc(run);
    o.redirect_stdout = true;
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); }));
    expect_menu_white_on_blue(run.cells());
    run.keys(drive_error_keys);
    EXPECT_EQ(run.wait_for_status(), 1);
    EXPECT_EQ(run.rows().at(0), "[status 1]");
    std::string out = read_host_file(run.path("stdout.txt"));
    std::string message = "Error in selecting drive.";
    ASSERT_GE(out.size(), message.size()) << out;
    EXPECT_EQ(out.substr(out.size() - message.size()), message);
}

struct ending_signal {
    const char* name;
    int signal;
};

void PrintTo(const ending_signal& s, std::ostream* os)
{
    *os << s.name;
}

class EndingSignals : public testing::TestWithParam<ending_signal> {};

INSTANTIATE_TEST_SUITE_P(Terminal, EndingSignals,
                         testing::Values(ending_signal{"CtrlC", SIGINT}, ending_signal{"Term", SIGTERM},
                                         ending_signal{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program dies of the signal, and the terminal is left as at any end:
// the last screen visible, the modes back, the shell in its own colours.
TEST_P(EndingSignals, EndTheProgramWithTheTerminalRestored)
{
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = plain_pc(run);
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); }));
    if (GetParam().signal == SIGINT) {
        run.keys({"C-c"});
    } else {
        ASSERT_EQ(kill(run.program_pid(), GetParam().signal), 0);
    }

    int status = 128 + GetParam().signal;
    EXPECT_EQ(run.wait_for_status(), status);
    EXPECT_TRUE(menu_shown(run)) << testing::PrintToString(run.rows());
    expect_menu_white_on_blue(run.cells());

    // What the shell writes next starts where the program left the cursor,
    // in the shell's own colours.
    const auto& row = run.cells().at(12);
    ASSERT_GT(row.size(), 6u) << testing::PrintToString(run.rows());
    EXPECT_NE(row[6].text, " ");
    for (std::size_t c = 6; c < row.size(); ++c)
        EXPECT_TRUE(default_colours(row[c])) << "column " << c + 1;
    expect_modes_restored(run.modes_after());
}

TEST(TerminalTest, UnknownTerminalTypeIsToldAndEndsWithStatusOne)
{
    SKIP_WITHOUT_TMUX();
    terminal_run run;
    terminal_run_options o = plain_pc(run);
    o.term = "no-such-terminal-type";
    ASSERT_TRUE(run.start(o));
    EXPECT_EQ(run.wait_for_status(), 1);
    EXPECT_NE(run.rows().at(0).find("terminal"), std::string::npos) << testing::PrintToString(run.rows());
    expect_modes_restored(run.modes_after());
}

// No terminal at all (no controlling terminal): a plain message, status 1.
TEST(TerminalTest, WithoutATerminalItSaysSoAndEndsWithStatusOne)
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
    EXPECT_NE(err.find("terminal"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

}  // namespace
