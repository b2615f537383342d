// The data diskette: the fixed set of data files the application starts
// with, the file copier, and the flow behind menu choice C.
#pragma once

#include <cstdint>
#include <string>

#include "installer/outcome.h"
#include "pc/errors.h"

namespace installer {

// The data files the application starts with, in the order they are
// copied from the Postrider Disk in A: to the diskette in B:.
constexpr int data_file_count = 32;
extern const char* const data_file_names[data_file_count];
// Where a data file stands on a drive: "A:COMPANY.DBF".
std::string data_file_on(char drive, const char* name);

// Copies a file byte for byte. 1 when all of it arrived; 0 when the
// destination is the source itself, the source could not be opened, the
// destination not created, or a read or write failed (then the destination
// is as it was).
std::int16_t copy_file(const char* source, const char* destination);
// Why the last copy_file returned 0.
dos::dos_error last_copy_error();

// The first file of the set that is on the diskette in B: already, empty
// when none is: one means a data diskette in use, whose records a copy
// would replace.
std::string data_file_on_b();

// What the data files and drvcfg.mem need on the diskette in B:, refused
// in room_refusal's words when they do not fit; empty when they do.
std::string data_disk_room();
extern const char* const data_files_on_b_line;  // the error line that says so

// Runs the data-disk flow to its end: what became of the copy.
outcome make_data_disk();

}  // namespace installer
