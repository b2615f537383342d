// The real terminal behind the emulated PC: refuses one it cannot drive,
// takes it over and gives it back (also when a signal ends the program),
// reads its bytes and hands them to the key decoder, and makes the console
// backend of the two.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "terminal.h"

// Before curses: its term.h makes macros of names such as clear_screen.
#include "pc/console/program_end.h"
#include "pc/console/screen.h"
#include "pc/files/files.h"

#include <curses.h>
#include <term.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <langinfo.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "key_decoder.h"
#include "present.h"

namespace host {

namespace {

// ===================================================================
// State
// ===================================================================

struct terminal_state {
    bool active = false;  // curses runs on the tty
    int tty_fd = -1;
    // How long the rest of a key may take once its start is in (ESCDELAY).
    int key_timeout_ms = 25;
    key_decoder decoder;
    std::deque<dos::pc_key> keys;  // decoded, not yet handed out
};

terminal_state term;

// ===================================================================
// Keys
// ===================================================================

bool terminal_hung_up()
{
    pollfd p{term.tty_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

enum class input_kind { none, byte, resize };

struct input {
    input_kind kind = input_kind::none;
    char byte = 0;
};

// One byte from the terminal, or its change of size; none when nothing came
// within timeout_ms (-1 waits). Curses decodes no keys (keypad is off): the
// key decoder gets every byte as it came.
input read_input(int timeout_ms)
{
    wtimeout(stdscr, timeout_ms);
    int value = wgetch(stdscr);
    if (value == KEY_RESIZE)
        return {input_kind::resize};
    if (value == ERR || value >= KEY_MIN)
        return {};
    return {input_kind::byte, static_cast<char>(value & 0xFF)};
}

void take_keys(const std::vector<dos::pc_key>& keys)
{
    term.keys.insert(term.keys.end(), keys.begin(), keys.end());
}

// Reads until at least one key is decoded. False when the terminal is gone.
bool read_keys()
{
    int failures = 0;
    while (term.keys.empty()) {
        bool pending = !term.decoder.pending.empty();
        int message_wait = change_message_wait_ms();
        input in = read_input(pending ? term.key_timeout_ms : message_wait);
        switch (in.kind) {
        case input_kind::byte:
            take_keys(feed_bytes(term.decoder, std::string_view(&in.byte, 1)));
            break;
        case input_kind::resize:
            present_everything();
            break;
        case input_kind::none:
            if (pending) {
                take_keys(flush_pending(term.decoder));
            } else if (message_wait >= 0) {
                present_screen();  // the diskette change has been told long enough
            } else if (++failures >= 1000 || terminal_hung_up()) {
                return false;
            }
            break;
        }
    }
    return true;
}

// The backend's next_key: waits for a key the program should see. While the
// terminal is too small to show the screen, keys are not taken.
bool next_key(dos::pc_key& key)
{
    if (!term.active)
        return false;
    for (;;) {
        if (!read_keys())
            return false;
        key = term.keys.front();
        term.keys.pop_front();
        if (!terminal_too_small())
            return true;
    }
}

void show_screen()
{
    if (term.active)
        present_screen();
}

void sound_beep()
{
    if (term.active)
        beep();
}

void diskette_changed(int drive)
{
    if (term.active)
        show_diskette_change(drive);
}

// ===================================================================
// Leaving the terminal
// ===================================================================

// ending_signal: 0 at the program's own end.
void restore_terminal(int ending_signal)
{
    if (!term.active)
        return;
    term.active = false;
    endwin();
    leave_final_screen(term.tty_fd, ending_signal);
}

// The PC ends with 128 + N when it held back signal N until its work in
// hand was done; the program's own statuses stay below that.
void end_terminal(int status)
{
    restore_terminal(status > 128 ? status - 128 : 0);
}

void restore_at_exit()
{
    restore_terminal(0);
}

// Ctrl-C, a hang-up, SIGTERM, SIGQUIT, or an abort (from the C++ runtime
// too): the terminal back as at a normal end, then the signal's own default
// action ends the program.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};

void on_ending_signal(int sig)
{
    // The PC writes its changed images back first; when it was busy, it
    // finishes its work in hand and then ends by this signal itself.
    if (!dos::end_on_signal(sig))
        return;
    dos::remove_temporaries_now();
    restore_terminal(sig);
    dos::die_by_signal(sig);
}

// Set before curses starts, so curses does not put its own handlers (which
// end with a status of their own) in their place. Signals the caller chose
// to ignore stay ignored.
void catch_ending_signals()
{
    for (int sig : ending_signals) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action{};
        action.sa_handler = on_ending_signal;
        // A second ending signal must wait until the terminal is restored.
        sigemptyset(&action.sa_mask);
        for (int other : ending_signals)
            sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
    // Standard output piped to a program that stopped reading: the write
    // fails and is let go, instead of the signal ending us with the terminal raw.
    std::signal(SIGPIPE, SIG_IGN);
}

void set_up_modes()
{
    if (!std::getenv("ESCDELAY"))
        set_escdelay(25);
    term.key_timeout_ms = get_escdelay();
    cbreak();  // not raw: Ctrl-C keeps ending the program
    noecho();
    nonl();
    // Keypad mode stays off, as curses starts it: the key decoder reads the
    // sequences itself. Turning it off again would only send the terminal
    // its keypad-off sequence in the first paint.
    curs_set(1);
    term.decoder.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// ===================================================================
// Without a terminal
// ===================================================================

// The program's last screen as text on standard output, blank rows at the
// end left out, and the account of what was changed below it: the closing
// message, where a terminal would have kept it.
void print_final_screen(int)
{
    std::string text = dos::screen_text() + dos::closing_note();
    std::fwrite(text.data(), 1, text.size(), stdout);
}

bool no_key(dos::pc_key&)
{
    std::fputs("install: a key was asked for, and there is no terminal to read one from\n", stderr);
    return false;
}

constexpr const char* no_tty_text = "install: there is no terminal to run on; it needs one for its screens and keys.";
constexpr const char* unknown_type_text =
    "install: this terminal cannot be used (TERM is not set, or names a type not known here).";

// What keeps the terminal open as tty from being used, before curses
// writes a byte to it; nullptr when nothing does.
const char* tty_problem(FILE* tty)
{
    if (!isatty(fileno(tty)))
        return "install: /dev/tty is not a terminal; it needs one for its screens and keys.";
    int problem = 0;
    if (setupterm(nullptr, fileno(tty), &problem) != OK)
        return unknown_type_text;
    bool places_cursor = cursor_address != nullptr && cursor_address != reinterpret_cast<char*>(-1);
    del_curterm(cur_term);
    if (!places_cursor)
        return "install: this terminal cannot place the cursor (TERM=dumb or the like); "
               "run it in one that can, such as xterm, linux, screen or tmux.";
    return nullptr;
}

}  // namespace

// ===================================================================
// Entry
// ===================================================================

void start_without_terminal()
{
    catch_ending_signals();
}

dos::console_backend no_terminal_console()
{
    dos::console_backend backend;
    backend.next_key = no_key;
    backend.end = print_final_screen;
    backend.stdout_is_console = false;
    backend.stdout_in_lines = true;
    return backend;
}

const char* terminal_problem()
{
    FILE* tty = std::fopen("/dev/tty", "r+");
    const char* problem = tty ? tty_problem(tty) : no_tty_text;
    if (tty)
        std::fclose(tty);
    return problem;
}

const char* start_terminal()
{
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return no_tty_text;
    if (const char* problem = tty_problem(tty)) {
        std::fclose(tty);
        return problem;
    }
    catch_ending_signals();
    SCREEN* screen = newterm(nullptr, tty, tty);
    if (!screen) {
        std::fclose(tty);
        return unknown_type_text;
    }
    set_term(screen);
    term.tty_fd = fileno(tty);
    term.active = true;
    std::atexit(restore_at_exit);
    set_up_modes();
    start_presenting();
    return nullptr;
}

dos::console_backend terminal_console()
{
    dos::console_backend backend;
    backend.next_key = next_key;
    backend.show_screen = show_screen;
    backend.sound_beep = sound_beep;
    backend.end = end_terminal;
    backend.diskette_changed = diskette_changed;
    backend.holds_terminal = true;
    return backend;
}

}  // namespace host
