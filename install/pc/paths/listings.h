// The listings of folders: what DOS sees in each, read once and kept while
// one stat shows the folder unchanged.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace dos::internal {

// What one stat tells of a file or folder: any change to it moves its
// times, and another one put in its place has another inode.
struct file_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const file_identity&) const = default;
};

file_identity identity_of(const struct stat& st);

// The entries of a host folder that DOS can see: host names in sorted order,
// and under each DOS name the host names it stands for, in that order. Read
// once and kept while one stat shows the folder unchanged (its times with
// their nanoseconds, its size, its inode and device). Empty when the folder
// cannot be read.
struct folder_listing {
    std::set<std::string> names;
    // The names in the medium's own order, where it has one (an image's
    // slots); empty for a folder.
    std::vector<std::string> in_order;
    std::unordered_map<std::string, std::vector<std::string>> by_dos_name;
};
const folder_listing& listing_of(const std::string& folder);
// This program made or removed the entry at host_path: the kept listing of
// its folder follows.
void entry_added(const std::string& host_path);
void entry_removed(const std::string& host_path);
// The next look at any folder reads it again: at boot, and whenever the user
// may have changed things by hand (at every key wait).
void forget_listings();

}  // namespace dos::internal
