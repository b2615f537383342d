// The drive configuration file drvcfg.mem, through which the installer tells
// the application where the DOS files, the data, the backup drive and the
// WordPerfect merge files are.
#pragma once

#include <cstdint>

#include "installer/outcome.h"
#include "pc/errors.h"

namespace installer {

// One character variable of the memory-variable file, as held before it is
// written: its 32-byte header fields, then the value.
struct mem_record {
    char name[11];              // name, NUL, then '0' to the end of the field
    std::uint8_t type;          // 0xC3: a character variable
    char first_zero_run[4];     // "0000"
    std::uint16_t length;       // value length + 1 (its NUL), little-endian on disk
    char second_zero_run[14];   // "00000000000000"
    char value[64];             // the text and its NUL; longer than DOS's 21 so nothing is cut
};

// The most bytes drvcfg.mem can have: its four records, each value as long
// as it may be.
constexpr std::uint64_t drive_config_largest = 4 * (32 + sizeof(mem_record::value));

// Asks for the DOS and WordPerfect directories on a hard-drive installation,
// then writes drvcfg.mem into the current directory of the current drive.
// The outcome ends the run only when an answer file's answer is refused;
// not_written is none when the file was written, else why not (an old file
// is then left as it was): the caller names it in its closing message with
// whatever else failed.
outcome write_drive_config(dos::dos_error& not_written);

}  // namespace installer
