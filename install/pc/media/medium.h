// The one drive interface of the PC: what DOS names, paths, files, COPY,
// DEL and the journal of changes ask of a drive, with two media behind it,
// a host folder (folder_medium.cpp) and a FAT image read and written in
// place (image_medium.cpp).
//
// A medium names its entries by locations: strings it makes itself, the
// root's and, below it, root + "/" + name for each part. For a folder they
// are host paths ("/x/C/PRD/PRD.EXE"); for an image the image file and the
// path in it as mtools takes them ("/x/hd.img@@1M ::/PRD/PRD.EXE"). The same
// strings name the entries to the user, in the log and in the account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "pc/errors.h"
#include "pc/paths/listings.h"

namespace dos::internal {

// An open file of a medium, read or written from its start on.
class medium_stream {
public:
    virtual ~medium_stream() = default;
    // The bytes read at the stream's place, 0 at the end; error is set on a
    // failure (never read as zeros).
    virtual std::size_t read(void* into, std::size_t n, dos_error& error) = 0;
    // The bytes taken; fewer than n with error set when they do not fit or
    // the medium failed.
    virtual std::size_t write(const void* from, std::size_t n, dos_error& error) = 0;
    virtual void rewind() = 0;
    virtual std::optional<std::uint64_t> size() = 0;
    // A text file opened to be added to loses a Ctrl-Z at its end.
    virtual void drop_final_byte_if(unsigned char byte) = 0;
    // Before a written file takes its name: synced when sync, and its size
    // checked against the bytes written.
    virtual dos_error check_written(std::uint64_t written, bool sync) = 0;
    // Closes it; a failure is a read or write fault of the stream.
    virtual bool close() = 0;
    // The host descriptor of a file on a folder, for the kernel's own copy;
    // -1 on an image.
    virtual int host_descriptor() const { return -1; }
};

struct open_how {
    bool writing = false;
    bool append = false;  // keep the contents, add at the end
    bool exists = false;  // the entry was there when resolved
};

class drive_medium {
public:
    virtual ~drive_medium() = default;

    virtual const std::string& root() const = 0;
    // The entries DOS can see in a directory, by DOS name.
    virtual const folder_listing& listing(const std::string& dir) = 0;
    // true for a directory, false for a file (size, when given, gets its
    // size); nothing for what DOS must not see.
    virtual std::optional<bool> kind(const std::string& location, std::uint64_t* size = nullptr) = 0;
    // Something DOS cannot see (a hidden or system entry, a link out of the
    // drive) holds the name: no new entry may be made there.
    virtual bool name_taken(const std::string& location) = 0;
    // The disk, and for a folder each folder from dir up to the root, takes
    // changes.
    virtual bool writable(const std::string& dir) = 0;
    // The file is no read-only one.
    virtual bool file_writable(const std::string& location) = 0;
    // Two locations are one entry (two spellings of one host file).
    virtual bool same_entry(const std::string& a, const std::string& b) = 0;
    // The volume label; nothing when the medium has none.
    virtual std::optional<std::string> label() = 0;
    // Free bytes as DOS counts them; nothing when the medium cannot tell.
    virtual std::optional<std::uint64_t> free_bytes() = 0;
    // The unit room is given in: an image's cluster, a block of the
    // folder's file system.
    virtual std::uint32_t cluster_bytes() = 0;
    // Free entries of a root directory of fixed size (FAT12 and FAT16);
    // nothing where the root grows as needed.
    virtual std::optional<std::uint32_t> root_slots_free() { return std::nullopt; }

    virtual dos_error make_directory(const std::string& location) = 0;
    virtual dos_error remove_file(const std::string& location) = 0;
    // An empty directory goes.
    virtual dos_error remove_directory(const std::string& location) = 0;
    // A file renamed or moved on the medium; an existing file at `to` is
    // replaced, its host name and permissions kept.
    virtual dos_error rename(const std::string& from, const std::string& to) = 0;

    virtual std::unique_ptr<medium_stream> open(const std::string& location, const open_how& how,
                                                dos_error& error) = 0;
    // A stream that writes a file whole: nothing of it is seen at the
    // target until finish_whole gives it the name; a kill before leaves
    // the target as it was and nothing else behind.
    virtual std::unique_ptr<medium_stream> open_whole(const std::string& target, bool replacing,
                                                      dos_error& error) = 0;
    // The whole file takes the target's name (the stream is then closed
    // by the caller); on a failure the target is as it was.
    virtual dos_error finish_whole(medium_stream& stream, const std::string& target, bool replacing) = 0;
    // The stream from open_whole is given up.
    virtual void drop_whole(medium_stream& stream) = 0;

    // Makes the changes so far lasting (an image's transaction ends). False
    // with why when they could not be: the medium is then as it was at its
    // last commit.
    virtual bool commit(std::string& why) = 0;
};

// The medium of the diskette in the drive now; nullptr when the drive does
// not exist or is not ready (drive_problem says why).
drive_medium* medium_of(int drive);

// The owner's write bit, looked at by us so that it holds for root too.
bool owner_can_write(const std::string& host_path);
// p lies in base or below it (both canonical).
bool is_within(const std::filesystem::path& p, const std::filesystem::path& base);
// The location one part up: a host folder, or an image's directory.
std::string parent_folder(const std::string& host_path);

// The folder medium of a host folder (kept while the folder is the same
// one); nullptr when it is no folder a drive can be.
drive_medium* folder_medium_at(const std::string& folder);
// Boot: every folder medium let go.
void forget_folder_media();

}  // namespace dos::internal
