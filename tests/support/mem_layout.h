// drvcfg.mem laid out by hand from its file format, for comparing with what
// the installer writes.
#pragma once

#include <string>

// One record: name field, 0xC3, "0000", the length word low byte first,
// fourteen '0', the value and its NUL.
std::string layout_record(const std::string& name, const std::string& value);

// The four records DOSDRV, RECDRV, BAKDRV ("A:") and WPDRV.
std::string layout_file(const std::string& dosdrv, const std::string& recdrv, const std::string& wpdrv);

// The file of a two-floppy or file-disk installation.
std::string floppy_layout_file();
