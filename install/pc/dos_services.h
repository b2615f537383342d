// The emulated PC the installer runs on: drives played by host folders, DOS
// names and paths, DOS file streams, whole-file copy and replacement, the
// 80 x 25 text screen, the keyboard buffer, the environment and the built-in
// command interpreter.
// The installer reaches the machine only through the public headers of its
// parts; this one gathers them all, for the tests.
#pragma once

#include "pc/console/console.h"
#include "pc/console/program_end.h"
#include "pc/console/screen.h"
#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/files/directories.h"
#include "pc/files/files.h"
#include "pc/interpreter/environment.h"
#include "pc/interpreter/interpreter.h"
#include "pc/log/account.h"
#include "pc/log/journal.h"
#include "pc/log/log.h"
#include "pc/media/images.h"
#include "pc/names/dos_names.h"
#include "pc/paths/paths.h"
#include "pc/test_hooks.h"
