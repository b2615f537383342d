// DOS file streams, and files written whole through temporaries: the one
// copier and the whole-file replace.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "pc/errors.h"
#include "pc/paths/paths.h"
#include <optional>

namespace dos {

struct dos_file;  // an open stream

// Modes: "r" text read, "a" text append, "w" text write, "rb", "wb".
// Text read drops every CR and ends at Ctrl-Z; text write sends LF as CR LF.
// nullptr on failure, with last_error() set.
dos_file* open_file(std::string_view name, const char* mode);
int read_char(dos_file* f);  // a byte 0..255, or -1 at end of file or on error
std::size_t read_block(dos_file* f, void* buffer, std::size_t size);
// Streams keep no write buffer: each block goes to the host file at once.
// Returns the bytes taken; fewer than size means a write error.
std::size_t write_block(dos_file* f, const void* data, std::size_t size);
bool write_text(dos_file* f, std::string_view text);  // false on a write error
void rewind_file(dos_file* f);
bool file_failed(dos_file* f);  // a read or write error happened on it
// Closes and frees the stream. 0 on success; -1 when the host file would not
// close (last_error() a read or write fault, after the stream's direction)
// or the stream was not open.
int close_file(dos_file* f);
// Closes every stream still open (at program end).
void close_all_files();

// Every file written whole goes to a temporary beside it first, so no
// listing, COPY *.* or file test ever finds it: a new file is written with
// no name at all where the host's file system can do that (O_TMPFILE), and
// otherwise, as a replacement always is, under a host name DOS cannot see
// (".install-tmp.<process>.<n>.<name>"). Only a temporary that was written
// and checked in full (and synced, when it replaces a file) takes the file's
// name, so the file is at every moment the old one (or none) or the whole
// new one, even when the program is killed. The original of a replaced file
// stays until the rename.

// Where a copy_file stopped.
enum class copy_step {
    done,
    onto_itself,    // the target is the source: nothing was opened
    open_source,
    create_target,  // the target is as it was
    read,           // the target is as it was
    write,          // a write, or the closing of the copy: the target is as it was
    rename,         // the whole copy could not take the target's name: the target is as it was
};

struct copy_result {
    copy_step failed_at = copy_step::done;
    dos_error error = dos_error::none;  // why, as the file layer said it
};

// Copies a file byte for byte, block_size bytes at a time, into a temporary
// that takes the target's name (and an old target's host name and
// permissions) once all of it is there. A target that is the source itself
// is refused before either is opened. A copy that fails leaves the target as
// it was and no temporary. A target of NUL takes the bytes and keeps nothing.
copy_result copy_file(std::string_view from, std::string_view to, std::size_t block_size);

// Where a replace_file stopped.
enum class replace_step {
    done,
    create,  // the temporary file could not be made
    write,   // writing or closing it failed
    rename,  // it could not take the file's place
};

struct replace_result {
    replace_step failed_at = replace_step::done;
    dos_error error = dos_error::none;  // why, as the file layer said it
};

// Gives a file new contents so that it is at every moment either the old
// file or the whole new one. write_contents writes them into a stream
// opened with mode ("w" or "wb") on a temporary beside the file and returns
// false on a write error. Only when every write and the close succeeded
// does the temporary take the file's place, with the replaced file's host
// name and permissions; on any failure it is removed again and the file is
// as it was.
replace_result replace_file(std::string_view name, const char* mode,
                            const std::function<bool(dos_file*)>& write_contents);
// The same for contents held whole, written in binary.
replace_result replace_file(std::string_view name, std::string_view bytes);

// Removes every temporary being written now. For an ending signal's
// handler: it only calls unlink() on names kept in fixed buffers, so it is
// safe to call there. A temporary left by a run that could not do this
// (killed) is removed when the next run starts (boot_pc), on every drive.
void remove_temporaries_now();

namespace internal {

// open_file and copy_file on names resolved already, so that a copy
// resolves each of its files once.
dos_file* open_resolved(const resolved_path& r, const char* mode);
copy_result copy_resolved(const resolved_path& source, const resolved_path& target, std::size_t block_size);

// Moves the next block (at most size bytes) from a binary stream being read
// into one being written inside the kernel, the bytes never passing through
// the program: one host read, and one host write when bytes came, for the
// test hook, as read_block and write_block would be. The bytes moved, 0 at
// the end or on a failure (file_failed tells which stream's); nothing when
// the kernel cannot copy between these two, and then nothing was moved.
std::optional<std::size_t> move_block(dos_file* in, dos_file* out, std::size_t size);

}  // namespace internal

}  // namespace dos
