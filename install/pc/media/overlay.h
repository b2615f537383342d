// Check mode (install --check): every drive seen through a copy-on-write
// layer, so that the installation runs as usual and no drive changes. A
// folder is wrapped whole (overlay_medium.cpp: its writes kept as entries of
// their own, listings merged); an image keeps its own FAT code and gets a
// copy-on-write block device below it (overlay_device.cpp), so that its
// clusters and root slots are counted exactly as in a real run. What is
// written is held in memory up to a bound and then in a private unlinked
// file of $TMPDIR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

#include "pc/media/image_store.h"

namespace dos::internal {

class drive_medium;

// Check mode is on (set_check_mode before boot_pc).
bool checking();

// Bytes of a file or of a volume's changes: in memory while every such
// store together holds less than the bound, then in a private file.
class spilled_bytes {
public:
    spilled_bytes() = default;
    ~spilled_bytes();
    spilled_bytes(const spilled_bytes&) = delete;
    spilled_bytes& operator=(const spilled_bytes&) = delete;

    std::uint64_t size() const { return size_; }
    // False when the private file failed.
    bool read(std::uint64_t at, void* into, std::size_t n) const;
    bool write(std::uint64_t at, const void* from, std::size_t n);
    bool truncate(std::uint64_t size);

private:
    bool spill();
    std::string memory_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The copy-on-write device of one image volume, for the whole run: reads
// fall through to the image (never written), writes are kept here. A
// commit only marks what is kept so far as lasting, so that a roll-back
// (an image replaced meanwhile) drops the rest.
class overlay_device final : public block_device {
public:
    overlay_device(int fd, std::uint64_t offset, std::uint64_t length);
    ~overlay_device() override;
    overlay_device(const overlay_device&) = delete;
    overlay_device& operator=(const overlay_device&) = delete;

    std::uint64_t size() const override { return length_; }
    bool read(std::uint64_t at, void* into, std::size_t n) override;
    bool write(std::uint64_t at, const void* from, std::size_t n, bool keep_old = true) override;

    bool commit(std::string& why);
    bool roll_back(std::string& why);
    bool has_changes() const { return !pending_.empty(); }

private:
    bool read_sector(std::uint64_t sector, unsigned char* into);
    bool write_sector(std::uint64_t sector, const unsigned char* from);
    int fd_;
    std::uint64_t offset_, length_;
    spilled_bytes slots_;  // 512 bytes a slot
    std::uint64_t slot_count_ = 0;
    // Sector -> slot: lasting ones, and those written since the last commit.
    std::map<std::uint64_t, std::uint64_t> committed_, pending_;
};

// The volume's device for this run: made at its first mount, kept for the
// next (the diskette taken out and put back in keeps what was written).
// fd is dup'ed.
overlay_device* overlay_for_image(int fd, dev_t dev, ino_t ino, std::uint64_t offset, std::uint64_t length);

// The folder's medium as check mode shows it: one overlay per folder for the
// whole run, whichever medium object the folder has now.
drive_medium* overlay_of(drive_medium* folder);

// Boot: every overlay and what it held go.
void forget_overlays();
void forget_image_overlays();

}  // namespace dos::internal
