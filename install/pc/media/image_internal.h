// Recognising an image file as a drive's medium (image_media.cpp): a FAT
// boot sector, a partition table and its DOS partitions, a fixed VHD's
// footer, and the sizes a diskette drive takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace dos::internal {

// Where the FAT volume lies in its file.
struct volume {
    std::uint64_t offset = 0;  // of the FAT volume in the file
    std::uint64_t bytes = 0;   // its size as its boot sector says
    std::uint64_t room = 0;    // what the file (or partition) has for it
    int fat_bits = 12;
};

// An image file named as a drive's medium: "FILE", "FILE@N" for partition
// N of its table, "FILE@@OFFSET" for a volume at a byte offset (with a K or
// M suffix, as mtools takes it).
struct image_file {
    std::string file;
    int partition = 0;
    std::optional<std::uint64_t> offset;
    struct stat st {};
    int memory_fd = -1;  // an image taken out of an archive, held in memory
};

// The drive's medium when it is an image file; nothing for a folder or a
// name that is not there.
std::optional<image_file> image_file_of(const std::string& medium_name);
// The FAT volume in the file (open as fd) that this drive can take;
// nothing, with why not, when it is none.
std::optional<volume> recognize_image(int drive, int fd, const image_file& f, std::string& why);
// "1M", "32K" or the bytes: the offset as mtools takes it after "@@".
std::string offset_text(std::uint64_t offset);

}  // namespace dos::internal
