// dos::screen on the terminal through ncursesw: colours, the cells that
// changed, the status line of the diskette drives and of each change, the
// message for a terminal too small, and what is left behind at the end: the
// last screen's text, the word of an interruption, the PC's closing note.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "present.h"

#include <curses.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cell_look.h"
#include "cp437.h"
#include "pc/console/console.h"
#include "pc/console/program_end.h"
#include "pc/console/screen.h"

namespace host {

namespace {

// ===================================================================
// State
// ===================================================================

struct presentation {
    colour_mode mode = colour_mode::none;
    short pairs[16][8] = {};  // curses pair of (fg, bg); 0 = none yet
    short next_pair = 1;

    // What the terminal shows, by terminal row, and whether a row can be
    // trusted (not after a full repaint, nor under the status line).
    dos::cell shown[dos::screen_rows][dos::screen_columns];
    bool row_valid[dos::screen_rows] = {};
    // The status line's terminal row; -1: none.
    int status_row = -1;
    bool size_message = false;  // the "too small" message is up

    // What a diskette change put in, said for a while in place of the status.
    std::string change_message;
    std::chrono::steady_clock::time_point change_until;

    glyph glyphs[256];
};

presentation pres;

// Long enough to be read, short enough not to stand for the diskette in
// the drive long after another change.
constexpr std::chrono::seconds change_message_time{4};

// ===================================================================
// Colours
// ===================================================================

struct look {
    attr_t attrs = A_NORMAL;
    short pair = 0;
};

// NO_COLOR (set and not empty) asks every program for the terminal's own
// colours; see no-color.org.
void set_up_colours()
{
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color && no_color[0] != '\0') {
        pres.mode = colour_mode::own;
        return;
    }
    if (!has_colors())
        return;
    start_color();
    use_default_colors();  // pair 0 is then the terminal's own colours
    pres.mode = COLORS >= 16 ? colour_mode::sixteen : colour_mode::eight;
}

// The pair for a foreground and background, made on first use (curses
// numbers colours as ANSI does). When the terminal runs out of pairs the
// cell falls back to the default colours.
short pair_for(int fg, int bg)
{
    short& pair = pres.pairs[fg][bg];
    if (pair == 0 && pres.next_pair < COLOR_PAIRS && pres.next_pair < SHRT_MAX) {
        if (init_pair(pres.next_pair, static_cast<short>(fg), static_cast<short>(bg)) == OK)
            pair = pres.next_pair++;
    }
    return pair;
}

look curses_look(std::uint8_t attr)
{
    cell_look c = look_of(attr, dos::screen.normal_attr, pres.mode);
    look l;
    if (c.bold)
        l.attrs |= A_BOLD;
    if (c.blink)
        l.attrs |= A_BLINK;
    if (c.reverse)
        l.attrs |= A_REVERSE;
    if (c.fg >= 0 && c.bg >= 0)
        l.pair = pair_for(c.fg, c.bg);
    return l;
}

// ===================================================================
// Screen update
// ===================================================================

bool too_small(int lines, int columns)
{
    return columns < dos::screen_columns || lines < dos::screen_rows - 1;
}

// Rows of the emulated screen the terminal shows, and the first of them
// (0-based): all 25, or 24 following the cursor.
int rows_shown(int lines)
{
    return std::min(lines, dos::screen_rows);
}

int first_row_shown(int lines)
{
    int rows = rows_shown(lines);
    int cursor = std::clamp(dos::screen.cursor_row, 1, dos::screen_rows);
    return cursor > rows ? cursor - rows : 0;
}

// Forgets what the terminal shows, so the next update paints everything.
void invalidate()
{
    werase(stdscr);
    clearok(curscr, TRUE);
    std::fill(std::begin(pres.row_valid), std::end(pres.row_valid), false);
    pres.status_row = -1;
}

void draw_cell(int row, int column, dos::cell c)
{
    look l = curses_look(c.attr);
    const glyph& g = pres.glyphs[c.ch];
    if (g.printable) {
        wchar_t text[2] = {g.unicode, L'\0'};
        cchar_t cc;
        setcchar(&cc, text, l.attrs, l.pair, nullptr);
        mvwadd_wch(stdscr, row, column, &cc);
        return;
    }
    chtype ch = static_cast<unsigned char>(g.bytes[0]);
    if (char line = cp437_line_drawing(c.ch))
        ch = NCURSES_ACS(line);
    mvwaddch(stdscr, row, column, ch | l.attrs | COLOR_PAIR(l.pair));
}

void paint_changes()
{
    int rows = rows_shown(LINES);
    int first = first_row_shown(LINES);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < dos::screen_columns; ++c) {
            const dos::cell& want = dos::screen.cells[first + r][c];
            dos::cell& have = pres.shown[r][c];
            if (pres.row_valid[r] && have.ch == want.ch && have.attr == want.attr)
                continue;
            draw_cell(r, c, want);
            have = want;
        }
        pres.row_valid[r] = true;
    }
}

bool blank_row(int screen_row)
{
    for (const dos::cell& c : dos::screen.cells[screen_row])
        if (c.ch != ' ' && c.ch != 0)
            return false;
    return true;
}

// The terminal row (0-based) for the status line: the one below the
// emulated screen where the terminal has it, else the lowest row of the
// screen shown that is blank and not the cursor's, so that it never hides
// what the program wrote; -1 when there is none.
int status_row_for(int lines)
{
    if (lines > dos::screen_rows)
        return dos::screen_rows;
    int first = first_row_shown(lines);
    int cursor = std::clamp(dos::screen.cursor_row, 1, dos::screen_rows) - 1;
    for (int r = rows_shown(lines) - 1; r >= 0; --r)
        if (first + r != cursor && blank_row(first + r))
            return r;
    return -1;
}

std::string status_text()
{
    if (!pres.change_message.empty() && std::chrono::steady_clock::now() >= pres.change_until)
        pres.change_message.clear();
    std::size_t width = static_cast<std::size_t>(std::min(COLS, dos::screen_columns) - 1);
    return pres.change_message.empty() ? dos::diskette_status(width) : pres.change_message.substr(0, width);
}

// The status line over a blank row of the screen, or below it. The row
// under it is never taken as shown, so paint_changes paints it again first
// and the line is drawn over it anew (curses sends only what changed).
void paint_status_line()
{
    std::string text = status_text();
    int row = text.empty() ? -1 : status_row_for(LINES);
    if (pres.status_row >= dos::screen_rows && row != pres.status_row) {
        wmove(stdscr, pres.status_row, 0);
        wclrtoeol(stdscr);
    }
    pres.status_row = row;
    if (row < 0)
        return;
    if (row >= dos::screen_rows) {
        wmove(stdscr, row, 0);
        wclrtoeol(stdscr);
    } else {
        pres.row_valid[row] = false;
    }
    wattrset(stdscr, A_REVERSE);
    mvwaddnstr(stdscr, row, 0, text.c_str(), static_cast<int>(text.size()));
    wattrset(stdscr, A_NORMAL);
}

void place_cursor()
{
    int row = std::clamp(dos::screen.cursor_row, 1, dos::screen_rows) - 1 - first_row_shown(LINES);
    int column = std::clamp(dos::screen.cursor_column, 1, dos::screen_columns) - 1;
    wmove(stdscr, row, column);
}

void show_size_message()
{
    werase(stdscr);
    wattrset(stdscr, A_NORMAL);
    std::string needs = "This installer needs a terminal of at least " + std::to_string(dos::screen_columns) +
                        " x " + std::to_string(dos::screen_rows - 1) + ";";
    std::string has = "this one is " + std::to_string(COLS) + " x " + std::to_string(LINES) + ". Please enlarge it.";
    // Word-wrapped to the width there is, so that neither size is cut off.
    int row = 0;
    std::string line;
    for (const std::string& text : {needs, has}) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(' ', start);
            std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > COLS) {
                mvwaddnstr(stdscr, row++, 0, line.c_str(), COLS);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        mvwaddnstr(stdscr, row++, 0, line.c_str(), COLS);
        line.clear();
    }
    clearok(curscr, TRUE);
    wrefresh(stdscr);
    pres.size_message = true;
    std::fill(std::begin(pres.row_valid), std::end(pres.row_valid), false);
    pres.status_row = -1;
}

// ===================================================================
// The final screen
// ===================================================================

// Output built without allocating, as it may run in a signal handler.
struct final_output {
    int fd = -1;
    char data[1 << 16];
    std::size_t used = 0;
};

final_output final_out;

void flush_final()
{
    std::size_t done = 0;
    while (done < final_out.used) {
        ssize_t n = write(final_out.fd, final_out.data + done, final_out.used - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    final_out.used = 0;
}

void put_text(const char* text)
{
    std::size_t n = std::strlen(text);  // short texts only
    if (final_out.used + n > sizeof final_out.data)
        flush_final();
    std::memcpy(final_out.data + final_out.used, text, n);
    final_out.used += n;
}

void put_number(int n)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 11);
    char text[12];
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    text[count] = '\0';
    put_text(text);
}

void put_cursor_move(int row, int column)
{
    put_text("\x1b[");
    put_number(row);
    put_text(";");
    put_number(column);
    put_text("H");
}

bool blank(const dos::cell& c)
{
    return c.ch == ' ' || c.ch == 0;
}

// The text of a screen row, without its colours: the shell that follows
// must find the terminal in its own.
void put_final_row(int terminal_row, int screen_row, int columns)
{
    const dos::cell* row = dos::screen.cells[screen_row];
    int last = columns - 1;
    while (last >= 0 && blank(row[last]))
        --last;
    put_cursor_move(terminal_row + 1, 1);
    for (int c = 0; c <= last; ++c)
        put_text(pres.glyphs[row[c].ch].bytes);
}

// Text with its line ends as the terminal needs them, the last line ended too.
void put_lines(const char* text)
{
    char last = '\n';
    for (const char* p = text; *p; ++p) {
        if (*p == '\n')
            put_text("\r");
        if (final_out.used == sizeof final_out.data)
            flush_final();
        final_out.data[final_out.used++] = *p;
        last = *p;
    }
    if (last != '\n')
        put_text("\r\n");
}

// How an ending signal is named in the line that says so.
const char* signal_words(int sig)
{
    switch (sig) {
    case SIGINT: return "Ctrl-C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGABRT: return "SIGABRT";
    default: return "a signal";
    }
}

}  // namespace

// ===================================================================
// Entry points
// ===================================================================

void start_presenting()
{
    set_up_colours();
    learn_glyphs(pres.glyphs);
    invalidate();
}

void present_screen()
{
    if (too_small(LINES, COLS)) {
        show_size_message();
        return;
    }
    if (pres.size_message) {
        pres.size_message = false;
        invalidate();
    }
    paint_changes();
    paint_status_line();
    place_cursor();
    wrefresh(stdscr);
}

void present_everything()
{
    invalidate();
    present_screen();
}

bool terminal_too_small()
{
    return too_small(LINES, COLS);
}

void show_diskette_change(int drive)
{
    pres.change_message = dos::diskette_change_text(drive);
    pres.change_until = std::chrono::steady_clock::now() + change_message_time;
}

int change_message_wait_ms()
{
    if (pres.change_message.empty())
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pres.change_until -
                                                                      std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, INT_MAX));
}

void leave_final_screen(int tty_fd, int ending_signal)
{
    final_out.fd = tty_fd;
    int lines = LINES > 0 ? LINES : dos::screen_rows;
    int columns = std::min(COLS > 0 ? COLS : dos::screen_columns, dos::screen_columns);
    int rows = rows_shown(lines);
    int first = first_row_shown(lines);
    put_text("\x1b[0m\x1b[H\x1b[2J");
    int next = 0;  // the terminal row (0-based) where the shell is to go on
    for (int r = 0; r < rows; ++r) {
        put_final_row(r, first + r, columns);
        for (int c = 0; c < columns; ++c)
            if (!blank(dos::screen.cells[first + r][c]))
                next = r + 1;
    }
    // At the start of a line, below the text and not above the cursor.
    int cursor_row = std::clamp(dos::screen.cursor_row, 1, dos::screen_rows) - 1 - first;
    next = std::max(next, dos::screen.cursor_column > 1 ? cursor_row + 1 : cursor_row);
    put_cursor_move(std::min(next, lines - 1) + 1, 1);
    if (next > lines - 1)
        put_text("\r\n");
    if (ending_signal != 0) {
        put_text("The installation was interrupted by ");
        put_text(signal_words(ending_signal));
        put_text(".\r\n");
    }
    put_lines(dos::closing_note());
    flush_final();
}

}  // namespace host
