// The account of what the program changed on the drives: the journal of
// changes folded into what each folder and file became, told by the names
// the program gives the folders. From start_account on it is the closing
// note, renewed at every change, so that however the program ends (its
// closing message, Esc, a signal) it is left below the last screen.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// The files the account tells apart from the rest, by DOS name.
struct account_names {
    std::string config_file;    // named wherever it is, "rewritten" when replaced
    std::string config_backup;  // told with the file it keeps, when beside it
    std::string folder_mark;    // named with its folder's counts: ", X among them"
};

// Starts the account of this run (boot_pc ends it): each change recorded
// from now on renews the closing note.
void start_account(const account_names& names);

// Names a folder in the account, as the program comes to know what it is:
// "program directory" for "C:\PRD", "Program Disk" for "B:\" while the
// diskette that becomes it is in the drive. A folder that cannot be
// reached now is not named.
void name_place(const std::string& label, std::string_view dos_path);

// The account: a heading and one line for each folder and file changed,
// with its DOS path and its host path; empty when nothing was changed or
// no account was started since boot_pc.
std::string account_text();

// Text the closing note has below the account's lines from now on (a check
// run's report, how to start what was installed); empty for none.
void set_account_tail(std::string text);

}  // namespace dos
