// What a DOS service says went wrong, as DOS's extended error does.
#pragma once

namespace dos {

enum class dos_error {
    none,
    file_not_found,
    path_not_found,
    access_denied,    // read-only file, or a directory where a file was asked
    write_protected,  // the folder has no write permission
    invalid_name,     // characters DOS refuses, or a device name
    invalid_drive,    // no such drive
    not_ready,        // drive's folder is not there
    already_exists,
    read_fault,
    write_fault,
    onto_itself,      // a copy whose target is its own source
    insufficient_disk_space,  // an image's clusters or root directory full
};

// The last error a service below reported (like DOS's extended error).
dos_error last_error();
// Plain words for an error, as DOS would say it ("File not found").
const char* error_text(dos_error e);

namespace internal {

void set_last_error(dos_error e);

// What a failed host call means to a DOS program.
dos_error error_from_errno(int err, dos_error otherwise);

}  // namespace internal

}  // namespace dos
