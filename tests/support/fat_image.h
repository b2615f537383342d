// FAT images for the tests, made and read with the standard tools only:
// mkfs.fat makes them, mtools puts files on them and reads them back,
// fsck.fat checks them. Nothing here uses the installer's own image code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

// A FAT volume: an image file, or a partition of one.
struct fat_image {
    std::filesystem::path file;
    std::uint64_t offset = 0;  // bytes from the start of the file
    std::uint64_t size = 0;    // of the volume; 0 for the whole file

    // The name mtools takes after -i.
    std::string medium() const;
};

// mkfs.fat, fsck.fat and mtools are all installed.
bool have_fat_tools();

#define SKIP_WITHOUT_FAT_TOOLS()                                                                     \
    do {                                                                                             \
        if (!have_fat_tools())                                                                       \
            GTEST_SKIP() << "mtools or dosfstools is not installed; the image tests need both";      \
    } while (false)

struct tool_output {
    int status = -1;
    std::string out;
};

// Runs one of the tools (no shell) with an environment of its own, so that
// no mtools configuration of the user's changes what it does.
tool_output run_tool(const std::vector<std::string>& args);

// A blank diskette of a standard size in KB (160, 180, 320, 360, 720, 1200,
// 1440, 2880), formatted as DOS formats that size.
fat_image make_diskette(const std::filesystem::path& file, int kilobytes, const std::string& label = "");
// A bare FAT volume filling a file of this many megabytes; fat_bits 0 lets
// mkfs.fat choose.
fat_image make_hard_disk(const std::filesystem::path& file, int megabytes, const std::string& label = "",
                         int fat_bits = 0);

struct partition_layout {
    int megabytes = 8;
    unsigned char type = 0x06;  // FAT16; 0x83 is a Linux partition
    std::string label;
};

// A hard disk with an MBR partition table, the first partition at 1 MiB,
// each DOS partition formatted; one fat_image per partition.
std::vector<fat_image> make_partitioned_disk(const std::filesystem::path& file,
                                             const std::vector<partition_layout>& partitions);

// path is a DOS path without drive: "CONFIG.SYS", "PRD/DRVCFG.MEM".
void put_file(const fat_image& image, const std::string& path, const std::string& bytes);
void make_directory_on(const fat_image& image, const std::string& path);
void set_attributes(const fat_image& image, const std::string& path, const std::string& flags);
std::string get_file(const fat_image& image, const std::string& path);

// Every file DOS lists on the image (hidden and system ones left out), by
// path ("PRD/DRVCFG.MEM"), with its contents; directories end in "/".
std::map<std::string, std::string> files_on(const fat_image& image);
// fsck.fat -n finds nothing wrong with the volume.
testing::AssertionResult passes_fsck(const fat_image& image);

// The sample distribution (distribution.h) put on an image instead of a
// folder; returns name -> contents.
std::map<std::string, std::string> put_distribution_on(const fat_image& image);
