// A block_device over a FAT image file for the tests: reads and writes go
// straight to the file at the volume's offset. It can fail the reads of a
// range or every write, and it keeps the old bytes of what is written with
// keep_old as a rollback journal does, so that a test can roll a transaction
// back and see that what was written without them did no harm.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "fat_image.h"
#include "pc/media/image_store.h"

class file_device final : public dos::internal::block_device {
public:
    explicit file_device(const fat_image& image);
    ~file_device() override;
    file_device(const file_device&) = delete;
    file_device& operator=(const file_device&) = delete;

    std::uint64_t size() const override;
    bool read(std::uint64_t at, void* into, std::size_t n) override;
    bool write(std::uint64_t at, const void* from, std::size_t n, bool keep_old = true) override;

    // Reads that touch [from, to) fail from now on.
    void fail_reads(std::uint64_t from, std::uint64_t to);
    void fail_writes(bool on) { writes_fail = on; }

    // The end of a transaction: the old bytes kept so far are forgotten.
    void commit();
    // The old bytes kept since the last commit go back.
    void roll_back();
    std::uint64_t bytes_written_without_old() const { return unkept_bytes; }

private:
    int fd = -1;
    std::uint64_t offset = 0, length = 0;
    std::uint64_t bad_from = 0, bad_to = 0;
    bool writes_fail = false;
    std::map<std::uint64_t, std::string> old_sectors;  // by 512-byte sector
    std::uint64_t unkept_bytes = 0;
};
