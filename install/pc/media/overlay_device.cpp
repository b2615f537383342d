// Check mode's bytes: what a check run writes, held in memory up to a
// bound and then in a private file no other program can open (made with no
// name in $TMPDIR), and the copy-on-write block device of an image volume.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "pc/media/overlay.h"
#include "pc/pc_state.h"

namespace dos::internal {

namespace {

// This file's parts of the PC's state (pc_state.h).
bool& check_mode_on = the_pc.setup.check_mode;

// What every store of a check run may hold in memory together.
constexpr std::uint64_t memory_bound = 32u << 20;
// The sum of the sizes of every live store's memory_. Growth in write adds to it; truncate, spill
// and the destructor take away. A store that has spilled counts for nothing here.
std::uint64_t& memory_held = the_pc.booted.overlay_memory;

constexpr std::uint64_t sector_bytes = 512;

// A file of this run alone, with no name: nothing of it is left however
// the run ends.
int private_file()
{
    // An unset and an empty TMPDIR both mean /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Where the file system has no O_TMPFILE, a named file is made and unlinked at once; its space
    // is given back when the descriptor closes. mkostemp writes the final name over the X's, so
    // unlink must come after it.
    std::string name = folder + "/install-check-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

// Reads exactly n bytes or fails: pread may return fewer, so the loop goes on from where it
// stopped, and an end of file before n bytes is a failure, not a short read.
bool pread_all(int fd, void* into, std::size_t n, std::uint64_t at)
{
    unsigned char* p = static_cast<unsigned char*>(into);
    while (n > 0) {
        ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
        // A signal stopped the call before any byte moved, so the same range is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool pwrite_all(int fd, const void* from, std::size_t n, std::uint64_t at)
{
    const unsigned char* p = static_cast<const unsigned char*>(from);
    while (n > 0) {
        ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
    return true;
}

}  // namespace

bool checking()
{
    return check_mode_on;
}

// -------------------------------------------------------------------
// Bytes in memory, then in a private file
// -------------------------------------------------------------------

spilled_bytes::~spilled_bytes()
{
    // The counter is unsigned: the min keeps it from wrapping round below zero.
    memory_held -= std::min<std::uint64_t>(memory_held, memory_.size());
    if (fd_ >= 0)
        ::close(fd_);
}

// Moves the store from memory to its file for good. memory_ and fd_ change only after the whole
// copy succeeded, so after a failure the store still reads what it held.
bool spilled_bytes::spill()
{
    int fd = private_file();
    if (fd < 0 || !pwrite_all(fd, memory_.data(), memory_.size(), 0)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    memory_held -= std::min<std::uint64_t>(memory_held, memory_.size());
    // The swap frees the buffer itself; clear() could keep its capacity allocated.
    std::string().swap(memory_);
    fd_ = fd;
    return true;
}

bool spilled_bytes::read(std::uint64_t at, void* into, std::size_t n) const
{
    if (at + n > size_)
        return false;
    if (fd_ >= 0)
        return pread_all(fd_, into, n, at);
    std::memcpy(into, memory_.data() + at, n);
    return true;
}

bool spilled_bytes::write(std::uint64_t at, const void* from, std::size_t n)
{
    // The size after the write: 200 bytes at 900 of a 1000 byte store end at 1100, so only 100
    // count as growth. Overwriting inside the store grows nothing and so never causes a spill.
    std::uint64_t end = std::max(size_, at + n);
    if (fd_ < 0 && end > memory_.size() && memory_held + (end - memory_.size()) > memory_bound && !spill())
        return false;
    if (fd_ >= 0) {
        // A write past the end leaves a gap that reads as zeros, as resize does for a store in
        // memory.
        if (at > size_ && ftruncate(fd_, static_cast<off_t>(at)) != 0)
            return false;
        if (!pwrite_all(fd_, from, n, at))
            return false;
    } else {
        if (end > memory_.size()) {
            memory_held += end - memory_.size();
            memory_.resize(end);
        }
        std::memcpy(memory_.data() + at, from, n);
    }
    size_ = end;
    return true;
}

bool spilled_bytes::truncate(std::uint64_t size)
{
    if (fd_ >= 0) {
        if (ftruncate(fd_, static_cast<off_t>(size)) != 0)
            return false;
    } else if (size < memory_.size()) {
        memory_held -= memory_.size() - size;
        memory_.resize(size);
    } else if (size > memory_.size()) {
        // Growth goes through write, so that it is counted against the bound and may spill.
        std::string zeros(size - memory_.size(), '\0');
        return write(memory_.size(), zeros.data(), zeros.size());
    }
    size_ = size;
    return true;
}

// -------------------------------------------------------------------
// An image volume's copy-on-write device
// -------------------------------------------------------------------

overlay_device::overlay_device(int fd, std::uint64_t offset, std::uint64_t length)
    : fd_(::dup(fd)), offset_(offset), length_(length)
{
}

overlay_device::~overlay_device()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Pending slots come first, being newer than the committed ones. False also when neither map has
// the sector, so read asks the maps before it calls this.
bool overlay_device::read_sector(std::uint64_t sector, unsigned char* into)
{
    auto slot = pending_.find(sector);
    if (slot == pending_.end()) {
        slot = committed_.find(sector);
        if (slot == committed_.end())
            return false;
    }
    return slots_.read(slot->second * sector_bytes, into, sector_bytes);
}

// A sector's new bytes: its slot of this transaction, or a new one, so that
// the lasting one stays for a roll-back.
bool overlay_device::write_sector(std::uint64_t sector, const unsigned char* from)
{
    // Example: sector 7 is committed in slot 0. Its first write now takes slot 1, and further
    // writes before the commit reuse slot 1; a roll-back forgets slot 1 and reads find slot 0
    // again.
    auto [slot, fresh] = pending_.try_emplace(sector, slot_count_);
    if (fresh)
        ++slot_count_;
    return slots_.write(slot->second * sector_bytes, from, sector_bytes);
}

// Example: 1000 bytes at 700, with only sector 2 written before. 324 bytes of sector 1 come from
// the image, 512 from sector 2's slot, and the last 164 from the image again.
bool overlay_device::read(std::uint64_t at, void* into, std::size_t n)
{
    // fd_ is negative when the dup in the constructor failed.
    if (fd_ < 0 || at + n > length_)
        return false;
    unsigned char* out = static_cast<unsigned char*>(into);
    unsigned char sector[sector_bytes];
    while (n > 0) {
        std::uint64_t s = at / sector_bytes;
        std::uint64_t in = at % sector_bytes;
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, sector_bytes - in));
        if (pending_.count(s) || committed_.count(s)) {
            if (!read_sector(s, sector))
                return false;
            std::memcpy(out, sector + in, part);
        } else {
            // The run of sectors never written is read from the image at once.
            std::uint64_t end = at + part;
            // Here end is a sector boundary or the end of the request, so end / sector_bytes is
            // the next sector to look up.
            while (end < at + n && !pending_.count(end / sector_bytes) && !committed_.count(end / sector_bytes))
                end = std::min<std::uint64_t>(at + n, (end / sector_bytes + 1) * sector_bytes);
            part = static_cast<std::size_t>(end - at);
            // The volume's offset is added only here: the maps count sectors from the volume's
            // start.
            if (!pread_all(fd_, out, part, offset_ + at))
                return false;
        }
        out += part;
        at += part;
        n -= part;
    }
    return true;
}

// The last argument, keep_old, has no use here: old bytes stay in the image or in their committed
// slot.
bool overlay_device::write(std::uint64_t at, const void* from, std::size_t n, bool)
{
    if (at + n > length_)
        return false;
    const unsigned char* in = static_cast<const unsigned char*>(from);
    unsigned char sector[sector_bytes];
    while (n > 0) {
        std::uint64_t s = at / sector_bytes;
        std::uint64_t within = at % sector_bytes;
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, sector_bytes - within));
        // A slot holds a whole sector, so a partial write first fetches the rest through read,
        // which gives the newest bytes, pending ones included.
        if (part < sector_bytes && !read(s * sector_bytes, sector, sector_bytes))
            return false;
        std::memcpy(sector + within, in, part);
        if (!write_sector(s, sector))
            return false;
        in += part;
        at += part;
        n -= part;
    }
    return true;
}

bool overlay_device::commit(std::string&)
{
    // The pending slot replaces the sector's committed one. The replaced slot is not used again:
    // slot_count_ only grows.
    for (const auto& [sector, slot] : pending_)
        committed_[sector] = slot;
    pending_.clear();
    return true;
}

bool overlay_device::roll_back(std::string&)
{
    // Only the mapping goes; the dropped slots keep their room in slots_.
    pending_.clear();
    return true;
}

namespace {

// Keyed by device, inode and offset, so that one image reached by two paths shares its overlay,
// while two volumes in one image have one each.
std::map<std::tuple<dev_t, ino_t, std::uint64_t>, std::unique_ptr<overlay_device>>& image_overlays =
    the_pc.booted.image_overlays;

}  // namespace

// fd and length count only when the overlay is made; later calls with the same key ignore them.
// The map owns the result, which stays valid until forget_image_overlays.
overlay_device* overlay_for_image(int fd, dev_t dev, ino_t ino, std::uint64_t offset, std::uint64_t length)
{
    std::unique_ptr<overlay_device>& o = image_overlays[{dev, ino, offset}];
    if (!o)
        o = std::make_unique<overlay_device>(fd, offset, length);
    return o.get();
}

void forget_image_overlays()
{
    image_overlays.clear();
}

}  // namespace dos::internal

namespace dos {

void set_check_mode(bool on)
{
    internal::check_mode_on = on;
}

bool check_mode()
{
    return internal::check_mode_on;
}

}  // namespace dos
