// The real terminal behind the emulated PC: shows dos::screen through
// ncursesw, turns the terminal's keys into PC keys, keeps the emulated PC's
// own diskette swap keys, and leaves the last screen behind at the end.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "terminal.h"

#include <curses.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// ===================================================================
// State
// ===================================================================

// A key the PC keyboard has no code for (a non-ASCII character, an unknown
// escape sequence or curses key) arrives as a key without a character with
// this scan code, which no PC key uses.
constexpr std::uint8_t other_key_scan = 0xFF;

// How long the rest of an escape sequence may take once its start is in.
constexpr int sequence_timeout_ms = 30;

enum class input_kind { none, character, key_code };

struct input {
    input_kind kind = input_kind::none;
    int value = 0;
};

struct terminal_state {
    bool active = false;  // curses runs on the tty
    int tty_fd = -1;
    bool colours = false;
    bool bright_colours = false;  // 16 colours: bright foregrounds as such
    short pairs[16][8] = {};      // curses pair of (fg, bg); 0 = none yet
    short next_pair = 1;

    // What the terminal shows, by terminal row, and whether it can be trusted.
    dos::cell shown[dos::screen_rows][dos::screen_columns];
    bool shown_valid = false;
    std::string status_shown;
    bool status_valid = false;
    bool size_message = false;  // the "too small" message is up

    input pushed[4];  // read ahead while decoding, handed out again first
    int pushed_count = 0;

    wchar_t glyph[256] = {};           // Unicode of each code page 437 byte
    char glyph_bytes[256][8] = {};     // the same in the locale's encoding, NUL-ended
    bool glyph_printable[256] = {};    // the locale can show it
};

terminal_state term;

// ===================================================================
// Code page 437
// ===================================================================

// The glyphs of the control codes 0x00..0x1F (0x00 shows blank).
constexpr char16_t cp437_low[32] = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};

// 0x80..0xFF.
constexpr char16_t cp437_high[128] = {
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

// Where the locale cannot show the box-drawing block 0xB0..0xDF, the
// terminal's line-drawing set (named by its VT100 letters) stands in.
constexpr char box_acs[49] = "aaaxuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl00000";

wchar_t cp437_to_unicode(std::uint8_t b)
{
    if (b < 0x20)
        return static_cast<wchar_t>(cp437_low[b]);
    if (b == 0x7F)
        return L'\u2302';
    if (b >= 0x80)
        return static_cast<wchar_t>(cp437_high[b - 0x80]);
    return static_cast<wchar_t>(b);
}

// Plain ASCII for a byte the locale cannot show, outside curses.
char ascii_stand_in(std::uint8_t b)
{
    if (b < 0xB0 || b > 0xDF)
        return '?';
    switch (box_acs[b - 0xB0]) {
    case 'a': case '0': return '#';
    case 'x': return '|';
    case 'q': return '-';
    default: return '+';
    }
}

// Learns once how the locale encodes each glyph.
void learn_glyphs()
{
    for (int b = 0; b < 256; ++b) {
        wchar_t wc = cp437_to_unicode(static_cast<std::uint8_t>(b));
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        std::size_t n = std::wcrtomb(bytes, wc, &state);
        term.glyph[b] = wc;
        term.glyph_printable[b] = n != static_cast<std::size_t>(-1) && n < sizeof term.glyph_bytes[b];
        if (term.glyph_printable[b])
            std::memcpy(term.glyph_bytes[b], bytes, n);
        else
            term.glyph_bytes[b][0] = ascii_stand_in(static_cast<std::uint8_t>(b));
    }
}

// ===================================================================
// Colours
// ===================================================================

// DOS colour numbers to the terminal's (ANSI, which curses numbers alike:
// DOS 1 is blue, ANSI 1 is red).
constexpr short ansi_of_dos[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct look {
    attr_t attrs = A_NORMAL;
    short pair = 0;
};

void set_up_colours()
{
    if (!has_colors())
        return;
    start_color();
    use_default_colors();  // pair 0 is then the terminal's own colours
    term.colours = true;
    term.bright_colours = COLORS >= 16;
}

// The pair for a foreground and background, made on first use. When the
// terminal runs out of pairs the cell falls back to the default colours.
short pair_for(int fg, int bg)
{
    short& pair = term.pairs[fg][bg];
    if (pair == 0 && term.next_pair < COLOR_PAIRS && term.next_pair < SHRT_MAX) {
        if (init_pair(term.next_pair, static_cast<short>(fg), static_cast<short>(bg)) == OK)
            pair = term.next_pair++;
    }
    return pair;
}

look look_of(std::uint8_t attr)
{
    look l;
    if (attr == dos::screen.normal_attr)
        return l;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    if (attr & 0x80)
        l.attrs |= A_BLINK;
    if (!term.colours) {
        if (bg != 0)
            l.attrs |= A_REVERSE;
        if (fg & 8)
            l.attrs |= A_BOLD;
        return l;
    }
    int curses_fg = ansi_of_dos[fg & 7];
    if (fg & 8) {
        if (term.bright_colours)
            curses_fg += 8;
        else
            l.attrs |= A_BOLD;
    }
    l.pair = pair_for(curses_fg, ansi_of_dos[bg]);
    return l;
}

// ===================================================================
// Screen update
// ===================================================================

bool terminal_too_small(int lines, int columns)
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
    term.shown_valid = false;
    term.status_valid = false;
}

void draw_cell(int row, int column, dos::cell c)
{
    look l = look_of(c.attr);
    if (term.glyph_printable[c.ch]) {
        wchar_t text[2] = {term.glyph[c.ch], L'\0'};
        cchar_t cc;
        setcchar(&cc, text, l.attrs, l.pair, nullptr);
        mvwadd_wch(stdscr, row, column, &cc);
        return;
    }
    chtype ch = static_cast<unsigned char>(term.glyph_bytes[c.ch][0]);
    if (c.ch >= 0xB0 && c.ch <= 0xDF)
        ch = NCURSES_ACS(box_acs[c.ch - 0xB0]);
    mvwaddch(stdscr, row, column, ch | l.attrs | COLOR_PAIR(l.pair));
}

void paint_changes()
{
    int rows = rows_shown(LINES);
    int first = first_row_shown(LINES);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < dos::screen_columns; ++c) {
            const dos::cell& want = dos::screen.cells[first + r][c];
            dos::cell& have = term.shown[r][c];
            if (term.shown_valid && have.ch == want.ch && have.attr == want.attr)
                continue;
            draw_cell(r, c, want);
            have = want;
        }
    }
    term.shown_valid = true;
}

// "A: 1 of 2 BOOT   B: 2 of 2 DATA   (Ctrl-F3 A:, Ctrl-F4 B:)",
// or empty when no drive holds several diskettes.
std::string status_text()
{
    std::string drives;
    std::string keys;
    for (int drive = 0; drive < 2; ++drive) {
        int count = dos::diskette_count(drive);
        if (count < 2)
            continue;
        char letter = dos::drive_letter(drive);
        drives += std::string(1, letter) + ": " + std::to_string(dos::diskette_index(drive) + 1) + " of " +
                  std::to_string(count) + " " + dos::diskette_label(drive) + "   ";
        keys += std::string(keys.empty() ? "" : ", ") + "Ctrl-F" + std::to_string(3 + drive) + " " +
                letter + ":";
    }
    return drives.empty() ? "" : drives + "(" + keys + ")";
}

// The row below the emulated screen, where the terminal has one.
void paint_status_line()
{
    if (LINES <= dos::screen_rows)
        return;
    std::string text = status_text();
    if (term.status_valid && text == term.status_shown)
        return;
    wattrset(stdscr, A_NORMAL);
    wmove(stdscr, dos::screen_rows, 0);
    wclrtoeol(stdscr);
    waddnstr(stdscr, text.c_str(), std::min(static_cast<int>(text.size()), COLS - 1));
    term.status_shown = text;
    term.status_valid = true;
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
    term.size_message = true;
    term.shown_valid = false;
    term.status_valid = false;
}

// The backend's show_screen: sends what changed since the last call.
void show_screen()
{
    if (!term.active)
        return;
    if (terminal_too_small(LINES, COLS)) {
        show_size_message();
        return;
    }
    if (term.size_message) {
        term.size_message = false;
        invalidate();
    }
    paint_changes();
    paint_status_line();
    place_cursor();
    wrefresh(stdscr);
}

void redraw_everything()
{
    invalidate();
    show_screen();
}

// ===================================================================
// Terminal input
// ===================================================================

bool terminal_hung_up()
{
    pollfd p{term.tty_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// One byte or curses key; none when nothing came within timeout_ms (-1
// waits). Bytes, not wide characters: curses would let one byte the locale
// cannot decode swallow the keys after it.
input read_input(int timeout_ms)
{
    if (term.pushed_count > 0)
        return term.pushed[--term.pushed_count];
    wtimeout(stdscr, timeout_ms);
    int value = wgetch(stdscr);
    if (value == ERR)
        return {};
    if (value >= KEY_MIN)
        return {input_kind::key_code, value};
    return {input_kind::character, value & 0xFF};
}

void push_back(input in)
{
    if (in.kind != input_kind::none && term.pushed_count < static_cast<int>(std::size(term.pushed)))
        term.pushed[term.pushed_count++] = in;
}

// Waits for the next input; none when the terminal is gone.
input wait_input()
{
    for (int failures = 0; failures < 1000; ++failures) {
        input in = read_input(-1);
        if (in.kind != input_kind::none)
            return in;
        if (terminal_hung_up())
            break;
    }
    return {};
}

// ===================================================================
// Key decoding
// ===================================================================

// A character beyond ASCII, which the PC has no code for: its other bytes in
// the locale's encoding are taken too, so they do not turn into keys.
void skip_rest_of_character(int first)
{
    std::mbstate_t state{};
    char byte = static_cast<char>(first);
    std::size_t result = std::mbrtowc(nullptr, &byte, 1, &state);
    for (int n = 0; result == static_cast<std::size_t>(-2) && n < MB_LEN_MAX; ++n) {
        input next = read_input(sequence_timeout_ms);
        if (next.kind != input_kind::character) {
            push_back(next);
            return;
        }
        byte = static_cast<char>(next.value);
        result = std::mbrtowc(nullptr, &byte, 1, &state);
        if (result == static_cast<std::size_t>(-1))
            push_back(next);  // not part of it: a key of its own
    }
}

enum modifier { mod_shift = 1, mod_alt = 2, mod_ctrl = 4 };

// Keys without a character, and their PC scan codes plain, with Shift, Ctrl
// and Alt.
enum special {
    k_up, k_down, k_left, k_right, k_home, k_end, k_pgup, k_pgdn, k_ins, k_del,
    k_f1, k_f2, k_f3, k_f4, k_f5, k_f6, k_f7, k_f8, k_f9, k_f10, k_f11, k_f12,
    special_count
};

constexpr std::uint8_t plain_scan[special_count] = {72, 80, 75, 77, 71, 79, 73, 81, 82, 83, 59,
                                                    60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134};
constexpr std::uint8_t shift_scan[special_count] = {72, 80, 75, 77, 71, 79, 73, 81, 82, 83, 84,
                                                    85, 86, 87, 88, 89, 90, 91, 92, 93, 135, 136};
constexpr std::uint8_t ctrl_scan[special_count] = {141, 145, 115, 116, 119, 117, 132, 118, 146, 147, 94,
                                                   95,  96,  97,  98,  99,  100, 101, 102, 103, 137, 138};
constexpr std::uint8_t alt_scan[special_count] = {152, 160, 155, 157, 151, 159, 153, 161, 162, 163, 104,
                                                  105, 106, 107, 108, 109, 110, 111, 112, 113, 139, 140};

constexpr dos::pc_key other_key{0, other_key_scan};

dos::pc_key special_key(int which, int mods)
{
    if (mods & mod_alt)
        return {0, alt_scan[which]};
    if (mods & mod_ctrl)
        return {0, ctrl_scan[which]};
    if (mods & mod_shift)
        return {0, shift_scan[which]};
    return {0, plain_scan[which]};
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8, as Alt).
int xterm_modifiers(int parameter)
{
    if (parameter < 2)
        return 0;
    int bits = parameter - 1;
    return (bits & 7) | ((bits & 8) ? mod_alt : 0);
}

// PC scan code of a character on the US keyboard (0 when it has none).
std::uint8_t ascii_scan(int c)
{
    static const char* const rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./",
                                       "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    static const int first_scan[] = {2, 16, 30, 43, 2, 16, 30, 43};
    if (c == ' ')
        return 57;
    if (c >= 1 && c <= 26)  // Ctrl with a letter
        c = 'a' + (c - 1);
    if (c == 0 || c >= 128)
        return 0;
    for (int r = 0; r < 8; ++r) {
        if (const char* at = std::strchr(rows[r], static_cast<int>(c)))
            return static_cast<std::uint8_t>(first_scan[r] + (at - rows[r]));
    }
    return 0;
}

dos::pc_key character_key(int c)
{
    switch (c) {
    case 0: return {0, 3};  // Ctrl-@ is the PC's Ctrl-2
    case '\r': case '\n': return {13, 28};
    case 8: case 127: return {8, 14};
    case 9: return {9, 15};
    case 27: return {27, 1};
    default: break;
    }
    if (c >= 128)
        return other_key;
    return {static_cast<std::uint8_t>(c), ascii_scan(c)};
}

// Alt with a character key: the PC gives no character, only a scan code.
dos::pc_key alt_character(int c)
{
    if (c >= '1' && c <= '9')
        return {0, static_cast<std::uint8_t>(120 + (c - '1'))};
    switch (c) {
    case '0': return {0, 129};
    case '-': return {0, 130};
    case '=': return {0, 131};
    case 8: case 127: return {0, 14};
    case '\r': case '\n': return {0, 28};
    case 9: return {0, 165};
    default: break;
    }
    if (c > ' ' && c < 127 && ascii_scan(c) != 0)
        return {0, ascii_scan(c)};
    return other_key;
}

// CSI ... ~ keys by their first parameter (xterm, VT220, rxvt, linux).
dos::pc_key tilde_key(int number, int mods)
{
    static const int keys[25] = {-1,    k_home, k_ins, k_del, k_end, k_pgup, k_pgdn, k_home, k_end,
                                 -1,    -1,     k_f1,  k_f2,  k_f3,  k_f4,   k_f5,   -1,     k_f6,
                                 k_f7,  k_f8,   k_f9,  k_f10, -1,    k_f11,  k_f12};
    if (number < 0 || number >= 25 || keys[number] < 0)
        return other_key;
    return special_key(keys[number], mods);
}

// The key that a letter ends: cursor keys, Home, End and F1-F4.
int letter_special(int final)
{
    switch (final) {
    case 'A': return k_up;
    case 'B': return k_down;
    case 'C': return k_right;
    case 'D': return k_left;
    case 'H': return k_home;
    case 'F': return k_end;
    case 'P': return k_f1;
    case 'Q': return k_f2;
    case 'R': return k_f3;
    case 'S': return k_f4;
    default: return -1;
    }
}

struct sequence_numbers {
    int first = 1;
    int modifier = 1;
    bool private_marker = false;
};

sequence_numbers parse_numbers(const std::string& params)
{
    sequence_numbers n;
    if (!params.empty() && (params[0] < '0' || params[0] > ';'))
        n.private_marker = true;
    int values[2] = {-1, -1};
    int index = 0;
    for (char ch : params) {
        if (ch == ';') {
            if (++index > 1)
                break;
        } else if (ch >= '0' && ch <= '9') {
            values[index] = std::min((values[index] < 0 ? 0 : values[index]) * 10 + (ch - '0'), 1000);
        }
    }
    if (values[0] >= 0)
        n.first = values[0];
    if (values[1] >= 0)
        n.modifier = values[1];
    return n;
}

dos::pc_key csi_key(const std::string& params, int final)
{
    sequence_numbers n = parse_numbers(params);
    if (n.private_marker)
        return other_key;
    int mods = xterm_modifiers(n.modifier);
    int letter = letter_special(final);
    if (letter >= 0)
        return special_key(letter, mods);
    switch (final) {
    case 'Z': return {0, 15};  // Shift-Tab
    case '~': return tilde_key(n.first, mods);
    case '^': return tilde_key(n.first, mods | mod_ctrl);   // rxvt
    case '$': return tilde_key(n.first, mods | mod_shift);  // rxvt
    case '@': return tilde_key(n.first, mods | mod_ctrl | mod_shift);
    case 'a': return special_key(k_up, mod_shift);
    case 'b': return special_key(k_down, mod_shift);
    case 'c': return special_key(k_right, mod_shift);
    case 'd': return special_key(k_left, mod_shift);
    default: return other_key;
    }
}

// Reads the parameters and final byte of a sequence whose introducer is in.
// False when it breaks off.
bool read_sequence(std::string& params, int& final, input first)
{
    input in = first;
    for (int n = 0; n < 32; ++n) {
        if (in.kind != input_kind::character) {
            push_back(in);
            return false;
        }
        int c = in.value;
        if ((c >= 0x40 && c <= 0x7E) || (c == '$' && !params.empty())) {
            final = c;
            return true;
        }
        if (c < 0x20 || c > 0x3F) {
            push_back(in);
            return false;
        }
        params += static_cast<char>(c);
        in = read_input(sequence_timeout_ms);
    }
    return false;
}

// ESC [ seen.
dos::pc_key decode_csi()
{
    input in = read_input(sequence_timeout_ms);
    if (in.kind != input_kind::character) {
        push_back(in);
        return alt_character('[');
    }
    if (in.value == '[') {  // the linux console's F1-F5: ESC [ [ A..E
        input f = read_input(sequence_timeout_ms);
        if (f.kind == input_kind::character && f.value >= 'A' && f.value <= 'E')
            return special_key(k_f1 + (f.value - 'A'), 0);
        push_back(f);
        return other_key;
    }
    std::string params;
    int final = 0;
    if (!read_sequence(params, final, in))
        return other_key;
    return csi_key(params, final);
}

// ESC O seen: application-mode cursor keys, F1-F4 and the keypad.
dos::pc_key decode_ss3()
{
    input in = read_input(sequence_timeout_ms);
    if (in.kind != input_kind::character) {
        push_back(in);
        return alt_character('O');
    }
    std::string params;
    int final = 0;
    if (!read_sequence(params, final, in))
        return other_key;
    sequence_numbers n = parse_numbers(params);
    // "ESC O 5 R" carries the modifier alone; "ESC O 1 ; 5 R" after a 1.
    int mods = xterm_modifiers(params.find(';') == std::string::npos && !params.empty() ? n.first : n.modifier);
    int letter = letter_special(final);
    if (letter >= 0)
        return special_key(letter, mods);
    if (final == 'M')
        return {13, 28};
    if (final >= 'j' && final <= 'y')
        return character_key("*+,-./0123456789"[final - 'j']);
    if (final >= 'a' && final <= 'd')  // rxvt's Ctrl with the arrows
        return special_key(static_cast<int>("\0\1\3\2"[final - 'a']), mod_ctrl);
    return other_key;
}

// Extended terminfo keys such as kUP5 (Ctrl-Up) or kDC3 (Alt-Del).
dos::pc_key named_key(int code, int mods)
{
    static const struct {
        const char* prefix;
        int which;
    } names[] = {{"kUP", k_up},    {"kDN", k_down},  {"kLFT", k_left}, {"kRIT", k_right}, {"kHOM", k_home},
                 {"kEND", k_end},  {"kPRV", k_pgup}, {"kNXT", k_pgdn}, {"kIC", k_ins},    {"kDC", k_del}};
    const char* name = keyname(code);
    if (!name)
        return other_key;
    if (std::strncmp(name, "kcbt", 4) == 0)  // another back-tab, as the linux console's
        return {0, 15};
    for (const auto& n : names) {
        std::size_t length = std::strlen(n.prefix);
        if (std::strncmp(name, n.prefix, length) != 0)
            continue;
        const char* rest = name + length;
        if (rest[0] >= '2' && rest[0] <= '9' && rest[1] == '\0')
            return special_key(n.which, mods | xterm_modifiers(rest[0] - '0'));
    }
    return other_key;
}

// A key curses decoded from terminfo; mods come from an ESC typed before it.
dos::pc_key curses_key(int code, int mods)
{
    static const struct {
        int code;
        int which;
        int mods;
    } keys[] = {
        {KEY_UP, k_up, 0},          {KEY_DOWN, k_down, 0},      {KEY_LEFT, k_left, 0},
        {KEY_RIGHT, k_right, 0},    {KEY_HOME, k_home, 0},      {KEY_END, k_end, 0},
        {KEY_PPAGE, k_pgup, 0},     {KEY_NPAGE, k_pgdn, 0},     {KEY_IC, k_ins, 0},
        {KEY_DC, k_del, 0},         {KEY_A1, k_home, 0},        {KEY_A3, k_pgup, 0},
        {KEY_C1, k_end, 0},         {KEY_C3, k_pgdn, 0},        {KEY_SR, k_up, mod_shift},
        {KEY_SF, k_down, mod_shift}, {KEY_SLEFT, k_left, mod_shift}, {KEY_SRIGHT, k_right, mod_shift},
        {KEY_SHOME, k_home, mod_shift}, {KEY_SEND, k_end, mod_shift}, {KEY_SPREVIOUS, k_pgup, mod_shift},
        {KEY_SNEXT, k_pgdn, mod_shift}, {KEY_SIC, k_ins, mod_shift}, {KEY_SDC, k_del, mod_shift},
    };
    if (code == KEY_ENTER)
        return mods ? dos::pc_key{0, 28} : dos::pc_key{13, 28};
    if (code == KEY_BACKSPACE)
        return mods ? dos::pc_key{0, 14} : dos::pc_key{8, 14};
    if (code == KEY_BTAB)
        return {0, 15};
    if (code >= KEY_F(1) && code <= KEY_F(60)) {
        // terminfo numbers F13 on as xterm does: Shift, Ctrl, Ctrl-Shift, Alt.
        static const int group_mods[5] = {0, mod_shift, mod_ctrl, mod_ctrl | mod_shift, mod_alt};
        int n = code - KEY_F(1);
        return special_key(k_f1 + n % 12, mods | group_mods[n / 12]);
    }
    for (const auto& k : keys) {
        if (k.code == code)
            return special_key(k.which, mods | k.mods);
    }
    return named_key(code, mods);
}

// ESC seen: Esc itself, Alt with a key, or an escape sequence curses did
// not know.
dos::pc_key decode_escape()
{
    input next = read_input(0);
    if (next.kind == input_kind::none)
        return {27, 1};
    if (next.kind == input_kind::key_code) {
        if (next.value == KEY_RESIZE) {
            push_back(next);
            return {27, 1};
        }
        return curses_key(next.value, mod_alt);
    }
    if (next.value == '[')
        return decode_csi();
    if (next.value == 'O')
        return decode_ss3();
    if (next.value == 27) {  // two Escs: the second is a key of its own
        push_back(next);
        return {27, 1};
    }
    if (next.value >= 0x80) {
        skip_rest_of_character(next.value);
        return other_key;
    }
    return alt_character(next.value);
}

dos::pc_key decode_input(input in)
{
    if (in.kind == input_kind::key_code)
        return curses_key(in.value, 0);
    if (in.value == 27)
        return decode_escape();
    if (in.value >= 0x80) {
        skip_rest_of_character(in.value);
        return other_key;
    }
    return character_key(in.value);
}

// ===================================================================
// The emulated PC's own keys
// ===================================================================

// Ctrl-F3 and Ctrl-F4 change the diskette in A: and B:, as the well-known
// PC emulators' swap keys do. True when the key was one of them; it is then
// never seen by the program, even on a drive with one diskette.
bool handle_swap_key(dos::pc_key key)
{
    int drive = -1;
    if (key.ch == 0 && key.scan == ctrl_scan[k_f3])
        drive = 0;
    if (key.ch == 0 && key.scan == ctrl_scan[k_f4])
        drive = 1;
    if (drive < 0)
        return false;
    if (dos::diskette_count(drive) > 1) {
        dos::next_diskette(drive);
        paint_status_line();
        place_cursor();
        wrefresh(stdscr);
    }
    return true;
}

// The backend's next_key: waits for a key the program should see.
bool next_key(dos::pc_key& key)
{
    if (!term.active)
        return false;
    for (;;) {
        input in = wait_input();
        if (in.kind == input_kind::none)
            return false;
        if (in.kind == input_kind::key_code && in.value == KEY_RESIZE) {
            redraw_everything();
            continue;
        }
        dos::pc_key decoded = decode_input(in);
        if (terminal_too_small(LINES, COLS) || handle_swap_key(decoded))
            continue;
        key = decoded;
        return true;
    }
}

void sound_beep()
{
    if (term.active)
        beep();
}

// ===================================================================
// Leaving the terminal
// ===================================================================

// Output built without allocating, as it may run in a signal handler.
struct final_output {
    char data[1 << 16];
    std::size_t used = 0;
};

final_output final_out;

void flush_final()
{
    std::size_t done = 0;
    while (done < final_out.used) {
        ssize_t n = write(term.tty_fd, final_out.data + done, final_out.used - done);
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

// Plain SGR codes for a DOS attribute, the normal one in default colours.
void put_attribute(std::uint8_t attr)
{
    put_text("\x1b[0");
    if (attr != dos::screen.normal_attr) {
        int fg = attr & 0x0F;
        int bg = (attr >> 4) & 0x07;
        if (attr & 0x80)
            put_text(";5");
        if (!term.colours) {
            put_text((fg & 8) ? ";1" : "");
            put_text(bg != 0 ? ";7" : "");
        } else {
            if ((fg & 8) && !term.bright_colours)
                put_text(";1");
            put_text((fg & 8) && term.bright_colours ? ";9" : ";3");
            put_number(ansi_of_dos[fg & 7]);
            put_text(";4");
            put_number(ansi_of_dos[bg]);
        }
    }
    put_text("m");
}

bool blank_in_normal(const dos::cell& c)
{
    return (c.ch == ' ' || c.ch == 0) && c.attr == dos::screen.normal_attr;
}

void put_final_row(int terminal_row, int screen_row, int columns)
{
    const dos::cell* row = dos::screen.cells[screen_row];
    int last = columns - 1;
    while (last >= 0 && blank_in_normal(row[last]))
        --last;
    put_cursor_move(terminal_row + 1, 1);
    int attr = -1;
    for (int c = 0; c <= last; ++c) {
        if (row[c].attr != attr) {
            attr = row[c].attr;
            put_attribute(row[c].attr);
        }
        put_text(term.glyph_bytes[row[c].ch]);
    }
    put_text("\x1b[0m");
}

// After curses has left (and usually switched back from the alternate
// screen, taking the picture with it), paints the last emulated screen onto
// the normal terminal, as a DOS user would find it.
void write_final_screen()
{
    int lines = LINES > 0 ? LINES : dos::screen_rows;
    int columns = std::min(COLS > 0 ? COLS : dos::screen_columns, dos::screen_columns);
    int rows = rows_shown(lines);
    int first = first_row_shown(lines);
    put_text("\x1b[0m\x1b[H\x1b[2J");
    for (int r = 0; r < rows; ++r)
        put_final_row(r, first + r, columns);
    put_text("\x1b[0m");
    put_cursor_move(std::clamp(dos::screen.cursor_row, 1, dos::screen_rows) - first,
                    std::clamp(dos::screen.cursor_column, 1, columns));
    flush_final();
}

void restore_terminal()
{
    if (!term.active)
        return;
    term.active = false;
    endwin();
    write_final_screen();
}

void end_terminal(int)
{
    restore_terminal();
}

void restore_at_exit()
{
    restore_terminal();
}

// Ctrl-C, a hang-up, SIGTERM or SIGQUIT: the terminal back as at a normal
// end, then the signal's own default action ends the program.
void on_ending_signal(int sig)
{
    // The PC writes its changed images back first; when it was busy, it
    // finishes its work in hand and then ends by this signal itself.
    if (!dos::end_on_signal(sig))
        return;
    restore_terminal();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Set before curses starts, so curses does not put its own handlers (which
// end with a status of their own) in their place. Signals the caller chose
// to ignore stay ignored.
void catch_ending_signals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old{};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action{};
        action.sa_handler = on_ending_signal;
        // A second ending signal must wait until the terminal is restored.
        sigemptyset(&action.sa_mask);
        for (int other : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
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
    cbreak();  // not raw: Ctrl-C keeps ending the program
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    curs_set(1);
}

}  // namespace

// ===================================================================
// Entry
// ===================================================================

const char* start_terminal()
{
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return "install: there is no terminal to run on; it needs one for its screens and keys.";
    if (!isatty(fileno(tty))) {
        std::fclose(tty);
        return "install: /dev/tty is not a terminal; it needs one for its screens and keys.";
    }
    catch_ending_signals();
    SCREEN* screen = newterm(nullptr, tty, tty);
    if (!screen) {
        std::fclose(tty);
        return "install: this terminal cannot be used (TERM is not set, or names a type not known here).";
    }
    set_term(screen);
    term.tty_fd = fileno(tty);
    term.active = true;
    std::atexit(restore_at_exit);
    set_up_modes();
    set_up_colours();
    learn_glyphs();
    invalidate();
    return nullptr;
}

dos::console_backend terminal_console()
{
    dos::console_backend backend;
    backend.next_key = next_key;
    backend.show_screen = show_screen;
    backend.sound_beep = sound_beep;
    backend.end = end_terminal;
    return backend;
}
