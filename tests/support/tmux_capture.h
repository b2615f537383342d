// Reading what `tmux capture-pane -p -e` prints: text with the SGR codes
// ("ESC [ ... m") that set the colours. Header only, for the tests and for
// tools/capture_svg alike.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The colours and attributes the codes read so far have set.
struct capture_pen {
    int fg = -1;  // -1: the terminal's own; 0 to 255 as xterm numbers them
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
};

// Applies the parameters of one SGR code ("1;37;44") to the pen.
inline void apply_sgr(capture_pen& pen, const std::string& params)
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
        if (c == 0)
            pen = capture_pen{};
        else if (c == 1)
            pen.bold = true;
        else if (c == 22)
            pen.bold = false;
        else if (c == 5)
            pen.blink = true;
        else if (c == 25)
            pen.blink = false;
        else if (c == 7)
            pen.reverse = true;
        else if (c == 27)
            pen.reverse = false;
        else if (c >= 30 && c <= 37)
            pen.fg = c - 30;
        else if (c == 39)
            pen.fg = -1;
        else if (c >= 40 && c <= 47)
            pen.bg = c - 40;
        else if (c == 49)
            pen.bg = -1;
        else if (c >= 90 && c <= 97)
            pen.fg = c - 90 + 8;
        else if (c >= 100 && c <= 107)
            pen.bg = c - 100 + 8;
        else if ((c == 38 || c == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
            (c == 38 ? pen.fg : pen.bg) = codes[i + 2];
            i += 2;
        }
    }
}

// Calls cell(text, pen) for each character of one captured line, in order:
// text is the character (its UTF-8 bytes), pen what the codes before it set.
// The pen carries over to the next line, as the capture's codes do.
template <typename Cell>
void read_capture_line(const std::string& line, capture_pen& pen, Cell cell)
{
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            std::size_t end = line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
            if (end == std::string::npos)
                return;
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
        cell(line.substr(i, length), static_cast<const capture_pen&>(pen));
        i += length;
    }
}
