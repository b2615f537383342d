// The log of a run.
#pragma once

#include <string>
#include <string_view>

#include "pc/log/journal.h"

namespace dos {

// A journal of the run in a host file, appended to: each entry is written
// whole as it happens, so a run cut short leaves its log up to the cut.
// Opens the file (made when missing): a regular file, a pipe or fifo that a
// program reads from, or a character device such as a terminal; never
// waits. Empty on success, else why not. An entry that cannot be written
// ends the log there (report_output_lost).
std::string open_log(const std::string& host_path);
// Closes the log before its first entry, removing the file when open_log
// made it: for a run refused before it started.
void give_up_log();
bool log_kept();
// "build/install --undo install.log": how to take back what this run
// changed, when its log is a file that keeps what undo needs; empty
// otherwise.
std::string undo_command();
// One entry: a line, or a heading and the lines below it ("\n" between).
// Nothing while no log is kept.
void log_entry(std::string_view entry);
// A heading with text under it, each line of text indented by four blanks;
// a CR before a line's end is dropped, unless every byte is to be kept (a
// diff that patch is to apply).
std::string log_lines(std::string_view heading, std::string_view text, bool every_byte = false);
// The start: time, version, process and how it runs, then each drive with
// its variable and its folder or image (call after boot_pc: from here on
// to the next boot each change of the journal is logged as it comes).
void log_start(std::string_view version, std::string_view how);
// The screen as the program leaves it and the exit status (end_program
// calls it).
void log_end(int status);
// The host's time as the log writes it: "2025-03-01 14:05:09 +0100".
std::string local_time_text();
// "interrupted by signal N" with nothing but write(2): for a signal handler.
void log_signal(int sig);

namespace internal {

// The log's line for a change of the journal (record_change calls it).
void log_change(const change& c);

}  // namespace internal

}  // namespace dos
