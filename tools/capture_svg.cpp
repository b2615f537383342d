// Turns a terminal picture taken by `tmux capture-pane -p -e` (text with
// SGR colour codes) into an SVG image, cell by cell, in the VGA palette a
// DOS screen had. Used by tools/menu-picture for the README.
//
// Usage: capture_svg COLUMNS ROWS < capture > picture.svg
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tmux_capture.h"

namespace {

using pen = capture_pen;

struct cell {
    std::string text = " ";
    pen look;
};

constexpr const char* vga[16] = {"#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa",
                                 "#00aaaa", "#aaaaaa", "#555555", "#ff5555", "#55ff55", "#ffff55",
                                 "#5555ff", "#ff55ff", "#55ffff", "#ffffff"};
constexpr const char* default_fg = "#aaaaaa";
constexpr const char* default_bg = "#000000";

// A colour of the 256 xterm has: the 16, the 6 x 6 x 6 cube, the greys.
std::string colour(int n, bool foreground)
{
    if (n < 0)
        return foreground ? default_fg : default_bg;
    if (n < 16)
        return vga[n];
    char text[8];
    if (n < 232) {
        int i = n - 16;
        auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
        std::snprintf(text, sizeof text, "#%02x%02x%02x", level(i / 36), level(i / 6 % 6), level(i % 6));
    } else {
        int g = 8 + (n - 232) * 10;
        std::snprintf(text, sizeof text, "#%02x%02x%02x", g, g, g);
    }
    return text;
}

// The pen in effect at the first character of the capture that is not a
// blank: the screen's own colours, for a full-screen program.
pen screen_pen(const std::vector<std::string>& lines)
{
    pen p;
    for (const std::string& line : lines) {
        bool found = false;
        pen first;
        read_capture_line(line, p, [&](const std::string& ch, const pen& at) {
            if (!found && ch != " ") {
                found = true;
                first = at;
            }
        });
        if (found)
            return first;
    }
    return p;
}

// The cells of the capture; the pen carries over from row to row. tmux
// leaves out a row's trailing blanks, and the colour codes of a row of
// blanks alone: those cells take the screen's own colours, as the blanks of
// a cleared DOS screen have them.
std::vector<std::vector<cell>> read_capture(std::istream& in, int columns, int rows)
{
    std::vector<std::string> lines;
    for (std::string line; static_cast<int>(lines.size()) < rows && std::getline(in, line);)
        lines.push_back(line);
    const pen background = screen_pen(lines);
    std::vector<std::vector<cell>> screen(rows, std::vector<cell>(columns, cell{" ", background}));
    pen p = background;
    for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
        int c = 0;
        read_capture_line(lines[r], p, [&](const std::string& ch, const pen& at) {
            if (c < columns)
                screen[r][c++] = {ch, at};
        });
    }
    return screen;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += ch;
        }
    }
    return out;
}

std::string fg_of(const pen& p)
{
    int fg = p.fg >= 0 && p.fg < 8 && p.bold ? p.fg + 8 : p.fg;
    return p.reverse ? colour(p.bg, false) : colour(fg, true);
}

std::string bg_of(const pen& p)
{
    return p.reverse ? colour(p.fg, true) : colour(p.bg, false);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COLUMNS ROWS < capture > picture.svg\n", argv[0]);
        return 2;
    }
    const int columns = std::atoi(argv[1]);
    const int rows = std::atoi(argv[2]);
    const double w = 9.0, h = 18.0;  // one cell, in pixels
    std::vector<std::vector<cell>> screen = read_capture(std::cin, columns, rows);

    std::printf("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\">\n",
                columns * w, rows * h, columns * w, rows * h);
    std::printf("<rect width=\"100%%\" height=\"100%%\" fill=\"%s\"/>\n", default_bg);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns;) {
            int end = c;
            std::string bg = bg_of(screen[r][c].look);
            while (end < columns && bg_of(screen[r][end].look) == bg)
                ++end;
            if (bg != default_bg)
                std::printf("<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"%s\"/>\n", c * w, r * h,
                            (end - c) * w, h, bg.c_str());
            c = end;
        }
    }
    std::printf("<g font-family=\"DejaVu Sans Mono, Consolas, monospace\" font-size=\"15\" xml:space=\"preserve\">\n");
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns;) {
            int end = c;
            std::string fg = fg_of(screen[r][c].look);
            std::string text;
            while (end < columns && fg_of(screen[r][end].look) == fg)
                text += screen[r][end++].text;
            if (text.find_first_not_of(' ') != std::string::npos)
                std::printf("<text x=\"%g\" y=\"%g\" fill=\"%s\" textLength=\"%g\">%s</text>\n", c * w,
                            r * h + h * 0.78, fg.c_str(), (end - c) * w, escaped(text).c_str());
            c = end;
        }
    }
    std::printf("</g>\n</svg>\n");
}
