// The tmux session behind the real-terminal tests.
#include "terminal_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_pc.h"
#include "tmux_capture.h"

namespace fs = std::filesystem;

namespace {

// Inside single quotes the shell gives no character a meaning but the quote itself. That one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The DOS drive variables the test process may hold (test_pc sets them for
// its own scenarios), and a NO_COLOR of the user's: the program gets only
// those its test gives.
const char* const inherited_unset =
    "unset DOS_DRIVE_A DOS_DRIVE_B DOS_DRIVE_C DOS_DRIVE_D DOS_DRIVE_E DOS_DRIVE_F DOS_DRIVE_G DOS_DRIVE_H "
    "DOS_DRIVE_I DOS_DRIVE_J NO_COLOR\n";

}  // namespace

// The output goes through a file: a pipe would stay open in the tmux server
// the program may start.
run_result run_program(const std::vector<std::string>& args, const std::string& output_file,
                       const std::string& error_file)
{
    // The parent blocks in waitpid with no time limit, so this suits commands that end by
    // themselves. A failed fork or wait returns an untouched run_result, and a program ended by a
    // signal gets status -1.
    pid_t pid = fork();
    if (pid == 0) {
        int out_fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err_fd = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(out_fd, STDOUT_FILENO);
        dup2(null_fd, STDIN_FILENO);
        dup2(err_fd, STDERR_FILENO);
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
    if (error_file != "/dev/null")
        r.err = read_host_file(error_file);
    return r;
}

bool have_tmux()
{
    // Without tmux the execvp in the child fails and it exits with 127, so this gives false.
    return run_program({"tmux", "-V"}).status == 0;
}

shown_screen parse_capture(const std::string& text)
{
    shown_screen screen;
    // One pen serves the whole capture, so that a colour set on one line can carry on into the
    // next.
    capture_pen pen;
    for (const std::string& line : text_lines(text)) {
        std::vector<shown_cell> row;
        read_capture_line(line, pen, [&](const std::string& ch, const capture_pen& p) {
            row.push_back({ch, p.fg, p.bg, p.bold, p.blink});
        });
        screen.push_back(row);
    }
    return screen;
}

// A blank's foreground is not seen (and an erase may leave it default).
bool white_on_blue(const shown_cell& c)
{
    // White is either bright white (15) or plain white (7) made bright by bold.
    bool white = c.fg == 15 || (c.fg == 7 && c.bold) || c.text == " ";
    return c.bg == 4 && white && !c.blink;
}

bool default_colours(const shown_cell& c)
{
    return c.fg == -1 && c.bg == -1 && !c.bold && !c.blink;
}

void expect_default_colours(const shown_screen& screen)
{
    // Goes on after a wrong cell, so that every one is reported. An empty screen passes.
    for (const auto& row : screen)
        for (const auto& cell : row)
            EXPECT_TRUE(default_colours(cell)) << "'" << cell.text << "' fg " << cell.fg << " bg " << cell.bg;
}

// Only fixes the names; no server runs before start(). A socket in the test's folder keeps the
// session apart from other tmux servers, so kill-server ends this one alone.
terminal_session::terminal_session(const fs::path& folder)
    : folder_(folder), socket_((folder / "tmux.socket").string())
{
}

terminal_session::~terminal_session()
{
    if (started_)
        tmux({"kill-server"});
}

// Two scripts are written: run.sh runs in the pane and calls program.sh, which runs the installer.
// True means that tmux made the session, not that the installer came up; callers wait for its
// screen.
bool terminal_session::start(const session_options& o)
{
    std::string assignments = "TERM=" + shell_quoted(o.term);
    if (!o.locale.empty())
        assignments += " LC_ALL=" + shell_quoted(o.locale);
    for (const auto& [name, value] : o.env)
        assignments += " " + name + "=" + shell_quoted(value);
    // The program runs by itself in its shell, so its pid and status can be
    // seen; the pane then stays open for the final look.
    std::string program = "env " + assignments + " " + shell_quoted(INSTALL_PROGRAM);
    for (const std::string& arg : o.args)
        program += " " + shell_quoted(arg);
    // With exec the installer takes over the shell's process, so the number that $$ wrote to the
    // pid file is its own. The pipe case cannot do this: true ends at once and closes the reading
    // end, and the pipeline's status is that of true.
    if (o.redirect_stdout)
        program = "exec " + program + " > " + shell_quoted(path("stdout.txt"));
    else if (o.stdout_to_closed_pipe)  // the program's own status is kept aside
        program = "{ " + program + "; echo $? > " + shell_quoted(path("piped_status")) + "; } | true";
    else
        program = "exec " + program;
    // The limit stands in program.sh, so it binds that shell and the installer but not run.sh,
    // which must still report the status.
    std::string limit = o.memory_limit_kib > 0 ? "ulimit -v " + std::to_string(o.memory_limit_kib) + "\n" : "";
    write_host_file(folder_ / "program.sh", std::string(inherited_unset) + "echo $$ > " + shell_quoted(path("pid")) +
                                                "\n" + limit + program + "\n");
    // Should the test die before its teardown, the session still ends. A
    // program ended by SIGQUIT or SIGABRT leaves no core file behind.
    std::string start_dir = o.start_dir.empty() ? folder_.string() : o.start_dir;
    // INT is trapped with a command and not ignored: an ignored signal would stay ignored in the
    // installer, while a trapped one goes back to its default there. The outer shell thus outlives
    // a Ctrl-C and goes on to print the status, save the terminal modes and hold the pane open.
    write_host_file(folder_ / "run.sh",
                    "(sleep 100; tmux -S " + shell_quoted(socket_) + " kill-server) > /dev/null 2>&1 &\n" +
                        "trap : INT\nulimit -c 0\ncd " + shell_quoted(start_dir) + "\nsh " +
                        shell_quoted(path("program.sh")) +
                        "\necho \"[status $?]\"\nstty -a > " + shell_quoted(path("stty.txt")) +
                        " 2>&1\nsleep 30\n");
    // Set before the call, so that the destructor also cleans up after a start that failed
    // halfway.
    started_ = true;
    return tmux({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", std::to_string(o.width), "-y",
                 std::to_string(o.height), "sh " + shell_quoted(path("run.sh"))})
               .status == 0;
}

std::string terminal_session::path(const std::string& name) const
{
    return (folder_ / name).string();
}

// Every call writes its output to the same file and truncates it first, so two calls on one
// session must not overlap.
run_result terminal_session::tmux(std::vector<std::string> args) const
{
    args.insert(args.begin(), {"tmux", "-S", socket_});
    return run_program(args, path("tmux-output.txt"));
}

void terminal_session::keys(const std::vector<std::string>& names) const
{
    // tmux looks each string up as a key name, so "Escape" is one key.
    for (const auto& k : names)
        tmux({"send-keys", "-t", "t", k});
}

void terminal_session::literal(const std::string& text) const
{
    // With -l the text is typed as it stands: "Enter" sends five letters, not the key.
    tmux({"send-keys", "-t", "t", "-l", text});
}

std::vector<std::string> terminal_session::rows() const
{
    return text_lines(tmux({"capture-pane", "-p", "-t", "t"}).out);
}

shown_screen terminal_session::cells() const
{
    return parse_capture(tmux({"capture-pane", "-p", "-e", "-t", "t"}).out);
}

// tmux counts cells from 0 and the tests from 1: a reply of "6 4" gives "7,5". An empty reply
// leaves both at -1 and gives "0,0", which is no cell.
std::string terminal_session::cursor() const
{
    std::string out = tmux({"display-message", "-p", "-t", "t", "#{cursor_x} #{cursor_y}"}).out;
    std::istringstream in(out);
    int x = -1, y = -1;
    in >> x >> y;
    return std::to_string(x + 1) + "," + std::to_string(y + 1);
}

std::string terminal_session::text_at(int column, int row, std::size_t n) const
{
    std::vector<std::string> r = rows();
    if (row < 1 || row > static_cast<int>(r.size()) || column < 1)
        return {};
    // The capture drops the blanks at a row's end; the terminal shows them.
    std::string line = r[row - 1];
    // For a row captured as 10 characters, column 9 and n 4 need 12, so two blanks are added. max
    // keeps a longer row from being cut.
    line.resize(std::max(line.size(), static_cast<std::size_t>(column - 1) + n), ' ');
    return line.substr(static_cast<std::size_t>(column - 1), n);
}

bool terminal_session::shows(const std::string& text) const
{
    for (const auto& line : rows())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

bool terminal_session::wait_until(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, as the condition may have come true during the final
    // sleep.
    return condition();
}

bool terminal_session::wait_for_text(int column, int row, const std::string& text) const
{
    return wait_until([&] { return text_at(column, row, text.size()) == text; });
}

bool terminal_session::wait_for_text(const std::string& text) const
{
    return wait_until([&] { return shows(text); });
}

int terminal_session::wait_for_status() const
{
    int status = -1;
    // Looks for the line run.sh prints once the installer has ended. The 8 skips "[status " and
    // atoi stops at the bracket, so "[status 3]" gives 3. Without the line in time the result
    // stays -1.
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

std::string terminal_session::modes_after() const
{
    std::string modes;
    wait_until([&] {
        modes = read_host_file(path("stty.txt"));
        // The shell creates the file before stty fills it, so its content is awaited. "-icanon"
        // matches as well: this shows that the modes were written, not which way they are set.
        return modes.find("icanon") != std::string::npos;
    });
    return modes;
}

pid_t terminal_session::program_pid() const
{
    std::string pid;
    wait_until([&] {
        pid = read_host_file(path("pid"));
        // The newline is the last thing echo writes, so a number without it may be incomplete. If
        // none comes the result is 0, which kill() takes as the caller's own process group; check
        // it before sending a signal.
        return !pid.empty() && pid.back() == '\n';
    });
    return static_cast<pid_t>(std::atoi(pid.c_str()));
}

const std::vector<menu_line> menu_lines = {
    {5, 5, "Do you wish to install on"},
    {7, 7, "A. Hard drive system"},
    {7, 9, "B. Two floppy system"},
    {7, 11, "C. Make a file disk"},
};

bool menu_shown(const terminal_session& run)
{
    // Each text_at takes a new capture, so the lines may come from different moments of a screen
    // still being drawn. Callers therefore poll this.
    for (const auto& m : menu_lines)
        if (run.text_at(m.column, m.row, std::strlen(m.text)) != m.text)
            return false;
    return true;
}

void terminal_fixture::SetUp()
{
    // A skip in SetUp also keeps the test's body from running.
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed; the real-terminal tests need it";
}

std::string terminal_fixture::folder(const std::string& name)
{
    fs::path p = pc.root / name;
    fs::create_directories(p);
    return p.string();
}

// Drives D to J stay unset, since program.sh clears the variables the test process holds.
session_options terminal_fixture::plain_pc()
{
    session_options o;
    o.env = {{"DOS_DRIVE_A", folder("A")}, {"DOS_DRIVE_B", folder("B")}, {"DOS_DRIVE_C", folder("C")}};
    o.start_dir = o.env["DOS_DRIVE_A"];
    return o;
}

// A failed ASSERT leaves only this function, and the calling test goes on unless it checks for a
// fatal failure itself.
void terminal_fixture::start_at_menu(const session_options& o)
{
    ASSERT_TRUE(run.start(o));
    ASSERT_TRUE(run.wait_until([&] { return menu_shown(run); })) << screen();
}

// Each key goes out only once its question is on the screen, so none is typed ahead. After the "y"
// nothing is awaited: the caller must wait for what comes next.
void terminal_fixture::choose_hard_drive_on_c()
{
    run.keys({"A"});
    ASSERT_TRUE(run.wait_for_text(7, 7, "Hard drive to install on?  Press letter.")) << screen();
    run.keys({"c"});
    ASSERT_TRUE(run.wait_for_text(7, 9, "Drive containing boot record? Press letter.")) << screen();
    run.keys({"c"});
    ASSERT_TRUE(run.wait_for_text(7, 11, "Is this data correct? (y/n)")) << screen();
    run.keys({"y"});
}

int terminal_fixture::leave_with_esc()
{
    run.keys({"Escape"});
    return run.wait_for_status();
}

// Serves as the message of a failed assertion, where a new capture shows what the terminal held
// instead.
std::string terminal_fixture::screen() const
{
    return testing::PrintToString(run.rows());
}
