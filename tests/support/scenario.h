// The scenario harness: runs the installer as a fresh process on a test_pc,
// with keys from a script instead of a terminal, and returns what a user
// would have seen: the screen at every key wait and at the end, standard
// output, the exit status, COMSPEC and the beeps.
//
// Key script: each character is one key, except these names in angle
// brackets: <Esc> <Enter> <Tab> <BS> <Up> <Down> <Left> <Right> <Home> <End>
// <PgUp> <PgDn> <Ins> <Del> <F1> .. <F12> <AltX> (Alt with a letter X),
// <Other> (a key the PC has no code for, such as a non-ASCII character),
// <lt> for '<', <SwapA> and <SwapB>, the emulated PC's own keys Ctrl-F3 and
// Ctrl-F4, which put the next diskette in A: or B: and never reach the
// installer (the wait they came in goes on, with no second capture; <F3>
// and <F4>, the PC's other pair, do the same), and
// <Move:FROM|TO>, a host rename done while the installer waits (a user
// changing a folder's content by hand, or replacing an image file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_pc.h"

struct screen_capture {
    std::vector<std::string> rows;                 // 25 rows of 80 characters
    std::vector<std::vector<std::uint8_t>> attrs;  // 25 rows of 80 attributes
    int cursor_column = 1;
    int cursor_row = 1;
    int beeps = 0;  // beeps sounded since the start, up to this capture
    int file_operations = 0;  // host file operations done by then (for fault tests)
    std::string comspec;      // COMSPEC at that moment

    // Characters at (column, row), 1-based, length n.
    std::string text(int column, int row, int n) const;
    std::uint8_t attr(int column, int row) const;
    // The row with trailing blanks removed.
    std::string line(int row) const;
    // True when every cell has this attribute.
    bool all_attr(std::uint8_t a) const;
    // Rows from..to (1-based), each without its leading and trailing blanks,
    // the ones that are not blank joined by one blank: a message the screen
    // wrapped at its blanks, as one line.
    std::string joined(int from, int to) const;
};

struct scenario_options {
    std::string start_dir;       // host folder to start in; default drive A:'s
    int fail_file_operation = 0; // the n-th host file operation of the run fails (0: none)
    // SIGKILL just before the n-th write or sync of an image or of its
    // journal (0: never), as a power cut or kill -9 would end it there.
    int kill_at_image_write = 0;
    std::string full_drives;     // letters of drives whose disks the file layer calls full
    int kill_at_operation = 0;   // SIGKILL just before the n-th host file operation (0: none)
    // Every temporary under a hidden name, as on a file system that cannot
    // make files without one.
    bool named_temporaries = false;
    std::string run_log;  // the run's log (as --log keeps it); empty: none
};

struct scenario_result {
    int status = -1;              // exit status; -1 when it did not end normally
    bool killed = false;          // it died of SIGKILL
    int ended_with = -1;          // the status the installer ended the program with
    bool ran_out_of_keys = false; // waited for a key the script did not have
    std::vector<screen_capture> at_key;  // the screen as each key was waited for
    screen_capture final_screen;
    std::string standard_output;  // what went to standard output
    std::string closing_note;     // what the terminal leaves below the last screen
    std::string comspec;          // COMSPEC at the end
    char current_drive = '?';     // letter of the current drive at the end
    int beeps = 0;
    int keys_read = 0;
    bool killed_at_image_write = false;  // it was killed there
    // What each diskette change put in ("A: now holds DIST, 2 of 2").
    std::vector<std::string> diskette_changes;
};

// A process that does not end with the status the installer ended the
// program with (a crash, a sanitizer's report) fails the calling test.
scenario_result run_scenario(test_pc& pc, const std::string& keys, const scenario_options& options = {});
