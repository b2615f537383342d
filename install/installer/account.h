// The installation's part of the PC's account of changes (pc/log/account.h):
// the files it tells apart, and what the account ends with below its lines
// (a check run's report, how to start PRD in the emulator).
#pragma once

#include <string>

namespace installer {

// Starts the PC's account of this run, with CONFIG.SYS, its backup and
// DRVCFG.MEM told apart.
void start_account();

// A check run (--check): what a rewrite of CONFIG.SYS or FDCONFIG.SYS
// would change, as a unified diff, for the report at the end.
void note_config_diff(const std::string& diff);
// A check run: what would fail, one line, for the report at the end.
void note_failure(const std::string& line);

// Text the account ends with from now on, below its lines and the check
// run's report (the section that tells how to start PRD in the emulator);
// empty for none.
void close_account_with(const std::string& section);

}  // namespace installer
