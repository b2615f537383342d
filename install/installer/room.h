// Room before change: what a flow will write on a disk, worked out before
// its first change there, so that a disk too small is refused at once
// instead of failing half way.
#pragma once

#include <cstdint>
#include <string>

#include "pc/drives/drives.h"

namespace installer {

// What a flow will put on one disk, as DOS counts it: whole clusters, and
// entries of a root directory of fixed size.
struct room_need {
    std::uint64_t bytes = 0;
    std::uint32_t root_entries = 0;
};

// The drive's room now; nothing when it cannot tell (no check is made then).
std::optional<dos::drive_room> room_of(int drive);

// A file of size bytes in its clusters, and its entry when it goes into the
// root.
void add_file(room_need& need, const dos::drive_room& room, std::uint64_t size, bool in_root);
// A new directory with files entries: its own clusters, and its entry.
void add_directory(room_need& need, const dos::drive_room& room, std::size_t files, bool in_root);

// "Insufficient disk space: B: needs 412 KB, has 300 KB free" (or the
// root directory's entries) when the need does not fit; empty when it does.
std::string room_refusal(int drive, const dos::drive_room& room, const room_need& need);

// The bytes a COPY's files take on the drive: each listed file of the
// pattern's directory, in the drive's clusters (the target in the root
// when in_root).
void add_files_of(room_need& need, const dos::drive_room& room, const std::string& pattern, bool in_root);

}  // namespace installer
