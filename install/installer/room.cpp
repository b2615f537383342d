// Room before change: clusters and root entries counted as DOS counts them.
#include "room.h"

#include <vector>

#include "pc/files/directories.h"

namespace installer {

namespace {

// Callers build up one room_need per disk through the add functions, which round sizes up to the
// cluster size of the drive_room they are given, then pass both to room_refusal. The totals only
// grow, so space that replaced files would free is not credited. Nothing here writes to a disk.
constexpr std::uint64_t entry_bytes = 32;

std::uint64_t in_clusters(std::uint64_t bytes, std::uint32_t cluster)
{
    // A cluster size of 0 would divide by zero, so 512 stands in. With 1024-byte clusters, 1025
    // bytes count as 2048, and an empty file counts as 0.
    std::uint64_t c = cluster ? cluster : 512;
    return (bytes + c - 1) / c * c;
}

}  // namespace

std::optional<dos::drive_room> room_of(int drive)
{
    return dos::room_on(drive);
}

void add_file(room_need& need, const dos::drive_room& room, std::uint64_t size, bool in_root)
{
    need.bytes += in_clusters(size, room.cluster_bytes);
    if (in_root)
        ++need.root_entries;
}

// "." and ".." and each file's entry, in whole clusters (at least one).
void add_directory(room_need& need, const dos::drive_room& room, std::size_t files, bool in_root)
{
    need.bytes += in_clusters((files + 2) * entry_bytes, room.cluster_bytes);
    if (in_root)
        ++need.root_entries;
}

void add_files_of(room_need& need, const dos::drive_room& room, const std::string& pattern, bool in_root)
{
    for (const dos::dir_entry& e : dos::list_directory(pattern))
        add_file(need, room, e.size, in_root);
}

std::string room_refusal(int drive, const dos::drive_room& room, const room_need& need)
{
    std::string letter = std::string(1, dos::drive_letter(drive)) + ":";
    // Need is rounded up and free space down, so the two figures always differ: 1025 bytes against
    // 1024 reads as 2 KB and 1 KB.
    if (need.bytes > room.free_bytes)
        return std::string(dos::error_text(dos::dos_error::insufficient_disk_space)) + ": " + letter + " needs " +
               std::to_string((need.bytes + 1023) / 1024) + " KB, has " + std::to_string(room.free_bytes / 1024) +
               " KB free";
    // Reached only when the bytes fit; without a known slot count the entries go unchecked.
    if (room.root_slots_free && need.root_entries > *room.root_slots_free)
        return std::string(dos::error_text(dos::dos_error::insufficient_disk_space)) + ": " + letter + " needs " +
               std::to_string(need.root_entries) + " entries in its root directory, has " +
               std::to_string(*room.root_slots_free) + " free";
    return {};
}

}  // namespace installer
