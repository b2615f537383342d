// The built installer in a tmux session of its own, for the real-terminal
// tests: start it, send keys, wait for texts, read the screen and its colours.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "test_pc.h"

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program (no shell in between) with its standard output and its
// standard error each in a file.
run_result run_program(const std::vector<std::string>& args, const std::string& output_file = "/dev/null",
                       const std::string& error_file = "/dev/null");

bool have_tmux();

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

// Turns `capture-pane -p -e` output into cells; the pen carries over rows.
shown_screen parse_capture(const std::string& text);

bool white_on_blue(const shown_cell& c);
bool default_colours(const shown_cell& c);
// Every cell of the screen in the terminal's own colours (a gtest check).
void expect_default_colours(const shown_screen& screen);

struct session_options {
    int width = 80;
    int height = 25;
    std::string term = "screen";
    std::string locale;                       // LC_ALL; the test's own when empty
    std::map<std::string, std::string> env;   // DOS_DRIVE_A and the like
    std::string start_dir;                    // where the program starts
    bool redirect_stdout = false;             // to stdout.txt of the folder
    bool stdout_to_closed_pipe = false;       // into a pipe nobody reads from
    long memory_limit_kib = 0;                // the program's address space (ulimit -v); 0: none
    std::vector<std::string> args;            // the program's arguments
};

class terminal_session {
public:
    // The server's socket and the session's scripts lie in folder: unique
    // per test, so tests run in parallel. The folder must outlive the object.
    explicit terminal_session(const std::filesystem::path& folder);
    ~terminal_session();
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    bool start(const session_options& o);

    // tmux send-keys names ("x", "Enter", "C-F3"), one after the other.
    void keys(const std::vector<std::string>& names) const;
    void literal(const std::string& text) const;

    std::vector<std::string> rows() const;
    shown_screen cells() const;
    // "column,row" of the terminal's cursor, both from 1.
    std::string cursor() const;
    // The text at (column, row) of the terminal, both from 1.
    std::string text_at(int column, int row, std::size_t n) const;
    bool shows(const std::string& text) const;

    // Polls until the condition holds; false when the deadline passed.
    static bool wait_until(const std::function<bool()>& condition);
    bool wait_for_text(int column, int row, const std::string& text) const;
    bool wait_for_text(const std::string& text) const;  // anywhere
    // The program's exit status as its shell saw it; -1 when it did not end.
    int wait_for_status() const;
    // The terminal's modes after the program, as `stty -a` put them.
    std::string modes_after() const;
    pid_t program_pid() const;

    std::string path(const std::string& name) const;
    run_result tmux(std::vector<std::string> args) const;

private:
    std::filesystem::path folder_;
    std::string socket_;
    bool started_ = false;
};

// The install menu's texts at their places.
struct menu_line {
    int column;
    int row;
    const char* text;
};

extern const std::vector<menu_line> menu_lines;

// The terminal shows every text of the install menu.
bool menu_shown(const terminal_session& run);

// What the real-terminal tests share: a fresh test PC and the installer on it
// in a tmux session of the test's own; skipped where tmux is missing.
class terminal_fixture : public testing::Test {
protected:
    test_pc pc;
    terminal_session run{pc.root};

    void SetUp() override;

    // A folder of the test PC (made when missing).
    std::string folder(const std::string& name);
    // A PC with empty A:, B: and C:, started from A:.
    session_options plain_pc();
    // Starts the installer and waits for its menu (a fatal failure when it
    // does not come: call it in ASSERT_NO_FATAL_FAILURE).
    void start_at_menu(const session_options& o);
    // At the menu: the hard-drive installation, onto C: with C: the boot
    // drive, confirmed (a fatal failure when a question does not come).
    void choose_hard_drive_on_c();
    // Esc at the menu; the program's exit status.
    int leave_with_esc();
    // The terminal's rows, for a failure message.
    std::string screen() const;
};
