// The emulated PC's 80 x 25 text screen: the cells, the cursor, the current
// attribute and the two output channels that write on it.
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "pc/console/console_internal.h"
#include "pc/console/screen.h"
#include "pc/pc_state.h"
#include "pc/log/log.h"

namespace dos {

text_screen& screen = internal::the_pc.booted.screen;

namespace {

std::string& stdout_record = internal::the_pc.booted.stdout_record;

// Standard output that goes to the host (a pipe, a file) waits here until
// the PC waits for a key (and shows its screen), until the log or standard
// error is written, and until the end, a signal's too: a COPY of a thousand
// files then costs a write, not one for every line, and what is read from
// the pipe keeps its order with the screen and the log. Fixed storage and a
// plain count outside the PC's state, as the signal path writes it out.
struct held_output {
    char data[1 << 15];
    volatile sig_atomic_t used = 0;
};

held_output held;

void write_out(const char* data, std::size_t n)
{
    while (n > 0) {
        ssize_t k = ::write(STDOUT_FILENO, data, n);
        if (k <= 0)
            return;  // nowhere left to say it
        data += k;
        n -= static_cast<std::size_t>(k);
    }
}

void scroll_up()
{
    for (int r = 1; r < screen_rows; ++r)
        for (int c = 0; c < screen_columns; ++c)
            screen.cells[r - 1][c] = screen.cells[r][c];
    for (int c = 0; c < screen_columns; ++c)
        screen.cells[screen_rows - 1][c] = cell{' ', screen.attr};
}

// Moves the cursor to column 1 of the next row, scrolling at the bottom.
void line_feed()
{
    screen.cursor_column = 1;
    if (screen.cursor_row == screen_rows)
        scroll_up();
    else
        ++screen.cursor_row;
}

// Writes one character cell at the cursor and advances, wrapping after
// column 80 as the BIOS teletype output does.
void put_cell(std::uint8_t ch)
{
    screen.cells[screen.cursor_row - 1][screen.cursor_column - 1] = cell{ch, screen.attr};
    if (screen.cursor_column == screen_columns)
        line_feed();
    else
        ++screen.cursor_column;
}

void put_char(std::uint8_t ch)
{
    switch (ch) {
    case '\n':
        line_feed();
        break;
    case '\r':
        screen.cursor_column = 1;
        break;
    case '\a':
        speaker_beep();
        break;
    case '\b':
        if (screen.cursor_column > 1)
            --screen.cursor_column;
        break;
    case '\t':
        do
            put_cell(' ');
        while ((screen.cursor_column - 1) % 8 != 0);
        break;
    default:
        put_cell(ch);
    }
}

}  // namespace

// A text attribute: bit 7 blink, bits 6-4 the background, bits 3-0 the
// foreground. A text colour sets the foreground and blink, a background
// colour the background; each leaves the other part alone.
constexpr int background_bits = 0x70;
constexpr int foreground_and_blink_bits = 0x8F;

void set_text_color(int c)
{
    screen.attr = static_cast<std::uint8_t>((screen.attr & background_bits) | (c & foreground_and_blink_bits));
}

void set_text_background(int c)
{
    screen.attr = static_cast<std::uint8_t>((screen.attr & foreground_and_blink_bits) | ((c * 16) & background_bits));
}

void restore_normal_attribute()
{
    screen.attr = screen.normal_attr;
}

void clear_screen()
{
    for (auto& row : screen.cells)
        for (auto& c : row)
            c = cell{' ', screen.attr};
    screen.cursor_column = 1;
    screen.cursor_row = 1;
}

void move_cursor(int column, int row)
{
    if (column < 1 || column > screen_columns || row < 1 || row > screen_rows)
        return;
    screen.cursor_column = column;
    screen.cursor_row = row;
}

void console_write(std::string_view text)
{
    for (char ch : text)
        put_char(static_cast<std::uint8_t>(ch));
}

void write_at(int column, int row, std::string_view text)
{
    move_cursor(column, row);
    console_write(text);
}

void standard_output(std::string_view text)
{
    if (!text.empty())
        log_entry(log_lines("output:", text));
    emit_standard_output(text);
}

namespace {

// A message as a host's text lines: CR LF as LF, and the last line ended,
// so that messages do not run together where DOS left the cursor after them.
std::string host_text_lines(std::string_view text)
{
    std::string lines;
    lines.reserve(text.size() + 1);
    std::size_t from = 0;
    for (std::size_t cr; (cr = text.find("\r\n", from)) != std::string_view::npos; from = cr + 1)
        lines.append(text.substr(from, cr - from));
    lines.append(text.substr(from));
    if (lines.back() != '\n')
        lines += '\n';
    return lines;
}

}  // namespace

void emit_standard_output(std::string_view text)
{
    stdout_record.append(text);
    if (stdout_is_console()) {
        console_write(text);
        return;
    }
    std::string lines;
    if (stdout_in_lines() && !text.empty()) {
        lines = host_text_lines(text);
        text = lines;
    }
    if (static_cast<std::size_t>(held.used) + text.size() > sizeof held.data)
        flush_standard_output();
    if (text.size() > sizeof held.data) {
        write_out(text.data(), text.size());
        return;
    }
    // Counted only once copied: a signal meanwhile writes out what was there.
    std::memcpy(held.data + held.used, text.data(), text.size());
    held.used = static_cast<sig_atomic_t>(static_cast<std::size_t>(held.used) + text.size());
}

void flush_standard_output()
{
    if (held.used == 0)
        return;
    // Signals wait until it is written: the one that ends the program
    // writes out what is held, and must not write these bytes again.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    write_out(held.data, static_cast<std::size_t>(held.used));
    held.used = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

std::string screen_text()
{
    std::string text;
    std::size_t kept = 0;
    for (const auto& row : screen.cells) {
        std::string line;
        for (const cell& c : row)
            line.push_back(c.ch >= 32 && c.ch < 127 ? static_cast<char>(c.ch) : c.ch == 0 ? ' ' : '?');
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
        if (!line.empty())
            kept = text.size();
    }
    text.resize(kept);
    return text;
}

const std::string& standard_output_record()
{
    return stdout_record;
}

void reset_screen()
{
    flush_standard_output();
}

}  // namespace dos
