// A FAT12, FAT16 or FAT32 volume read and written as DOS does it, over a
// block_device: the boot sector, every FAT copy, FAT32's FSInfo, directory
// entries (long-name entries kept with the short entry they belong to) and
// cluster chains. Checked whole when mounted, so that a broken volume is
// refused before anything is read from it as data or written to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/media/image_store.h"

namespace dos::internal {

// Names are the 8.3 short names as DOS shows them ("PRD.EXE", "PRD"),
// compared without regard to ASCII case; a path is the names from the root
// down ({} is the root, {"PRD", "DRVCFG.MEM"} a file in \PRD). A name that
// is no 8.3 name is not_found, for a lookup and for a new entry alike.
using fat_path = std::vector<std::string>;

namespace fat_attr {
constexpr std::uint8_t read_only = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t label = 0x08;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
}  // namespace fat_attr

struct fat_entry {
    std::string name;  // "PRD.EXE"
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;
    std::uint32_t first_cluster = 0;
    std::uint16_t time = 0, date = 0;  // DOS form
    bool has_long_name = false;
    std::uint32_t slot = 0;  // of its short entry, counted from its directory's first

    bool is_directory() const { return attributes & fat_attr::directory; }
};

enum class fat_error {
    none,
    not_found,       // the last part is not there
    path_not_found,  // a directory on the way is not there
    exists,          // a new name is taken
    not_a_file,      // a directory where a file was asked, or the other way round
    not_empty,       // a directory with entries
    no_room,         // no free cluster, or no free slot in a full root
    read_error,      // the device could not be read
    write_error,     // the device could not take the change
};

class fat_file;

class fat_volume {
public:
    // Reads the boot sector and checks the whole volume: the BPB's fields,
    // every FAT copy's first entries, every directory and every chain
    // (clusters beyond the disk, loops, two chains sharing a cluster, a free
    // or bad cluster inside a chain, a size beyond its chain, long names
    // equal to another entry's short name, names no DOS can hold such as
    // "/" or ".."). Nothing, with why in words for the user ("PRD.EXE's
    // clusters loop", "the FAT says cluster 4000, beyond the disk"), when it
    // is broken.
    static std::unique_ptr<fat_volume> mount(block_device& device, std::string& why);
    ~fat_volume();

    int fat_bits() const;
    std::uint32_t cluster_bytes() const;
    std::uint32_t free_clusters() const;        // kept up to date, never recounted
    std::uint64_t free_bytes() const;           // free clusters x cluster bytes, as DOS counts
    std::uint32_t root_slots_free() const;      // FAT12/16: free slots of the fixed root; FAT32: UINT32_MAX
    // The volume label: the root's label entry, else the boot sector's,
    // blanks at the end dropped; nothing when there is none ("NO NAME").
    std::optional<std::string> label() const;

    // The entries of a directory in slot order (label, ".", ".." and deleted
    // slots left out; hidden and system entries included).
    fat_error list(const fat_path& dir, std::vector<fat_entry>& out);
    fat_error find(const fat_path& path, fat_entry& out);

    // A new entry goes into the first free slot (deleted or never used) of
    // its directory, as DOS puts it; a full subdirectory grows by a cluster.
    // time and date: DOS form, for the entry.
    fat_error make_directory(const fat_path& path, std::uint16_t time, std::uint16_t date);
    fat_error remove_directory(const fat_path& path);  // empty ones only
    fat_error remove_file(const fat_path& path);       // its long-name entries go too
    // A file moved or renamed, within the volume. An existing file at `to`
    // is replaced: it keeps its slot (and long name) and takes from's
    // chain, size and time; its own chain is freed. from's slot is freed.
    // A new name in the same directory is written in from's slot, as DOS
    // renames (its long name dropped); a directory may move, its ".."
    // following, but not into itself (path_not_found).
    fat_error rename(const fat_path& from, const fat_path& to);
    fat_error set_attributes(const fat_path& path, std::uint8_t attributes);

    // Opens an existing file; out is its stream.
    fat_error open(const fat_path& path, std::unique_ptr<fat_file>& out);
    // Makes a new empty file (the name must be free) and opens it.
    fat_error create(const fat_path& path, std::uint16_t time, std::uint16_t date,
                     std::unique_ptr<fat_file>& out);
    // A file with no entry yet, to be written whole and then given the
    // name at path with attach(); dropped (its clusters freed) if closed
    // without.
    fat_error create_detached(std::unique_ptr<fat_file>& out);
    // The detached file takes path: an existing file there keeps its slot and
    // long name and takes the new chain, size and time (its old chain freed);
    // else a new entry is made. The stream is closed.
    fat_error attach(std::unique_ptr<fat_file> file, const fat_path& path, std::uint16_t time,
                     std::uint16_t date);

    // Writes what is held in memory of the FATs and FSInfo to the device
    // (before the device's commit). A file still open has its entry written
    // only at its close, so files are closed before.
    fat_error flush();
    // Called after the device committed what flush() wrote (with no change
    // in between): clusters freed until now are free on the device too, so
    // their old bytes need no saving when they are taken again. Until then a
    // cluster freed and taken again is written with its old bytes kept
    // (keep_old). After a failed commit or a roll-back of the device the
    // volume is mounted afresh: what it holds in memory is then no more.
    void transaction_committed();

    struct impl;

private:
    explicit fat_volume(std::unique_ptr<impl> d);
    std::unique_ptr<impl> d;
    friend class fat_file;
};

// An open file of a volume: its chain followed once, its size and first
// cluster kept and written to its entry at close. While it is open its entry
// is not renamed, moved or removed, nor the file opened a second time; it is
// closed before its volume goes.
class fat_file {
public:
    ~fat_file();  // closes (a detached file's clusters are freed)
    std::uint64_t size() const;
    // got: the bytes read, fewer at the end of the file.
    fat_error read(std::uint64_t at, void* into, std::size_t n, std::size_t& got);
    // Grows the file as needed; a write that does not fit (no_room) changes
    // nothing of the file.
    fat_error write(std::uint64_t at, const void* from, std::size_t n);
    fat_error truncate(std::uint64_t size);
    // The time and date (DOS form) the entry takes at close.
    void set_time(std::uint16_t time, std::uint16_t date);
    // Writes the entry's size, first cluster and time (when it was written).
    fat_error close();

    struct impl;
    explicit fat_file(std::unique_ptr<impl> d);

private:
    std::unique_ptr<impl> d;
    friend class fat_volume;
};

}  // namespace dos::internal
