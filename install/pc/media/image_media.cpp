// Recognising an image file: a FAT boot sector, a partition table and its
// DOS partitions, a fixed VHD's footer, the sizes a diskette drive takes.
// Only the first sectors and the footer are read here; the volume itself is
// checked when it is mounted (fat_volume.cpp).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/drives/diskette_sets.h"
#include "pc/media/image_internal.h"

namespace dos::internal {

namespace {

// Compared with the whole image size to the byte, less any VHD footer: 368640 is 360 KB, 1474560
// is 1440 KB.
constexpr std::uint64_t diskette_sizes[] = {163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 2949120};

// Put together byte by byte, so p needs no alignment (the sector size lies at the odd offset 11):
// 00 02 gives 0x0200, 512.
std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run into
// the sign bit.
std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// True only when all of size was read. The end of the file counts as a failure, and into may then
// be partly filled.
bool read_at(int fd, std::uint64_t offset, unsigned char* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the boot sector of a FAT volume; an empty reason when it is one.
volume read_boot_sector(const unsigned char* s, std::uint64_t offset, std::uint64_t room, std::string& why)
{
    // The reason is set on failure but never cleared here, so callers must pass it in empty and
    // look at it before they use the volume.
    volume v;
    v.offset = offset;
    v.room = room;
    std::uint32_t sector = le16(s + 11);
    std::uint32_t per_cluster = s[13];
    std::uint32_t reserved = le16(s + 14);
    std::uint32_t fats = s[16];
    std::uint32_t root_entries = le16(s + 17);
    // A zero in the 16-bit count means that the 32-bit field further on holds it; the sectors per
    // FAT below work the same way.
    std::uint32_t total = le16(s + 19) ? le16(s + 19) : le32(s + 32);
    std::uint32_t fat_sectors = le16(s + 22) ? le16(s + 22) : le32(s + 36);
    bool jump = s[0] == 0xEB || s[0] == 0xE9;
    bool sector_ok = sector == 512 || sector == 1024 || sector == 2048 || sector == 4096;
    // A power of two shares no bit with the number below it: 4 & 3 is 0, but 6 & 5 is 4. Zero
    // would pass that test and is ruled out first, as it divides below.
    bool cluster_ok = per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0;
    if (!jump || !sector_ok || !cluster_ok || reserved == 0 || fats == 0 || fats > 4 || s[21] < 0xF0 ||
        (s[21] > 0xF0 && s[21] < 0xF8) || total == 0 || fat_sectors == 0) {
        why = "it has no FAT boot sector";
        return v;
    }
    // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, 14 sectors of 512.
    std::uint64_t root_sectors = (root_entries * 32u + sector - 1) / sector;
    // Reckoned in 64 bits: a nonsense FAT length times the number of FATs could wrap in 32 bits
    // and slip past the next test.
    std::uint64_t data_start = reserved + std::uint64_t{fats} * fat_sectors + root_sectors;
    if (data_start >= total) {
        why = "its boot sector does not describe a FAT volume";
        return v;
    }
    std::uint64_t clusters = (total - data_start) / per_cluster;
    // The cluster count alone decides the FAT type. A 1474560-byte diskette with 2880 sectors,
    // data from sector 33 and one sector per cluster has 2847 clusters, so FAT12; 4085 would make
    // it FAT16.
    v.fat_bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    v.bytes = std::uint64_t{total} * sector;
    return v;
}

// The FAT12, FAT16 and FAT32 types. Extended partitions (0x05, 0x0F) are not among them, so
// logical drives inside one are not found.
bool dos_partition_type(unsigned char type)
{
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}

// The FAT volume of a hard-disk image: the whole file, or the partition
// asked for (else the first DOS one) of its partition table.
volume find_volume(int fd, std::uint64_t size, int partition, bool hard_disk, std::string& why)
{
    unsigned char s[512];
    if (size < 512 || !read_at(fd, 0, s, sizeof s)) {
        why = "it is too short";
        return {};
    }
    volume bare = read_boot_sector(s, 0, size, why);
    // A diskette's result goes back as it is, good or bad; a hard disk's only when it is a bare
    // volume and no partition was asked for.
    if (!hard_disk || (why.empty() && partition == 0))
        return bare;
    // A FAT volume over the whole file has no partition table to choose from.
    if (why.empty() || s[510] != 0x55 || s[511] != 0xAA) {
        // With no partition asked for, the reason from the boot sector test stands.
        if (partition)
            why = "it has no partition table";
        return {};
    }
    for (int i = 1; i <= 4; ++i) {
        // The table starts at byte 446 with 16 bytes an entry, so partition 3 is at 478.
        const unsigned char* e = s + 446 + 16 * (i - 1);
        bool wanted = partition ? i == partition : dos_partition_type(e[4]);
        if (!wanted)
            continue;
        // Only a partition asked for by number can be empty here; it gets the "no partition"
        // reason after the loop.
        if (e[4] == 0)
            break;
        // Table entries count 512-byte sectors, whatever sector size the volume has: a start of 63
        // is byte 32256. Widened first, as the product passes 32 bits from 4 GB on.
        std::uint64_t start = std::uint64_t{le32(e + 8)} * 512;
        std::uint64_t length = std::uint64_t{le32(e + 12)} * 512;
        if (!dos_partition_type(e[4]) || length == 0 || start + 512 > size) {
            why = "its partition " + std::to_string(i) + " is no DOS partition";
            return {};
        }
        unsigned char b[512];
        if (!read_at(fd, start, b, sizeof b)) {
            why = "its partition " + std::to_string(i) + " cannot be read";
            return {};
        }
        // The reason still tells why the whole file is no volume; left in, it would make a good
        // partition look refused.
        why.clear();
        // In an image cut short the room is what the file still has, not what the table promises;
        // recognize_image compares the volume with it.
        volume v = read_boot_sector(b, start, std::min(length, size - start), why);
        if (!why.empty())
            why = "its partition " + std::to_string(i) + ": " + why;
        return v;
    }
    why = partition ? "it has no partition " + std::to_string(partition) : "its partition table has no DOS partition";
    return {};
}

// What a diskette drive takes: FAT12 at one of the standard sizes.
std::string diskette_problem(std::uint64_t size, const volume& v)
{
    if (std::find(std::begin(diskette_sizes), std::end(diskette_sizes), size) == std::end(diskette_sizes))
        return "its size, " + std::to_string(size) + " bytes, is no diskette size";
    // A standard size is not enough: 2949120 bytes with one-sector clusters can pass 4084 clusters
    // and come out as FAT16.
    if (v.fat_bits != 12)
        return "it is FAT" + std::to_string(v.fat_bits) + ", where a diskette is FAT12";
    return {};
}

// A fixed VHD is a raw disk followed by a 512-byte footer ("conectix",
// the disk type at byte 60: 2 fixed, 3 dynamic, 4 differencing). The
// disk's bytes, or nothing with why when the file is a VHD of another kind.
std::optional<std::uint64_t> disk_bytes(int fd, std::uint64_t size, std::string& why)
{
    unsigned char footer[512];
    // Anything without a readable footer counts as a raw disk of the full size. Diskettes pass
    // here too: a fixed VHD of 1475072 bytes is taken as 1474560.
    if (size < 1024 || size % 512 != 0 || !read_at(fd, size - 512, footer, sizeof footer) ||
        std::memcmp(footer, "conectix", 8) != 0)
        return size;
    // The footer's numbers are big-endian, unlike those of the boot sector and the partition
    // table.
    std::uint32_t type = (std::uint32_t{footer[60]} << 24) | (std::uint32_t{footer[61]} << 16) |
                         (std::uint32_t{footer[62]} << 8) | footer[63];
    if (type == 2)
        return size - 512;
    why = std::string("it is a ") + (type == 3 ? "dynamic" : type == 4 ? "differencing" : "VHD of another kind") +
          (type == 3 || type == 4 ? " VHD image" : "") + ", and only fixed-size VHD images are taken";
    return std::nullopt;
}

// "1M", "512K", "1000": a byte offset as mtools writes it after "@@".
std::optional<std::uint64_t> parse_offset(const std::string& text)
{
    // The first character must be a digit, since stoull would also take leading blanks and a sign,
    // and turn "-1" into a huge offset. A number past 64 bits makes it throw, which image_file_of
    // catches.
    if (text.empty() || text.find_first_not_of("0123456789") == 0)
        return std::nullopt;
    std::size_t used = 0;
    std::uint64_t value = std::stoull(text, &used);
    std::string unit = text.substr(used);
    if (unit == "K" || unit == "k")
        return value << 10;
    if (unit == "M" || unit == "m")
        return value << 20;
    if (unit == "G" || unit == "g")
        return value << 30;
    return unit.empty() ? std::optional<std::uint64_t>(value) : std::nullopt;
}

}  // namespace

std::string offset_text(std::uint64_t offset)
{
    // The largest unit that divides evenly is used, so nothing is lost: 1048576 gives "1M",
    // 1572864 "1536K", 32256 stays in bytes. Zero divides by everything and is kept out, to read
    // "0".
    if (offset != 0 && offset % (1u << 20) == 0)
        return std::to_string(offset >> 20) + "M";
    if (offset != 0 && offset % 1024 == 0)
        return std::to_string(offset >> 10) + "K";
    return std::to_string(offset);
}

std::optional<image_file> image_file_of(const std::string& medium_name)
{
    image_file m;
    m.file = medium_name;
    if (int fd = dos::archive_member(medium_name); fd >= 0) {
        m.memory_fd = fd;
        return fstat(fd, &m.st) == 0 ? std::optional<image_file>(m) : std::nullopt;
    }
    // A name that exists as it stands wins over a suffix read into it: a file really called
    // "a.img@1" is taken whole.
    if (stat(medium_name.c_str(), &m.st) == 0)
        return S_ISDIR(m.st.st_mode) ? std::nullopt : std::optional<image_file>(m);
    if (std::size_t at = medium_name.rfind("@@"); at != std::string::npos && at > 0) {
        std::optional<std::uint64_t> offset;
        try {
            offset = parse_offset(medium_name.substr(at + 2));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        m.file = medium_name.substr(0, at);
        m.offset = offset;
        if (!offset || stat(m.file.c_str(), &m.st) != 0 || S_ISDIR(m.st.st_mode))
            return std::nullopt;
        return m;
    }
    std::size_t at = medium_name.find_last_of('@');
    // One or two digits must follow the last "@", which also keeps the number small enough for
    // atoi; "@12" gets through here and fails the range of 1 to 4 below.
    if (at == std::string::npos || at + 1 == medium_name.size() || at + 3 < medium_name.size() ||
        medium_name.find_first_not_of("0123456789", at + 1) != std::string::npos)
        return std::nullopt;
    m.file = medium_name.substr(0, at);
    m.partition = std::atoi(medium_name.c_str() + at + 1);
    if (m.partition < 1 || m.partition > 4 || stat(m.file.c_str(), &m.st) != 0 || S_ISDIR(m.st.st_mode))
        return std::nullopt;
    return m;
}

// The reason must come in empty: from here on it also tells whether a step has failed, and the
// first one set is kept.
std::optional<volume> recognize_image(int drive, int fd, const image_file& mf, std::string& why)
{
    if (!S_ISREG(mf.st.st_mode)) {
        why = "it is not a regular file";
        return std::nullopt;
    }
    std::uint64_t file_size = static_cast<std::uint64_t>(mf.st.st_size);
    // The footer is taken off first, so that the bounds and the room below are those of the disk,
    // not of the file.
    std::optional<std::uint64_t> size = disk_bytes(fd, file_size, why);
    if (!size)
        return std::nullopt;
    volume v;
    if (mf.offset) {
        unsigned char s[512];
        if (*mf.offset + 512 > *size || !read_at(fd, *mf.offset, s, sizeof s)) {
            why = "it has nothing at byte " + std::to_string(*mf.offset);
            return std::nullopt;
        }
        v = read_boot_sector(s, *mf.offset, *size - *mf.offset, why);
    } else {
        v = find_volume(fd, *size, mf.partition, drive >= 2, why);
    }
    // For drives 0 and 1 find_volume passes over a partition number, so it is refused here.
    if (why.empty() && drive < 2)
        why = mf.partition || mf.offset ? "a diskette has no partitions" : diskette_problem(*size, v);
    // A volume smaller than its room is fine; a larger one would have sectors past the end of its
    // file or partition.
    if (why.empty() && v.bytes > v.room)
        why = "it is shorter than its boot sector says";
    if (!why.empty())
        return std::nullopt;
    return v;
}

}  // namespace dos::internal
