// The account of what the installation changed on the drives, kept up to
// date as the PC's journal grows, so that however the program ends (its
// closing message, Esc, a signal) it is left below the last screen.
#pragma once

#include <string>
#include <string_view>

namespace installer {

// Starts the account of this run: each change the PC records from now on
// renews the PC's closing note.
void start_account();

// Names a folder in the account, as the installation comes to know what it
// is: "program directory" for "C:\PRD", "Program Disk" for "B:\" while the
// diskette that becomes it is in the drive. A folder that cannot be
// reached now is not named.
void name_place(const std::string& label, std::string_view dos_path);

// The account: a heading and one line for each folder and file changed,
// with its DOS path and its host path; empty when nothing was changed.
std::string account_text();

// A check run (--check): what a rewrite of CONFIG.SYS or FDCONFIG.SYS
// would change, as a unified diff, for the report at the end.
void note_config_diff(const std::string& diff);
// A check run: what would fail, one line, for the report at the end.
void note_failure(const std::string& line);

// Text the account ends with from now on, below its lines (the section
// that tells how to start PRD in the emulator); empty for none.
void close_account_with(const std::string& section);

}  // namespace installer
