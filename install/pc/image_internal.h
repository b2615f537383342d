// Insides of the image drives, shared by their three parts: recognising an
// image file (image_media.cpp), serving it from a work folder and counting
// its space (image_drive.cpp), and writing it back whole (image_writeback.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "mtools.h"
#include "pc_internal.h"

namespace dos::internal {

// ===================================================================
// What an image holds
// ===================================================================

struct volume {
    std::uint64_t offset = 0;        // of the FAT volume in the file
    std::uint64_t bytes = 0;         // its size as its boot sector says
    std::uint64_t room = 0;          // what the file (or partition) has for it
    std::uint32_t cluster_bytes = 0;
    std::uint32_t root_entries = 0;  // the root's fixed size; 0 on FAT32
    int fat_bits = 12;
};

struct medium_file {
    std::string file;
    int partition = 0;
    struct stat st {};
};

struct entry_record {
    bool is_directory = false;
    std::uint64_t size = 0;
    bool read_only = false;
    bool hidden = false;   // hidden, system or a name DOS cannot see: kept out of the work folder
    bool unpacked = true;  // its contents are in the work folder
    int slots = 1;
};

// A folder of the image as it was at the last look or write.
struct folder_record {
    bool in_image = true;  // false: made since, not yet written
    std::map<std::string, entry_record> entries;
    int slots = 0;              // directory slots taken, label and dot entries included
    std::int64_t clusters = 1;  // clusters the directory takes (at least)
};

// What the work folder holds beyond the image: clusters and slots now.
struct usage {
    std::int64_t clusters = 0;
    std::map<std::string, int> slots;
};

struct image_mount {
    std::string named;      // the file as the drive's variable names it
    std::string real_file;  // where it is
    int partition = 0;      // as asked ("disk.img@2"); 0 for the first
    file_identity identity;
    volume vol;
    std::string folder;     // ours: disk/, the link, the stage
    std::string root;       // folder/disk, the drive's root
    std::string link;       // folder/medium, a link to real_file
    std::map<std::string, folder_record> folders;
    std::set<std::string> touched;  // relative paths changed since the last write-back
    std::optional<std::string> label;
    std::int64_t free_clusters = 0;
    std::optional<usage> counted;
    unsigned drives = 0;  // bit per drive holding it
    pid_t copier = -1;    // the child making the copy beside it, if any
    file_identity copy_of;  // the image as the child found it
};

struct host_item {
    bool is_directory = false;
    std::uint64_t size = 0;
    bool writable = true;
};

struct entry_bits {
    bool read_only = false;
    bool hidden = false;
};


// ===================================================================
// Recognising an image (image_media.cpp)
// ===================================================================

// The drive's medium when it is an image file: the file itself, or
// "FILE@N" for partition N of a hard-disk image. Nothing for a folder or a
// name that is not there.
std::optional<medium_file> image_medium(const std::string& medium_name);
// The FAT volume in the file that this drive can take; nothing, with why
// not, when it is none.
std::optional<volume> recognize_image(int drive, const medium_file& mf, std::string& why);

// ===================================================================
// Work folders and records (image_drive.cpp)
// ===================================================================

std::string join(const std::string& folder, const std::string& relative);
std::string parent_of(const std::string& relative);
std::string last_of(const std::string& relative);
// What a folder of ours holds, by name.
std::map<std::string, host_item> host_items(const std::string& folder);
void remove_folder(const std::string& folder);
// The name mtools takes for the image (through link), with its offset.
std::string medium_of(const image_mount& m, const std::string& link);
std::int64_t directory_clusters(const image_mount& m, int slots);
folder_record record_of(const image_mount& m, const listed_directory& listing,
                        const std::map<std::string, entry_bits>& bits);
// After one image file was replaced: other partitions of it follow.
void image_file_replaced(const std::string& real_file, const file_identity& was, const file_identity& now);
// Recomputes whether any image has changes not written back.
void note_unsaved();

// Marks the PC busy with an image, so that an ending signal waits for the
// end of that work; if one came meanwhile while the program waited for a
// key, the program ends as the work is done.
struct busy_section {
    busy_section();
    ~busy_section();
    busy_section(const busy_section&) = delete;
    busy_section& operator=(const busy_section&) = delete;
};

// ===================================================================
// Writing back (image_writeback.cpp)
// ===================================================================

// Writes the changes into a copy beside the image, checks it, and puts it
// in the image's place. False, with why, when the image stays as it was.
bool write_back(image_mount& m, std::string& why);
// Removes a file or folder without waiting for it.
void remove_in_background(const std::string& path);
// Starts the copy a write-back of a large image needs, in a child process,
// so that it is there when the image is written back; nothing when one is
// under way.
void start_copy(image_mount& m);
// Drops the copy (the image is let go unwritten).
void drop_copy(image_mount& m);

}  // namespace dos::internal
