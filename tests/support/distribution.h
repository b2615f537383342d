// A sample distribution diskette for the scenario tests: PRD.EXE,
// MANUAL.DOC and the 32 data files, each with contents of its own.
#pragma once

#include <map>
#include <string>

#include "test_pc.h"

// The 32 data file names in the order the installer copies them.
extern const char* const sample_data_files[32];

// name -> contents of every file of the diskette.
std::map<std::string, std::string> distribution_files();

// Puts the diskette on the drive's folder (in sub, when given) and returns
// name -> contents of every file put there.
std::map<std::string, std::string> put_distribution(test_pc& pc, char drive = 'A', const std::string& sub = "");

// An answer file for the hard-drive installation onto C: (boot record on
// C:, DOS in C:\DOS, no WordPerfect, confirmed).
extern const std::string hard_drive_answers;
