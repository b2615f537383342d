// What a DOS service reports: the last error, its words, and what a failed
// host call means to a DOS program.
#include <cerrno>

#include "pc/errors.h"
#include "pc/pc_state.h"

namespace dos {

namespace internal {

// Keeps one error for the whole program, in disk.error: each call overwrites the last, and passing
// none clears it, as a successful open does.
void set_last_error(dos_error e)
{
    disk.error = e;
}

// Only translates, leaving the last error untouched. The caller's fallback covers codes without a
// case: EIO with write_fault gives write_fault, while ENOSPC gives insufficient_disk_space
// whatever the fallback.
dos_error error_from_errno(int err, dos_error otherwise)
{
    switch (err) {
    case ENOENT: return dos_error::file_not_found;
    case ENOTDIR: return dos_error::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP: return dos_error::access_denied;
    case EROFS: return dos_error::write_protected;
    case EEXIST:
    case ENOTEMPTY: return dos_error::already_exists;
    // A spent quota or a file size limit counts as a full disk too; move_block tests these same
    // three codes to tell a failed write from a failed read.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return dos_error::insufficient_disk_space;
    default: return otherwise;
    }
}

}  // namespace internal

using namespace internal;

// Reading does not clear the error.
dos_error last_error()
{
    return disk.error;
}

const char* error_text(dos_error e)
{
    switch (e) {
    case dos_error::none: return "No error";
    case dos_error::file_not_found: return "File not found";
    case dos_error::path_not_found: return "Path not found";
    case dos_error::access_denied: return "Access denied";
    case dos_error::write_protected: return "Write protect error";
    case dos_error::invalid_name: return "Invalid filename";
    case dos_error::invalid_drive: return "Invalid drive specification";
    case dos_error::not_ready: return "Not ready";
    case dos_error::already_exists: return "File exists";
    case dos_error::read_fault: return "Read fault";
    case dos_error::write_fault: return "Write fault";
    case dos_error::onto_itself: return "File cannot be copied onto itself";
    case dos_error::insufficient_disk_space: return "Insufficient disk space";
    }
    // Reached only by a value outside the enumerators; with no default above, compilers can warn
    // when a new one lacks its text.
    return "Unknown error";
}

}  // namespace dos
