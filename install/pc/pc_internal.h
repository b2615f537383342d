// Insides of the emulated PC shared by its drive, path, file, copy and
// interpreter code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos_services.h"

namespace dos::internal {

// What one stat tells of a file or folder: any change to it moves its
// times, and another one put in its place has another inode.
struct file_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const file_identity&) const = default;
};

file_identity identity_of(const struct stat& st);

class drive_medium;

// While one lives (the run of one command line), each drive's folder is
// found once, each folder's write protection read once, each folder's
// listing checked once, and what each entry is (file or directory) seen
// once, not at every name: no key is waited for meanwhile,
// so no diskette can be changed and no write-protect tab moved.
struct diskettes_held {
    diskettes_held();
    ~diskettes_held();
    diskettes_held(const diskettes_held&) = delete;
    diskettes_held& operator=(const diskettes_held&) = delete;
};

void set_last_error(dos_error e);

// Counts one host file operation; true when the test hook wants it to fail.
bool fault_now();

// The owner's write bit, looked at by us so that it holds for root too.
bool owner_can_write(const std::string& host_path);
// p lies in base or below it (both canonical).
bool is_within(const std::filesystem::path& p, const std::filesystem::path& base);
// The location one part up: a host folder, or an image's directory.
std::string parent_folder(const std::string& host_path);
// No folder from the one holding r up to the drive's root is write-protected.
bool disk_writable(const resolved_path& r);

// What a failed host call means to a DOS program.
dos_error error_from_errno(int err, dos_error otherwise);

// True for a host file system whose files are no diskette's (proc, sysfs,
// devtmpfs and the like). dev is the st_dev of path.
bool pseudo_file_system(dev_t dev, const char* path);

// -------------------------------------------------------------------
// Temporaries: how a file is written whole
// -------------------------------------------------------------------

// A new temporary beside a target's host path: a hidden name of this run.
std::string temporary_name(const std::string& target_host_path);
// True when a host file name is one that temporary_name makes.
bool is_temporary_name(std::string_view host_name);
// Keeps the host path of a temporary being written, for
// remove_temporaries_now. The slot, or -1 when none was free.
int keep_temporary(const std::string& host_path);
void forget_temporary(int slot);
// Removes what a killed run left: unlocked temporaries in the roots of every
// drive's diskettes, the directories right below them and each drive's
// current directory.
void remove_left_temporaries();

// Opens a temporary for writing target whole, in mode "w" or "wb", after the
// checks DOS makes before it creates a file. A target of NUL gives a stream
// that keeps nothing. nullptr on failure, with last_error() set.
dos_file* open_temporary(const resolved_path& target, const char* mode);

struct finish_result {
    bool renamed = false;     // the temporary is the target now
    bool at_rename = false;   // the failure came when it was to take the name
    dos_error error = dos_error::none;
};

// Ends a stream from open_temporary. When written_well, its bytes are
// checked (and synced, when target exists) and closed, and the temporary
// takes target's name (with an old target's host name and permissions);
// otherwise, or on any failure, the temporary is removed and target left as
// it was.
finish_result finish_temporary(dos_file* f, bool written_well, const resolved_path& target);


// Adds one entry to the journal of changes and tells the listeners.
void record_change(change_kind kind, const std::string& dos_path, const std::string& host_path,
                   std::uint64_t size = 0);
// The file at r is about to be replaced, added to or removed: the log
// keeps what undo needs of it (a digest of its bytes, the bytes themselves
// beside the log).
void before_change(const resolved_path& r);
// A file is about to be renamed or moved: the log ties the entry of its
// old name to the one of its new.
void before_move(const resolved_path& from, const resolved_path& to);
// Changes from entry `from` on whose host path starts with prefix did not
// last (an image whose commit failed is as it was before them): they go.
void drop_changes_since(std::size_t from, const std::string& prefix);

// The folder medium of a host folder (kept while the folder is the same
// one); nullptr when it is no folder a drive can be.
class drive_medium;
drive_medium* folder_medium_at(const std::string& folder);
// Boot: every folder medium let go.
void forget_folder_media();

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


// The entries of a host folder that DOS can see: host names in sorted order,
// and under each DOS name the host names it stands for, in that order. Read
// once and kept while one stat shows the folder unchanged (its times with
// their nanoseconds, its size, its inode and device). Empty when the folder
// cannot be read.
struct folder_listing {
    std::set<std::string> names;
    // The names in the medium's own order, where it has one (an image's
    // slots); empty for a folder.
    std::vector<std::string> in_order;
    std::unordered_map<std::string, std::vector<std::string>> by_dos_name;
};
const folder_listing& listing_of(const std::string& folder);
// This program made or removed the entry at host_path: the kept listing of
// its folder follows.
void entry_added(const std::string& host_path);
void entry_removed(const std::string& host_path);
// The next look at any folder reads it again: at boot, and whenever the user
// may have changed things by hand (at every key wait).
void forget_listings();

}  // namespace dos::internal
