// Showing dos::screen on the terminal (private to host/; curses must run).
#pragma once

namespace host {

// Learns the terminal's colours and the locale's glyphs, once curses runs;
// the first show then paints everything.
void start_presenting();

// Shows dos::screen: sends what changed since the last call, with the
// status line of the diskette drives below it or over a blank row; or,
// while the terminal is too small, says so.
void present_screen();

// Paints everything anew, as after a change of the terminal's size.
void present_everything();

// The terminal cannot show the screen; keys are not taken meanwhile.
bool terminal_too_small();

// The status line says for a few seconds what the change put in the drive.
void show_diskette_change(int drive);
// Milliseconds until that message is to go (the screen is then shown
// again); -1 when there is none.
int change_message_wait_ms();

// After curses has left (usually switching back from the alternate screen
// and taking the picture with it): writes the text of the last emulated
// screen onto the normal terminal in the terminal's own colours, as a DOS
// user would find it; after an ending signal (nonzero) a line that says
// the installation was interrupted; then the PC's closing note; and leaves
// the cursor at the start of the line after all that. Allocates nothing,
// so that it can run in a signal handler.
void leave_final_screen(int tty_fd, int ending_signal);

}  // namespace host
