// The tests' block_device over an image file.
#include "file_device.h"

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Presents a volume inside an image file as a block device: positions count from the volume's
// start and are bounded by its length. A write with keep_old first saves the sectors it touches,
// and that store lives until commit drops it or roll_back writes it back.
constexpr std::uint64_t sector = 512;

}  // namespace

file_device::file_device(const fat_image& image)
    : fd(::open(image.file.c_str(), O_RDWR)), offset(image.offset),
      length(image.size ? image.size : std::filesystem::file_size(image.file) - image.offset)
{
}

file_device::~file_device()
{
    if (fd >= 0)
        ::close(fd);
}

std::uint64_t file_device::size() const
{
    return length;
}

bool file_device::read(std::uint64_t at, void* into, std::size_t n)
{
    // The bad range is half-open: with 512 to 1024 bad, reading 0 to 512 works. Both bounds 0
    // disable the test.
    if (at + n > length || (at < bad_to && at + n > bad_from))
        return false;
    return pread(fd, into, n, static_cast<off_t>(offset + at)) == static_cast<ssize_t>(n);
}

bool file_device::write(std::uint64_t at, const void* from, std::size_t n, bool keep_old)
{
    if (writes_fail || at + n > length)
        return false;
    if (!keep_old)
        unkept_bytes += n;
    // Whole sectors are saved: 100 bytes at 500 touch sectors 0 and 1.
    for (std::uint64_t s = at / sector; keep_old && s * sector < at + n; ++s) {
        // The first copy stays, since a later one would hold this transaction's own bytes.
        if (old_sectors.count(s))
            continue;
        std::string old(sector, '\0');
        if (pread(fd, old.data(), sector, static_cast<off_t>(offset + s * sector)) != static_cast<ssize_t>(sector))
            return false;
        old_sectors[s] = old;
    }
    return pwrite(fd, from, n, static_cast<off_t>(offset + at)) == static_cast<ssize_t>(n);
}

void file_device::fail_reads(std::uint64_t from, std::uint64_t to)
{
    bad_from = from;
    bad_to = to;
}

void file_device::commit()
{
    old_sectors.clear();
}

void file_device::roll_back()
{
    for (const auto& [s, old] : old_sectors)
        if (pwrite(fd, old.data(), old.size(), static_cast<off_t>(offset + s * sector)) != static_cast<ssize_t>(old.size()))
            ADD_FAILURE() << "the roll-back could not write sector " << s;
    old_sectors.clear();
}
