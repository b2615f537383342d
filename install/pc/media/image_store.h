// The bytes of one FAT volume inside an image file, read and written in
// place, safe by a rollback journal beside the image: the changes of a
// transaction are kept in memory up to a bound; before the first byte of the
// image is overwritten, the old bytes of every sector about to change go
// into the journal, which is synced; then the image is written and synced,
// and the journal removed. A journal found at the next open is rolled back
// first, so a kill at any moment leaves the volume as it was at its last
// commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dos::internal {

// Runs of bytes [first, end), counted from the start of a read.
using byte_runs = std::vector<std::pair<std::size_t, std::size_t>>;

// What a FAT volume reads and writes: bytes counted from the volume's start.
class block_device {
public:
    virtual ~block_device() = default;
    virtual std::uint64_t size() const = 0;
    // False on a read error of the host (or beyond the end).
    virtual bool read(std::uint64_t at, void* into, std::size_t n) = 0;
    // The same into memory that holds zeros already: what reads as zeros (a
    // hole of a sparse image) may be left as it is, untouched; untouched gets
    // the runs so left, in order.
    virtual bool read_over_zeros(std::uint64_t at, void* into, std::size_t n, byte_runs& untouched)
    {
        untouched.clear();
        return read(at, into, n);
    }
    // Kept until commit. keep_old false: the old bytes need no saving in the
    // journal (a cluster that was free when the transaction began: after a
    // rollback nothing refers to it); it counts for whole sectors only, and
    // not for a sector that the transaction wrote with keep_old true before
    // it went to the image. False when the change cannot be kept (a spill to
    // the image failed, or the device is read-only).
    virtual bool write(std::uint64_t at, const void* from, std::size_t n, bool keep_old = true) = 0;
};

// The journal's name beside an image: a host name no DOS listing sees.
// ".hd.img.install-journal" for a volume at offset 0 of hd.img,
// ".hd.img.install-journal-1048576" for one at a byte offset.
std::string journal_path_for(const std::string& image_file, std::uint64_t offset);

// Rolls back a journal left beside the image by a run that did not end
// its transaction: the old bytes go back, the image is synced, the journal
// removed. A journal whose header is incomplete or wrong (never synced, or
// cleared by a commit) is only removed: the image was not written after it.
// Records after the first incomplete one or one with a wrong checksum are
// left out: their batch never reached the image. fd is open for reading and
// writing. Returns false with why when the image could not be restored
// (the journal then stays). rolled_back tells whether anything was written
// back. No journal there: true, nothing done.
bool roll_back_journal(int fd, const std::string& journal_path, bool& rolled_back, std::string& why);

// Called before every write and every sync of the image or its journal, and
// before the journal is made or removed (the test hook that kills the
// program at the n-th one); nullptr for none.
using write_hook = void (*)();
void set_image_write_hook(write_hook hook);

class image_store final : public block_device {
public:
    // The volume at offset, length bytes, of the image open as fd (not owned:
    // the caller keeps it open, and locked, for the store's life). writable
    // false: every write fails. memory_bound: the bytes of changes kept in
    // memory before they spill to the image (through the journal). A journal
    // left by an earlier run must have been rolled back (roll_back_journal)
    // first: the store refuses to write over one.
    image_store(int fd, std::string journal_path, std::uint64_t offset, std::uint64_t length, bool writable,
                std::size_t memory_bound = 8u << 20);
    ~image_store() override;  // uncommitted changes are dropped (and a spill rolled back)
    image_store(const image_store&) = delete;
    image_store& operator=(const image_store&) = delete;

    std::uint64_t size() const override;
    bool read(std::uint64_t at, void* into, std::size_t n) override;
    bool read_over_zeros(std::uint64_t at, void* into, std::size_t n, byte_runs& untouched) override;
    bool write(std::uint64_t at, const void* from, std::size_t n, bool keep_old = true) override;

    // Ends the transaction: the journal of the old bytes written and synced,
    // the changes written into the image and synced, the journal removed.
    // False with why (the image then as it was at the last commit, rolled
    // back if a spill or part of the write had reached it; the changes kept
    // no more). Nothing to do, nothing written.
    bool commit(std::string& why);
    // Drops the transaction's changes: the image as it was at the last commit.
    bool roll_back(std::string& why);
    // Changes not yet committed, or a failed spill that commit will tell.
    bool has_changes() const;
    // Bytes written to the host (journal and image) since the store was made.
    std::uint64_t bytes_written() const;

private:
    struct impl;
    std::unique_ptr<impl> d;
};

}  // namespace dos::internal
