// Makes sure CONFIG.SYS (and FreeDOS's FDCONFIG.SYS) on the boot drive give
// every way of starting the PC at least 20 files and 15 buffers: leaves a
// sufficient file alone, creates a missing one, or backs it up and rewrites
// only the lines that fall short (config_reader.h reads, config_rewrite.h
// puts right).
#pragma once

#include <string>

#include "installer/outcome.h"
#include "installer/room.h"
#include "pc/drives/drives.h"

namespace installer {

// Works on "config.sys" in the current directory of the current drive, and
// on "fdconfig.sys" when that is there too (FreeDOS reads it instead).
// changed is false when they were sufficient and left untouched, true when
// one was created or rewritten (the computer must then be restarted). When
// a file cannot be read, backed up or written the outcome ends the run, not
// complete, its message on standard output below the screen as it stands;
// that file is then exactly as it was.
outcome update_config_sys(bool& changed);

// True when update_config_sys, run in the current directory of the drive,
// would create or rewrite a file there (so the drive must take writes). A
// file that cannot be read counts as no change: update_config_sys ends the
// run on it, saying so.
bool config_sys_would_change(int drive);

// What update_config_sys, run in the current directory of the drive, would
// need on that disk at most: each backup, each new file beside the old one
// it replaces, and their new directory entries (in_root: that directory is
// the root).
room_need config_sys_needs(int drive, const dos::drive_room& room, bool in_root);

// After update_config_sys: one line for each file it rewrote, naming the
// file and its backup, for the closing screen; empty when none was.
std::string config_change_note();

}  // namespace installer
