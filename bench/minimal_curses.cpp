// The least a curses program does to show the installer's menu: the whole
// 80 x 25 screen white on blue, the four texts, the cursor below them; then
// it waits for Esc, ignoring every other key. tools/bench compares the
// installer's terminal output with this one's.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include <clocale>

namespace {

// 1-based column and row, as the menu's own coordinates are given.
void write_at(int column, int row, const char* text)
{
    mvaddstr(row - 1, column - 1, text);
}

}  // namespace

int main()
{
    std::setlocale(LC_ALL, "");
    initscr();
    cbreak();
    noecho();
    start_color();
    // Bright white where the terminal has it, as the PC's colour 15 is.
    if (COLORS >= 16)
        init_pair(1, 15, COLOR_BLUE);
    else
        init_pair(1, COLOR_WHITE, COLOR_BLUE);
    bkgdset(' ' | COLOR_PAIR(1) | (COLORS >= 16 ? A_NORMAL : A_BOLD));
    erase();
    write_at(5, 5, "Do you wish to install on");
    write_at(7, 7, "A. Hard drive system");
    write_at(7, 9, "B. Two floppy system");
    write_at(7, 11, "C. Make a file disk");
    move(12, 6);
    refresh();
    // No keypad(): a lone Esc is handed over at once, with no wait for the
    // rest of an escape sequence.
    for (int key = getch(); key != 27 && key != ERR; key = getch()) {
    }
    endwin();
    return 0;
}
