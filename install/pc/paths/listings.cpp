// Listings of host folders, read once and kept while the folder is
// unchanged, so that finding a name costs the same in a folder of four
// thousand files as in one of four.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <unordered_map>
#include <sys/stat.h>

#include "pc/drives/drives.h"
#include "pc/media/medium.h"
#include "pc/names/dos_names.h"
#include "pc/paths/listings.h"
#include "pc/pc_state.h"

namespace dos::internal {

namespace {

// The listings kept (pc_state.h).
std::unordered_map<std::string, kept_listing>& kept = the_pc.booted.listings;

// A command line waits for no key, so a listing found current once in it is
// taken as current for the rest of it, as the drives' folders are: a COPY of
// four thousand files then stats no folder for each of them.
bool current_for_this_command(const kept_listing& k)
{
    return disk.diskettes_held > 0 && k.looked_at_in == disk.held_command;
}

// The command line being run, 0 outside one.
unsigned this_command()
{
    return disk.diskettes_held > 0 ? disk.held_command : 0;
}

std::int64_t nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool stamp_folder(const std::string& folder, file_identity& stamp)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    stamp = identity_of(st);
    return true;
}

// The file system stamps changes with the coarse clock, so a stamp older
// than that clock before the listing was read shows every later change.
// Times without a fraction of a second come from a file system that keeps
// whole seconds (FAT: two), where only a stamp that much older does.
bool stamp_may_hide_a_change(const file_identity& stamp, std::int64_t read_at_ns)
{
    constexpr std::int64_t two_seconds = 2'000'000'000;
    bool whole_seconds = stamp.mtime_ns % 1'000'000'000 == 0 && stamp.ctime_ns % 1'000'000'000 == 0;
    std::int64_t slack = whole_seconds ? two_seconds : 0;
    return std::min(stamp.mtime_ns, stamp.ctime_ns) + slack >= read_at_ns;
}

void add_name(folder_listing& listing, const std::string& host_name)
{
    std::optional<std::string> dos = visible_dos_name(host_name);
    if (!dos || !listing.names.insert(host_name).second)
        return;
    std::vector<std::string>& same = listing.by_dos_name[*dos];
    same.insert(std::lower_bound(same.begin(), same.end(), host_name), host_name);
}

void remove_name(folder_listing& listing, const std::string& host_name)
{
    if (listing.names.erase(host_name) == 0)
        return;
    auto at = listing.by_dos_name.find(*visible_dos_name(host_name));
    std::erase(at->second, host_name);
    if (at->second.empty())
        listing.by_dos_name.erase(at);
}

bool read_folder(const std::string& folder, folder_listing& listing)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::optional<std::string> dos = visible_dos_name(name);
        if (!dos)
            continue;
        listing.by_dos_name[*dos].push_back(name);
        listing.names.insert(std::move(name));
    }
    closedir(dir);
    // Host names alike but for case, in sorted order.
    for (auto& [dos, same] : listing.by_dos_name)
        if (same.size() > 1)
            std::sort(same.begin(), same.end());
    return true;
}

struct entry_place {
    std::string folder;
    std::string name;
};

entry_place place_of(const std::string& host_path)
{
    std::size_t cut = host_path.find_last_of('/');
    return {parent_folder(host_path), cut == std::string::npos ? host_path : host_path.substr(cut + 1)};
}

// This program changed a folder itself: its listing follows the change and
// takes the folder's new stamp, and is the folder as the program left it
// (even one read just after a change of the host's: rereading the folder
// after each file a copy adds would cost the square of their number). A
// change of the host's in the very tick of this one is seen at the next
// key wait, when every listing is read again.
template <typename Change>
void follow_own_change(const std::string& host_path, Change change)
{
    entry_place place = place_of(host_path);
    auto at = kept.find(place.folder);
    if (at == kept.end())
        return;
    // The new stamp is taken when the command line is over: until then no
    // one looks at it, and after it a listing whose stamp is old is read again.
    if (current_for_this_command(at->second)) {
        change(at->second.listing, place.name);
        at->second.stamp = {};
        return;
    }
    if (!stamp_folder(place.folder, at->second.stamp)) {
        kept.erase(at);
        return;
    }
    change(at->second.listing, place.name);
    at->second.racy = false;
}

const folder_listing no_entries;

}  // namespace

file_identity identity_of(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

const folder_listing& listing_of(const std::string& folder)
{
    auto at = kept.find(folder);
    if (at != kept.end() && current_for_this_command(at->second))
        return at->second.listing;
    timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    file_identity stamp;
    if (!stamp_folder(folder, stamp)) {
        kept.erase(folder);
        return no_entries;
    }
    if (at != kept.end() && !at->second.racy && at->second.stamp == stamp) {
        at->second.looked_at_in = this_command();
        return at->second.listing;
    }
    kept_listing fresh;
    fresh.stamp = stamp;
    fresh.racy = stamp_may_hide_a_change(stamp, nanoseconds(now));
    fresh.looked_at_in = this_command();
    if (!read_folder(folder, fresh.listing)) {
        kept.erase(folder);
        return no_entries;
    }
    return kept.insert_or_assign(folder, std::move(fresh)).first->second.listing;
}

void entry_added(const std::string& host_path)
{
    disk.held_entries.erase(host_path);
    follow_own_change(host_path, add_name);
}

void entry_removed(const std::string& host_path)
{
    // What was below it may be gone with it.
    disk.held_entries.clear();
    follow_own_change(host_path, remove_name);
}

void forget_listings()
{
    kept.clear();
}

}  // namespace dos::internal
