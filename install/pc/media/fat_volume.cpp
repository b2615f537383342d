// A FAT12, FAT16 or FAT32 volume over a block_device. The FAT is kept in
// memory and its changed sectors go to every copy at flush; directories are
// read whole and kept by their first cluster with an index of their names
// and free slots, so that a new entry costs the same in a directory of ten
// entries or of a thousand; a file is its chain as stretches of consecutive
// clusters, read and written a stretch at a time.
#include "pc/media/fat_volume.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>

#include "pc/names/dos_names.h"

namespace dos::internal {

using volume = fat_volume::impl;
using enum fat_error;

namespace {

// ================================================================ bytes and names

constexpr std::uint32_t slot_bytes = 32;
constexpr std::uint8_t deleted_mark = 0xE5;
constexpr std::uint8_t long_name_attr = 0x0F;
constexpr std::uint8_t kept_attributes = fat_attr::directory | fat_attr::label;
constexpr std::uint8_t settable_attributes =
    fat_attr::read_only | fat_attr::hidden | fat_attr::system | fat_attr::archive;
constexpr std::uint32_t max_directory_slots = 65536;  // DOS's bound on a directory
constexpr std::uint32_t no_slot = UINT32_MAX;
constexpr std::uint64_t max_file_bytes = 0xFFFFFFFF;
// Directories kept in memory beyond this are dropped when not in use.
constexpr std::size_t directory_cache_bytes = 8u << 20;

std::uint16_t get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    return get16(p) | std::uint32_t{get16(p + 2)} << 16;
}

void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

std::string num(std::uint64_t n)
{
    return std::to_string(n);
}

std::string clusters_words(std::uint64_t n)
{
    return num(n) + (n == 1 ? " cluster" : " clusters");
}

// The name as DOS shows it: "PRD.EXE", "PRD".
std::string display_name(const std::uint8_t* e)
{
    std::string base(reinterpret_cast<const char*>(e), 8);
    std::string ext(reinterpret_cast<const char*>(e + 8), 3);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (!base.empty() && base[0] == '\x05')
        base[0] = static_cast<char>(deleted_mark);
    return ext.empty() ? base : base + "." + ext;
}

// What a name is found by: its 11 bytes in upper case, 0x05 read as 0xE5.
// Kept in an array of its own: every entry of every directory has one.
using name_key_bytes = std::array<char, 11>;

name_key_bytes name_key(const std::uint8_t* name)
{
    name_key_bytes key;
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = upper_char(static_cast<char>(name[i]));
    if (name[0] == 0x05)
        key[0] = static_cast<char>(deleted_mark);
    return key;
}

// The 11 bytes as two words, mixed by one multiply; the high half folded
// into the low one, which small tables take.
struct name_key_hash {
    std::size_t operator()(const name_key_bytes& key) const noexcept
    {
        std::uint64_t head = 0, tail = 0;
        std::memcpy(&head, key.data(), 8);
        std::memcpy(&tail, key.data() + 8, 3);
        std::uint64_t h = (head ^ (tail << 29)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

// Two path parts that name the same entry.
bool same_name(const std::string& a, const std::string& b)
{
    short_name x, y;
    return to_short_name(a, x) && to_short_name(b, y) && name_key(x.data()) == name_key(y.data());
}

// The checksum of a short name that its long-name entries carry.
std::uint8_t name_checksum(const std::uint8_t* name)
{
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

bool slot_free(const std::uint8_t* e)
{
    return e[0] == 0 || e[0] == deleted_mark;
}

bool long_name_part(const std::uint8_t* e)
{
    return e[11] == long_name_attr;
}

bool label_entry(const std::uint8_t* e)
{
    return !long_name_part(e) && (e[11] & fat_attr::label);
}

// "." and "..": names with a dot anywhere else are refused at mount.
bool dot_entry(const std::uint8_t* e)
{
    return e[0] == '.';
}

bool directory_entry(const std::uint8_t* e)
{
    return e[11] & fat_attr::directory;
}

bool refuse(std::string& why, std::string text)
{
    why = std::move(text);
    return false;
}

// ================================================================ the boot sector

// Where everything of the volume is, in bytes from its start.
struct geometry {
    int bits = 0;
    std::uint32_t sector_bytes = 0;
    std::uint32_t cluster_bytes = 0;
    std::uint32_t fats = 0;
    std::uint64_t fat_at = 0;     // the first copy
    std::uint64_t fat_bytes = 0;  // of each copy
    std::uint64_t fat_used = 0;   // the sectors that hold entries of clusters
    std::uint64_t root_at = 0;    // the fixed root of FAT12/16
    std::uint32_t root_slots = 0;
    std::uint64_t data_at = 0;
    std::uint32_t clusters = 0;      // numbered 2 .. clusters + 1
    std::uint32_t root_cluster = 0;  // FAT32
    std::uint64_t fsinfo_at = 0;     // 0: none
    std::uint8_t media = 0;

    std::uint32_t last_cluster() const { return clusters + 1; }
    bool in_range(std::uint32_t c) const { return c >= 2 && c <= last_cluster(); }
    std::uint64_t cluster_at(std::uint32_t c) const { return data_at + std::uint64_t{c - 2} * cluster_bytes; }
    std::uint32_t end_mark() const { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
    std::uint32_t bad_mark() const { return end_mark() - 8; }
    bool ends_chain(std::uint32_t v) const { return v >= end_mark() - 7; }
    std::uint32_t root_key() const { return bits == 32 ? root_cluster : 0; }
};

std::uint32_t clusters_for(const geometry& g, std::uint64_t bytes)
{
    return static_cast<std::uint32_t>((bytes + g.cluster_bytes - 1) / g.cluster_bytes);
}

struct bpb_fields {
    std::uint32_t sector_bytes, sectors_per_cluster, reserved, fats, root_entries;
    std::uint64_t total_sectors, fat_sectors;
    std::uint8_t media;
};

bpb_fields read_bpb(const std::uint8_t* b)
{
    bpb_fields p{};
    p.sector_bytes = get16(b + 11);
    p.sectors_per_cluster = b[13];
    p.reserved = get16(b + 14);
    p.fats = b[16];
    p.root_entries = get16(b + 17);
    p.total_sectors = get16(b + 19) ? get16(b + 19) : get32(b + 32);
    p.media = b[21];
    p.fat_sectors = get16(b + 22) ? get16(b + 22) : get32(b + 36);
    return p;
}

bool power_of_two(std::uint32_t n)
{
    return n && !(n & (n - 1));
}

// The first field of the BPB that is zero or out of its range, in words;
// empty when none is.
std::string bpb_fault(const bpb_fields& p)
{
    auto says = [](std::uint64_t n, const char* what) {
        return "the boot sector says " + num(n) + " " + what;
    };
    if (p.sector_bytes < 512 || p.sector_bytes > 4096 || !power_of_two(p.sector_bytes))
        return says(p.sector_bytes, "bytes per sector");
    if (!power_of_two(p.sectors_per_cluster) || p.sector_bytes * p.sectors_per_cluster > 65536)
        return says(p.sectors_per_cluster, "sectors per cluster");
    if (!p.reserved)
        return says(0, "reserved sectors");
    if (!p.fats)
        return says(0, "FATs");
    if (!p.total_sectors)
        return says(0, "sectors in all");
    if (!p.fat_sectors)
        return says(0, "sectors per FAT");
    return "";
}

// FAT32's own fields: the root's cluster, mirrored FATs, the FSInfo sector.
bool lay_out_fat32(const bpb_fields& p, const std::uint8_t* b, geometry& g, std::string& why)
{
    if (p.root_entries)
        return refuse(why, "the boot sector gives a FAT32 volume a fixed root directory");
    if (get16(b + 40) & 0x80)
        return refuse(why, "the volume's FATs are not kept alike");
    g.root_cluster = get32(b + 44);
    if (!g.in_range(g.root_cluster))
        return refuse(why, "the root directory starts at cluster " + num(g.root_cluster) + ", beyond the disk");
    std::uint32_t info = get16(b + 48);
    if (info && info < p.reserved)
        g.fsinfo_at = std::uint64_t{info} * p.sector_bytes;
    return true;
}

// The layout from the BPB, the FAT type by the count of clusters as
// Microsoft gives it; false with why when it does not fit the device.
bool lay_out(const bpb_fields& p, const std::uint8_t* b, std::uint64_t device_bytes, geometry& g, std::string& why)
{
    std::uint64_t root_sectors = (std::uint64_t{p.root_entries} * slot_bytes + p.sector_bytes - 1) / p.sector_bytes;
    std::uint64_t meta = p.reserved + p.fats * p.fat_sectors + root_sectors;
    if (p.total_sectors * p.sector_bytes > device_bytes)
        return refuse(why, "the volume is larger than its disk");
    if (meta >= p.total_sectors || (p.total_sectors - meta) / p.sectors_per_cluster == 0)
        return refuse(why, "the boot sector leaves no room for data");
    std::uint64_t clusters = (p.total_sectors - meta) / p.sectors_per_cluster;
    if (clusters >= 0x0FFFFFF5)
        return refuse(why, "the volume has more clusters than FAT32 can number");
    g.bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    g.sector_bytes = p.sector_bytes;
    g.cluster_bytes = p.sector_bytes * p.sectors_per_cluster;
    g.fats = p.fats;
    g.fat_at = std::uint64_t{p.reserved} * p.sector_bytes;
    g.fat_bytes = p.fat_sectors * p.sector_bytes;
    g.root_at = g.fat_at + g.fats * g.fat_bytes;
    g.root_slots = p.root_entries;
    g.data_at = g.root_at + root_sectors * p.sector_bytes;
    g.clusters = static_cast<std::uint32_t>(clusters);
    g.media = p.media;
    std::uint64_t entry_bytes = ((clusters + 2) * g.bits + 7) / 8;
    g.fat_used = (entry_bytes + g.sector_bytes - 1) / g.sector_bytes * g.sector_bytes;
    if (g.fat_used > g.fat_bytes)
        return refuse(why, "the FAT is too small for the volume's " + clusters_words(clusters));
    if (g.bits == 32)
        return lay_out_fat32(p, b, g, why);
    return p.root_entries || refuse(why, "the boot sector says 0 root directory entries");
}

// The label the boot sector holds; empty for none ("NO NAME").
std::string boot_sector_label(const std::uint8_t* b, int bits)
{
    std::size_t signature = bits == 32 ? 66 : 38;
    if (b[signature] != 0x29)
        return "";
    std::string label(reinterpret_cast<const char*>(b + signature + 5), 11);
    label.erase(label.find_last_not_of(' ') + 1);
    return label == "NO NAME" ? "" : label;
}

// ================================================================ what the volume holds

// A directory read whole: its slots, its chain, and what finds a name and
// the first free slot at once.
struct directory {
    std::uint32_t key = 0;                // its first cluster; 0 for the fixed root
    std::vector<std::uint32_t> clusters;  // empty for the fixed root
    std::vector<std::uint8_t> bytes;      // all its slots
    // name_key -> slot of the short entry: made at the first look for a
    // name (names_of), not when read, as a mount reads every directory
    // and looks up names in few.
    std::unordered_map<name_key_bytes, std::uint32_t, name_key_hash> names;
    bool names_made = false;
    std::set<std::uint32_t> deleted;      // the free slots before `end`
    std::uint32_t end = 0;                // the first slot never used
    std::uint32_t label = no_slot;        // the root's label entry
    std::string twice;                    // a name found twice (refused at mount)

    std::uint32_t slots() const { return static_cast<std::uint32_t>(bytes.size() / slot_bytes); }
    std::uint8_t* slot(std::uint32_t s) { return bytes.data() + std::size_t{s} * slot_bytes; }
};
using dir_ptr = std::shared_ptr<directory>;

// Consecutive clusters of a chain.
struct stretch {
    std::uint32_t first = 0;  // cluster number
    std::uint32_t count = 0;
    std::uint32_t index = 0;  // the place of its first cluster in the chain
};

// What became of a cluster since the last commit.
enum class since_commit : std::uint8_t { untouched, freed, taken_free };

}  // namespace

struct fat_volume::impl {
    explicit impl(block_device& d) : device(d) {}

    block_device& device;
    geometry g;
    std::string boot_label;
    // The first copy, as far as clusters go (2 MB for a FAT32 volume of
    // 2 GB). From calloc, read over its zeros: the pages of a sparse image's
    // holes, free clusters, are not written.
    std::unique_ptr<std::uint8_t[], void (*)(void*)> fat{nullptr, std::free};
    std::vector<bool> fat_dirty;    // per sector: to be written to every copy
    bool fat_changed = false;
    std::uint32_t free_count = 0;
    std::uint32_t next_free = 2;
    std::uint32_t fsinfo_free = 0, fsinfo_next = 0;  // as the FSInfo sector holds them
    // Per cluster; from calloc, whose memory fresh from the system is zeros
    // (untouched) already: the pages of clusters no transaction touches are
    // never written (half a megabyte on a FAT32 volume of 2 GB).
    std::unique_ptr<since_commit[], void (*)(void*)> since{nullptr, std::free};
    std::vector<std::uint32_t> touched;              // the clusters whose `since` is set
    dir_ptr root;
    std::unordered_map<std::uint32_t, dir_ptr> directories;  // by first cluster, the root apart
    std::size_t directory_bytes = 0;
    std::vector<std::uint8_t> last_bytes;  // a file's last bytes and zeros, kept from one file to the next
};

struct fat_file::impl {
    volume* v = nullptr;
    bool open = true;
    bool detached = false;
    std::uint32_t dir_key = 0, slot = 0;  // where its entry is
    std::uint32_t first = 0;
    std::uint64_t size = 0;
    std::vector<stretch> chain;
    bool changed = false;  // size or chain
    bool written = false;
    bool stamped = false;
    std::uint16_t time = 0, date = 0;
};

namespace {

// ================================================================ the FAT

std::uint32_t fat_get(const volume& v, std::uint32_t c)
{
    const std::uint8_t* f = v.fat.get();
    if (v.g.bits == 12) {
        std::uint32_t w = get16(f + c + c / 2);
        return c & 1 ? w >> 4 : w & 0xFFF;
    }
    if (v.g.bits == 16)
        return get16(f + 2 * std::size_t{c});
    return get32(f + 4 * std::size_t{c}) & 0x0FFFFFFF;
}

void mark_fat_dirty(volume& v, std::size_t byte)
{
    v.fat_dirty[byte / v.g.sector_bytes] = true;
    v.fat_changed = true;
}

void fat_set(volume& v, std::uint32_t c, std::uint32_t value)
{
    std::uint8_t* f = v.fat.get();
    std::size_t at = 4 * std::size_t{c};
    if (v.g.bits == 12) {
        at = c + c / 2;
        std::uint32_t w = get16(f + at);
        w = c & 1 ? (w & 0x000F) | (value << 4) : (w & 0xF000) | (value & 0xFFF);
        put16(f + at, w);
        mark_fat_dirty(v, at + 1);  // an entry may straddle two sectors
    } else if (v.g.bits == 16) {
        at = 2 * std::size_t{c};
        put16(f + at, value);
    } else {
        // The top four bits of a FAT32 entry are reserved: kept as found.
        put32(f + at, (get32(f + at) & 0xF0000000) | (value & 0x0FFFFFFF));
    }
    mark_fat_dirty(v, at);
}

void note(volume& v, std::uint32_t c, since_commit what)
{
    if (v.since[c] == since_commit::untouched)
        v.touched.push_back(c);
    v.since[c] = what;
}

// Old bytes need no keeping only where the cluster was free when the
// transaction began: after a roll-back nothing refers to it.
bool keep_old(const volume& v, std::uint32_t c)
{
    return v.since[c] != since_commit::taken_free;
}

// Adds cluster c at the end of a chain kept as stretches.
void add_to_chain(std::vector<stretch>& chain, std::uint32_t c)
{
    if (!chain.empty() && chain.back().first + chain.back().count == c) {
        ++chain.back().count;
        return;
    }
    std::uint32_t index = chain.empty() ? 0 : chain.back().index + chain.back().count;
    chain.push_back({c, 1, index});
}

std::uint32_t chain_length(const std::vector<stretch>& chain)
{
    return chain.empty() ? 0 : chain.back().index + chain.back().count;
}

// The next free cluster from c on, round to the start at the end, the last
// cluster of the disk left out.
std::uint32_t find_free(const volume& v, std::uint32_t c)
{
    for (std::uint32_t n = 0; n < v.g.clusters; ++n, ++c) {
        if (!v.g.in_range(c))
            c = 2;
        if (c != v.g.last_cluster() && fat_get(v, c) == 0)
            return c;
    }
    return 0;
}

// mtools refuses a FAT in which the last cluster of the disk is reached from
// any cluster but the one before it (its check is one short), so that
// cluster is taken last, and only where it follows that one or starts the
// chain. The clusters are already in chain order.
bool place_last_cluster(const volume& v, std::uint32_t after, std::vector<std::uint32_t>& taken)
{
    std::uint32_t last = v.g.last_cluster();
    auto before = std::find(taken.begin(), taken.end(), last - 1);
    if (before != taken.end())
        taken.insert(before + 1, last);
    else if (after == 0 || after == last - 1)
        taken.insert(taken.begin(), last);
    else
        return false;
    return true;
}

// The clusters a run of count takes, in chain order, from the next-free
// hint on; each marked as the end of a chain at once, so that none is found
// twice.
bool pick_clusters(volume& v, std::uint32_t count, std::uint32_t after, std::vector<std::uint32_t>& taken)
{
    std::uint32_t last = v.g.last_cluster();
    bool with_last = count == v.free_count && fat_get(v, last) == 0;
    if (with_last && after != 0 && after != last - 1 && fat_get(v, last - 1) != 0)
        return false;
    taken.reserve(count);
    for (std::uint32_t c = v.next_free; taken.size() + with_last < count; ++c) {
        c = find_free(v, c);
        fat_set(v, c, v.g.end_mark());
        taken.push_back(c);
        v.next_free = c < last ? c + 1 : 2;
    }
    if (with_last) {
        fat_set(v, last, v.g.end_mark());
        place_last_cluster(v, after, taken);
    }
    return true;
}

// Takes count free clusters as one chain linked after `after` (0: a new
// chain), adding them to `chain`; no_room, with nothing taken, when fewer
// are free.
fat_error take_clusters(volume& v, std::uint32_t count, std::uint32_t after, std::vector<stretch>& chain)
{
    std::vector<std::uint32_t> taken;
    if (count > v.free_count || !pick_clusters(v, count, after, taken))
        return no_room;
    std::uint32_t prev = after;
    for (std::uint32_t c : taken) {
        if (prev)
            fat_set(v, prev, c);
        note(v, c, v.since[c] == since_commit::freed ? since_commit::freed : since_commit::taken_free);
        add_to_chain(chain, c);
        prev = c;
    }
    v.free_count -= count;
    return none;
}

// Frees the chain from `first` on.
void free_chain(volume& v, std::uint32_t first)
{
    for (std::uint32_t c = first, n = 0; v.g.in_range(c) && n < v.g.clusters; ++n) {
        std::uint32_t next = fat_get(v, c);
        fat_set(v, c, 0);
        note(v, c, since_commit::freed);
        ++v.free_count;
        c = next;
    }
}

// The clusters of a chain in order (one that was checked at mount ends).
std::vector<std::uint32_t> chain_of(const volume& v, std::uint32_t first)
{
    std::vector<std::uint32_t> chain;
    for (std::uint32_t c = first; v.g.in_range(c) && chain.size() < v.g.clusters; c = fat_get(v, c))
        chain.push_back(c);
    return chain;
}

// The changed sectors of the FAT, to every copy, runs of them at once.
fat_error write_fat(volume& v)
{
    std::size_t sectors = v.fat_dirty.size(), bytes = v.g.sector_bytes;
    for (std::size_t s = 0; s < sectors;) {
        if (!v.fat_dirty[s]) {
            ++s;
            continue;
        }
        std::size_t e = s;
        while (e < sectors && v.fat_dirty[e])
            ++e;
        for (std::uint32_t copy = 0; copy < v.g.fats; ++copy)
            if (!v.device.write(v.g.fat_at + copy * v.g.fat_bytes + s * bytes, v.fat.get() + s * bytes,
                                (e - s) * bytes))
                return write_error;
        std::fill(v.fat_dirty.begin() + static_cast<std::ptrdiff_t>(s),
                  v.fat_dirty.begin() + static_cast<std::ptrdiff_t>(e), false);
        s = e;
    }
    return none;
}

// FAT32's free count and next-free hint, where they changed.
fat_error write_fsinfo(volume& v)
{
    if (!v.g.fsinfo_at || (v.free_count == v.fsinfo_free && v.next_free == v.fsinfo_next))
        return none;
    std::uint8_t counts[8];
    put32(counts, v.free_count);
    put32(counts + 4, v.next_free);
    if (!v.device.write(v.g.fsinfo_at + 488, counts, sizeof counts))
        return write_error;
    v.fsinfo_free = v.free_count;
    v.fsinfo_next = v.next_free;
    return none;
}

// ================================================================ directories

std::uint32_t first_cluster(const volume& v, const std::uint8_t* e)
{
    std::uint32_t c = get16(e + 26);
    if (v.g.bits == 32)
        c |= std::uint32_t{get16(e + 20)} << 16;
    return c;
}

void set_first_cluster(const volume& v, std::uint8_t* e, std::uint32_t c)
{
    put16(e + 26, c & 0xFFFF);
    if (v.g.bits == 32)
        put16(e + 20, c >> 16);
}

using entry_bytes = std::array<std::uint8_t, slot_bytes>;

// A short entry as DOS writes it: name, attributes, first cluster, size and
// the time of the last write.
entry_bytes make_entry(const volume& v, const short_name& name, std::uint8_t attributes, std::uint32_t cluster,
                       std::uint32_t size, std::uint16_t time, std::uint16_t date)
{
    entry_bytes e{};
    std::copy(name.begin(), name.end(), e.begin());
    e[11] = attributes;
    put16(e.data() + 22, time);
    put16(e.data() + 24, date);
    set_first_cluster(v, e.data(), cluster);
    put32(e.data() + 28, size);
    return e;
}

// The slots of the long-name entries of the short entry at s, nearest
// first; none when they are not all there.
std::vector<std::uint32_t> long_name_slots(directory& d, std::uint32_t s)
{
    std::vector<std::uint32_t> parts;
    // Most entries have none: the slot before says so without a checksum.
    if (s == 0 || !long_name_part(d.slot(s - 1)))
        return parts;
    std::uint8_t sum = name_checksum(d.slot(s));
    for (std::uint32_t i = s, n = 1; i-- > 0; ++n) {
        const std::uint8_t* e = d.slot(i);
        if (!long_name_part(e) || e[0] == deleted_mark || e[13] != sum || (e[0] & 0x1F) != n)
            break;
        parts.push_back(i);
        if (e[0] & 0x40)
            return parts;
    }
    return {};
}

// The long name in ASCII; false when it holds anything else.
bool ascii_long_name(directory& d, const std::vector<std::uint32_t>& parts, std::string& name)
{
    static const int char_at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    name.clear();
    for (std::uint32_t s : parts)
        for (int at : char_at) {
            std::uint16_t c = get16(d.slot(s) + at);
            if (c == 0)
                return true;
            if (c < 0x20 || c > 0x7E)
                return false;
            name += static_cast<char>(c);
        }
    return true;
}

fat_entry entry_of(const volume& v, directory& d, std::uint32_t s)
{
    const std::uint8_t* e = d.slot(s);
    fat_entry out;
    out.name = display_name(e);
    out.attributes = e[11];
    out.size = get32(e + 28);
    out.first_cluster = first_cluster(v, e);
    out.time = get16(e + 22);
    out.date = get16(e + 24);
    out.has_long_name = !long_name_slots(d, s).empty();
    out.slot = s;
    return out;
}

// An entry that its name finds: not free, deleted, a label, a long-name
// part or "." or "..".
bool named_entry(const std::uint8_t* e)
{
    return !slot_free(e) && !long_name_part(e) && !label_entry(e) && !dot_entry(e);
}

// The free slots and label of a directory just read, and a name found
// twice. Like DOS, the first never-used slot ends it.
void index_directory(directory& d)
{
    struct slot_name {
        name_key_bytes key;
        std::uint32_t slot;
    };
    std::vector<slot_name> names;
    names.reserve(d.slots());
    d.end = d.slots();
    for (std::uint32_t s = 0; s < d.slots(); ++s) {
        const std::uint8_t* e = d.slot(s);
        if (e[0] == 0) {
            d.end = s;
            break;
        }
        if (e[0] == deleted_mark) {
            d.deleted.insert(s);
        } else if (label_entry(e) && d.label == no_slot) {
            d.label = s;
        } else if (named_entry(e)) {
            names.push_back({name_key(e), s});
        }
    }
    // The entry that meets its name again soonest is the one told: the
    // first, in slot order, whose name a table of those before it holds.
    std::size_t size = 16;
    while (size < 2 * names.size())
        size *= 2;
    std::vector<const slot_name*> table(size, nullptr);
    for (const slot_name& n : names) {
        std::size_t at = name_key_hash{}(n.key) & (size - 1);
        while (table[at] && table[at]->key != n.key)
            at = (at + 1) & (size - 1);
        if (table[at]) {
            d.twice = display_name(d.slot(n.slot));
            return;
        }
        table[at] = &n;
    }
}

// The names of a directory, made from its slots at the first look.
std::unordered_map<name_key_bytes, std::uint32_t, name_key_hash>& names_of(directory& d)
{
    if (!d.names_made) {
        d.names_made = true;
        d.names.reserve(d.end);
        for (std::uint32_t s = 0; s < d.end; ++s)
            if (named_entry(d.slot(s)))
                d.names.emplace(name_key(d.slot(s)), s);
    }
    return d.names;
}

// Reads the clusters of a chain into `into`, consecutive ones at once.
bool read_clusters(volume& v, const std::vector<std::uint32_t>& chain, std::uint8_t* into)
{
    std::size_t bytes = v.g.cluster_bytes;
    for (std::size_t i = 0; i < chain.size();) {
        std::size_t j = i + 1;
        while (j < chain.size() && chain[j] == chain[j - 1] + 1)
            ++j;
        if (!v.device.read(v.g.cluster_at(chain[i]), into + i * bytes, (j - i) * bytes))
            return false;
        i = j;
    }
    return true;
}

// Keeps a directory for the next look; past the bound, those in no use now
// go first. A directory in use stays, so there is never a second copy.
void keep_directory(volume& v, const dir_ptr& d)
{
    for (auto it = v.directories.begin(); v.directory_bytes + d->bytes.size() > directory_cache_bytes &&
                                          it != v.directories.end();) {
        if (it->second.use_count() == 1) {
            v.directory_bytes -= it->second->bytes.size();
            it = v.directories.erase(it);
        } else {
            ++it;
        }
    }
    v.directories[d->key] = d;
    v.directory_bytes += d->bytes.size();
}

void forget_directory(volume& v, std::uint32_t key)
{
    auto it = v.directories.find(key);
    if (it == v.directories.end())
        return;
    v.directory_bytes -= it->second->bytes.size();
    v.directories.erase(it);
}

// The directory whose first cluster is key (0: the fixed root), read when
// it is not kept.
fat_error get_directory(volume& v, std::uint32_t key, dir_ptr& out)
{
    if (v.root && key == v.root->key) {
        out = v.root;
        return none;
    }
    if (auto it = v.directories.find(key); it != v.directories.end()) {
        out = it->second;
        return none;
    }
    auto d = std::make_shared<directory>();
    d->key = key;
    bool read = false;
    if (key == 0) {
        d->bytes.resize(std::size_t{v.g.root_slots} * slot_bytes);
        read = v.device.read(v.g.root_at, d->bytes.data(), d->bytes.size());
    } else {
        d->clusters = chain_of(v, key);
        d->bytes.resize(d->clusters.size() * v.g.cluster_bytes);
        read = read_clusters(v, d->clusters, d->bytes.data());
    }
    if (!read)
        return read_error;
    index_directory(*d);
    if (v.root)
        keep_directory(v, d);
    out = d;
    return none;
}

std::uint64_t slot_at(const volume& v, const directory& d, std::uint32_t s)
{
    std::uint64_t offset = std::uint64_t{s} * slot_bytes;
    if (!d.key)
        return v.g.root_at + offset;
    return v.g.cluster_at(d.clusters[offset / v.g.cluster_bytes]) + offset % v.g.cluster_bytes;
}

// A slot in a cluster that was free at the last commit needs its old bytes
// kept no more than the cluster's zeros did (see keep_old); the fixed root's
// always does.
fat_error write_slot(volume& v, directory& d, std::uint32_t s)
{
    bool keep = !d.key || keep_old(v, d.clusters[std::uint64_t{s} * slot_bytes / v.g.cluster_bytes]);
    return v.device.write(slot_at(v, d, s), d.slot(s), slot_bytes, keep) ? none : write_error;
}

// A full subdirectory grows by a zeroed cluster; the fixed root cannot.
fat_error grow_directory(volume& v, directory& d)
{
    if (!d.key || d.slots() + v.g.cluster_bytes / slot_bytes > max_directory_slots)
        return no_room;
    std::vector<stretch> got;
    if (fat_error e = take_clusters(v, 1, d.clusters.back(), got); e != none)
        return e;
    std::vector<std::uint8_t> zeros(v.g.cluster_bytes, 0);
    if (!v.device.write(v.g.cluster_at(got[0].first), zeros.data(), zeros.size(), keep_old(v, got[0].first)))
        return write_error;
    d.clusters.push_back(got[0].first);
    d.bytes.resize(d.bytes.size() + v.g.cluster_bytes, 0);
    if (d.key != v.g.root_key())
        v.directory_bytes += v.g.cluster_bytes;
    return none;
}

// The first free slot of d, as DOS takes it: a deleted one, else the first
// one never used.
fat_error take_slot(volume& v, directory& d, std::uint32_t& s)
{
    if (!d.deleted.empty()) {
        s = *d.deleted.begin();
        d.deleted.erase(d.deleted.begin());
        return none;
    }
    if (d.end == d.slots())
        if (fat_error e = grow_directory(v, d); e != none)
            return e;
    s = d.end++;
    // What follows the last entry must read as never used, whatever it held.
    if (d.end < d.slots() && d.slot(d.end)[0] != 0) {
        std::memset(d.slot(d.end), 0, slot_bytes);
        return write_slot(v, d, d.end);
    }
    return none;
}

// A slot taken and not filled after all.
void give_back_slot(directory& d, std::uint32_t s)
{
    if (d.slot(s)[0] == deleted_mark)
        d.deleted.insert(s);
    else
        d.end = s;
}

// Fills a taken slot with a short entry.
fat_error put_entry(volume& v, directory& d, std::uint32_t s, const entry_bytes& e)
{
    std::copy(e.begin(), e.end(), d.slot(s));
    names_of(d)[name_key(e.data())] = s;
    return write_slot(v, d, s);
}

// Marks long-name entries deleted.
fat_error drop_slots(volume& v, directory& d, const std::vector<std::uint32_t>& slots)
{
    for (std::uint32_t s : slots) {
        d.slot(s)[0] = deleted_mark;
        d.deleted.insert(s);
        if (fat_error e = write_slot(v, d, s); e != none)
            return e;
    }
    return none;
}

// Marks the short entry at s and its long-name entries deleted.
fat_error drop_entry(volume& v, directory& d, std::uint32_t s)
{
    names_of(d).erase(name_key(d.slot(s)));
    std::vector<std::uint32_t> slots = long_name_slots(d, s);
    slots.push_back(s);
    return drop_slots(v, d, slots);
}

// ================================================================ paths

// Where a path's last part is: its directory and the slot of its entry
// (no_slot when it is not there).
struct place {
    dir_ptr dir;
    std::uint32_t slot = no_slot;

    bool found() const { return slot != no_slot; }
    std::uint8_t* entry() const { return dir->slot(slot); }
};

std::uint32_t find_slot(directory& d, const std::string& name)
{
    short_name n;
    if (!to_short_name(name, n))
        return no_slot;
    auto& names = names_of(d);
    auto it = names.find(name_key(n.data()));
    return it == names.end() ? no_slot : it->second;
}

// The directory that a directory entry stands for.
fat_error enter(volume& v, const std::uint8_t* entry, dir_ptr& out)
{
    std::uint32_t key = first_cluster(v, entry);
    return get_directory(v, key, out);
}

// The place of path's last part; path_not_found when a directory on the
// way is not there.
fat_error locate(volume& v, const fat_path& path, place& out)
{
    dir_ptr d = v.root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        std::uint32_t s = find_slot(*d, path[i]);
        if (s == no_slot || !directory_entry(d->slot(s)))
            return path_not_found;
        if (fat_error e = enter(v, d->slot(s), d); e != none)
            return e;
    }
    out.dir = d;
    out.slot = path.empty() ? no_slot : find_slot(*d, path.back());
    return none;
}

// The place of an entry that must be there (the root has none).
fat_error find_existing(volume& v, const fat_path& path, place& out)
{
    if (path.empty())
        return not_found;
    if (fat_error e = locate(v, path, out); e != none)
        return e;
    return out.found() ? none : not_found;
}

// The place and the short name of a new entry (the name must be free).
fat_error place_for_new(volume& v, const fat_path& path, place& out, short_name& name)
{
    if (path.empty())
        return exists;
    if (fat_error e = locate(v, path, out); e != none)
        return e;
    if (out.found())
        return exists;
    return to_short_name(path.back(), name) ? none : not_found;
}

fat_error open_directory(volume& v, const fat_path& path, dir_ptr& out)
{
    if (path.empty()) {
        out = v.root;
        return none;
    }
    place p;
    if (fat_error e = find_existing(v, path, p); e != none)
        return e;
    if (!directory_entry(p.entry()))
        return not_a_file;
    return enter(v, p.entry(), out);
}

// The cluster a new directory's ".." names: 0 for the root, also on FAT32,
// as DOS writes it.
std::uint32_t parent_cluster(const volume& v, const directory& parent)
{
    return parent.key == v.g.root_key() ? 0 : parent.key;
}

// A new directory's cluster: zeroed, with its "." and ".." entries.
fat_error make_directory_cluster(volume& v, const directory& parent, std::uint16_t time, std::uint16_t date,
                                 std::uint32_t& c)
{
    std::vector<stretch> got;
    if (fat_error e = take_clusters(v, 1, 0, got); e != none)
        return e;
    c = got[0].first;
    auto d = std::make_shared<directory>();
    d->key = c;
    d->clusters = {c};
    d->bytes.assign(v.g.cluster_bytes, 0);
    short_name dot;
    dot.fill(' ');
    dot[0] = '.';
    entry_bytes self = make_entry(v, dot, fat_attr::directory, c, 0, time, date);
    dot[1] = '.';
    entry_bytes up = make_entry(v, dot, fat_attr::directory, parent_cluster(v, parent), 0, time, date);
    std::copy(self.begin(), self.end(), d->slot(0));
    std::copy(up.begin(), up.end(), d->slot(1));
    d->end = 2;
    if (!v.device.write(v.g.cluster_at(c), d->bytes.data(), d->bytes.size(), keep_old(v, c))) {
        free_chain(v, c);
        return write_error;
    }
    keep_directory(v, d);
    return none;
}

// A directory and the path of a place to move it to that lies inside it.
bool inside(const fat_path& dir, const fat_path& to)
{
    if (to.size() <= dir.size())
        return false;
    for (std::size_t i = 0; i < dir.size(); ++i)
        if (!same_name(dir[i], to[i]))
            return false;
    return true;
}

// The entry of `to` takes from's chain, size and time, keeping its slot, its
// long name and its attributes; its own chain is freed, from's slot too.
fat_error replace_entry(volume& v, const place& from, const place& to)
{
    if (directory_entry(to.entry()))
        return not_a_file;
    if (directory_entry(from.entry()))
        return exists;
    std::uint8_t* e = to.entry();
    std::uint32_t old = first_cluster(v, e);
    std::copy(from.entry() + 22, from.entry() + slot_bytes, e + 22);
    if (v.g.bits == 32)
        std::copy(from.entry() + 20, from.entry() + 22, e + 20);
    e[11] |= fat_attr::archive;
    fat_error err = write_slot(v, *to.dir, to.slot);
    if (err == none)
        err = drop_entry(v, *from.dir, from.slot);
    free_chain(v, old);
    return err;
}

// A new name in the same directory, in the same slot, as DOS renames; the
// long name goes, its checksum no longer fitting.
fat_error rename_in_place(volume& v, const place& p, const short_name& name)
{
    directory& d = *p.dir;
    if (fat_error e = drop_slots(v, d, long_name_slots(d, p.slot)); e != none)
        return e;
    names_of(d).erase(name_key(p.entry()));
    std::copy(name.begin(), name.end(), p.entry());
    names_of(d)[name_key(p.entry())] = p.slot;
    return write_slot(v, d, p.slot);
}

// The entry moved to another directory; a moved directory's ".." follows.
fat_error move_entry(volume& v, const place& from, directory& to, const short_name& name)
{
    std::uint32_t s;
    if (fat_error e = take_slot(v, to, s); e != none)
        return e;
    entry_bytes moved;
    std::copy(from.entry(), from.entry() + slot_bytes, moved.begin());
    std::copy(name.begin(), name.end(), moved.begin());
    if (fat_error e = put_entry(v, to, s, moved); e != none)
        return e;
    if (directory_entry(moved.data())) {
        dir_ptr child;
        if (fat_error e = enter(v, moved.data(), child); e != none)
            return e;
        set_first_cluster(v, child->slot(1), parent_cluster(v, to));
        if (fat_error e = write_slot(v, *child, 1); e != none)
            return e;
    }
    return drop_entry(v, *from.dir, from.slot);
}

// ================================================================ files

std::unique_ptr<fat_file::impl> new_file(volume& v)
{
    auto f = std::make_unique<fat_file::impl>();
    f->v = &v;
    return f;
}

// The stream of the file whose entry is at p, its chain followed once.
std::unique_ptr<fat_file> open_entry(volume& v, const place& p)
{
    std::unique_ptr<fat_file::impl> f = new_file(v);
    f->dir_key = p.dir->key;
    f->slot = p.slot;
    f->first = first_cluster(v, p.entry());
    f->size = get32(p.entry() + 28);
    for (std::uint32_t c : chain_of(v, f->first))
        add_to_chain(f->chain, c);
    return std::make_unique<fat_file>(std::move(f));
}

// A run of the file's bytes that lies in consecutive clusters: where it is
// on the device, how long (at most `limit`), and whether its old bytes are
// kept when it is written (one answer for the whole run when asked).
struct span {
    std::uint64_t device_at = 0;
    std::uint64_t bytes = 0;
    bool keep_old = true;
};

span span_at(const fat_file::impl& f, std::uint64_t at, std::uint64_t limit, bool by_keep_old)
{
    const volume& v = *f.v;
    std::uint64_t cluster = v.g.cluster_bytes, offset = at % cluster;
    auto index = static_cast<std::uint32_t>(at / cluster);
    auto it = std::upper_bound(f.chain.begin(), f.chain.end(), index,
                               [](std::uint32_t i, const stretch& s) { return i < s.index; }) - 1;
    std::uint32_t c = it->first + (index - it->index);
    auto most = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(it->count - (index - it->index), (offset + limit + cluster - 1) / cluster));
    bool keep = keep_old(v, c);
    std::uint32_t n = by_keep_old ? 1 : most;
    while (n < most && keep_old(v, c + n) == keep)
        ++n;
    return {v.g.cluster_at(c) + offset, std::min(limit, n * cluster - offset), keep};
}

bool read_bytes(const fat_file::impl& f, std::uint64_t at, std::uint8_t* into, std::uint64_t n)
{
    for (std::uint64_t done = 0; done < n;) {
        span s = span_at(f, at + done, n - done, false);
        if (!f.v->device.read(s.device_at, into + done, s.bytes))
            return false;
        done += s.bytes;
    }
    return true;
}

// One device write of bytes, or of zeros when `from` is null.
bool write_run(volume& v, std::uint64_t at, const std::uint8_t* from, std::uint64_t n, bool keep)
{
    if (from)
        return v.device.write(at, from, n, keep);
    static const std::vector<std::uint8_t> zeros(1 << 16, 0);
    for (std::uint64_t done = 0; done < n;) {
        std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, zeros.size()));
        if (!v.device.write(at + done, zeros.data(), k, keep))
            return false;
        done += k;
    }
    return true;
}

bool write_bytes(fat_file::impl& f, std::uint64_t at, const std::uint8_t* from, std::uint64_t n)
{
    for (std::uint64_t done = 0; done < n;) {
        span s = span_at(f, at + done, n - done, true);
        if (!write_run(*f.v, s.device_at, from ? from + done : nullptr, s.bytes, s.keep_old))
            return false;
        done += s.bytes;
    }
    return true;
}

// The cluster at a place of the file's chain.
std::uint32_t chain_cluster(const fat_file::impl& f, std::uint32_t index)
{
    auto it = std::upper_bound(f.chain.begin(), f.chain.end(), index,
                               [](std::uint32_t i, const stretch& s) { return i < s.index; }) - 1;
    return it->first + (index - it->index);
}

fat_error grow_chain(fat_file::impl& f, std::uint32_t clusters)
{
    std::uint32_t have = chain_length(f.chain);
    if (clusters <= have)
        return none;
    std::uint32_t last = have ? chain_cluster(f, have - 1) : 0;
    if (fat_error e = take_clusters(*f.v, clusters - have, last, f.chain); e != none)
        return e;
    f.first = f.chain.front().first;
    f.changed = true;
    return none;
}

// Frees the file's clusters after the first `keep`.
void cut_chain(fat_file::impl& f, std::uint32_t keep)
{
    volume& v = *f.v;
    if (keep >= chain_length(f.chain))
        return;
    if (keep == 0) {
        free_chain(v, f.first);
        f.first = 0;
        f.chain.clear();
    } else {
        std::uint32_t last = chain_cluster(f, keep - 1);
        std::uint32_t rest = fat_get(v, last);
        fat_set(v, last, v.g.end_mark());
        free_chain(v, rest);
        while (f.chain.back().index >= keep)
            f.chain.pop_back();
        f.chain.back().count = keep - f.chain.back().index;
    }
    f.changed = true;
}

// The zeros that follow a write ending the file inside a cluster that was
// free at the last commit, up to the end of that cluster; 0 for any other.
std::uint64_t zeros_after(const fat_file::impl& f, std::uint64_t end)
{
    std::uint64_t cluster = f.v->g.cluster_bytes;
    if (end < f.size || end % cluster == 0)
        return 0;
    return keep_old(*f.v, chain_cluster(f, static_cast<std::uint32_t>(end / cluster))) ? 0 : cluster - end % cluster;
}

// Writes the file's bytes; one that ends the file in a cluster free at the
// last commit goes on with zeros to the end of that cluster. The sectors are
// then whole and need no old bytes (neither read from the image nor put into
// the journal), and the clusters of files written one after the other reach
// the image in one write at the commit. The last bytes and the zeros after
// them go in one write, so that the sector they share is whole too.
bool write_ending_file(fat_file::impl& f, std::uint64_t at, const std::uint8_t* from, std::uint64_t n)
{
    std::uint64_t zeros = zeros_after(f, at + n);
    if (zeros == 0)
        return write_bytes(f, at, from, n);
    std::uint64_t tail = std::max(at, (at + n) / f.v->g.sector_bytes * f.v->g.sector_bytes);
    if (!write_bytes(f, at, from, tail - at))
        return false;
    std::vector<std::uint8_t>& rest = f.v->last_bytes;
    rest.assign(at + n - tail + zeros, 0);
    if (from)
        std::copy(from + (tail - at), from + n, rest.begin());
    return write_bytes(f, tail, rest.data(), rest.size());
}

// Writes n bytes at `at` (zeros when `from` is null), the gap from the end
// of the file filled with zeros; the clusters it needs are all taken first,
// and given back when a write fails.
fat_error store(fat_file::impl& f, std::uint64_t at, const std::uint8_t* from, std::uint64_t n)
{
    if (at > max_file_bytes || n > max_file_bytes - at)
        return no_room;
    std::uint32_t had = chain_length(f.chain);
    if (fat_error e = grow_chain(f, clusters_for(f.v->g, at + n)); e != none)
        return e;
    if ((at > f.size && !write_bytes(f, f.size, nullptr, at - f.size)) || !write_ending_file(f, at, from, n)) {
        cut_chain(f, had);
        return write_error;
    }
    f.size = std::max(f.size, at + n);
    f.changed = f.written = true;
    return none;
}

// The entry takes the file's first cluster, size and (when given) time.
fat_error write_file_entry(fat_file::impl& f)
{
    dir_ptr d;
    if (fat_error e = get_directory(*f.v, f.dir_key, d); e != none)
        return e;
    std::uint8_t* e = d->slot(f.slot);
    set_first_cluster(*f.v, e, f.first);
    put32(e + 28, static_cast<std::uint32_t>(f.size));
    if (f.stamped) {
        put16(e + 22, f.time);
        put16(e + 24, f.date);
    }
    if (f.written)
        e[11] |= fat_attr::archive;
    return write_slot(*f.v, *d, f.slot);
}

// The entry a file written whole goes to: the one at p, with its slot, long
// name and attributes, else a new one in the first free slot.
fat_error entry_to_fill(volume& v, const place& p, const std::string& name, std::uint32_t& s, entry_bytes& entry)
{
    if (p.found()) {
        if (directory_entry(p.entry()))
            return not_a_file;
        std::copy(p.entry(), p.entry() + slot_bytes, entry.begin());
        s = p.slot;
        return none;
    }
    short_name n;
    if (!to_short_name(name, n))
        return not_found;
    entry = make_entry(v, n, 0, 0, 0, 0, 0);
    return take_slot(v, *p.dir, s);
}

// ================================================================ checks at mount

// What the check of the whole volume keeps: which chain each cluster is in,
// and each chain's DOS path.
// A directory met on the walk.
struct dir_node {
    std::uint32_t key;
    std::string path;  // "\PRD"; "" for the root
    std::size_t parent;
};

// The entry that names a chain: its directory's place in the walk and its
// name's bytes (no directory for the FAT32 root's own chain). Its words are
// made only for a refusal: a volume of thousands of files has as many.
struct chain_owner {
    std::size_t node = SIZE_MAX;
    std::array<std::uint8_t, 11> name{};
};

struct checker {
    volume& v;
    std::string& why;
    // Per cluster: in a chain checked already. Which one is looked for only
    // when two meet: a bit each, where a chain's number each would be 4 bytes
    // a cluster (2 MB more for a FAT32 volume of 2 GB).
    std::vector<bool> taken;
    std::vector<dir_node> nodes;        // the directories met, the root first
    std::vector<chain_owner> chains;    // each chain's entry, in the order checked
    std::vector<std::uint32_t> firsts;  // and its first cluster
};

std::string words_of(const checker& k, const chain_owner& c)
{
    if (c.node == SIZE_MAX)
        return "the root directory";
    return k.nodes[c.node].path + "\\" + display_name(c.name.data());
}

std::string dir_words(const std::string& path)
{
    return path.empty() ? "the root directory" : path;
}

// Chain j, checked whole already or followed for `steps` clusters, holds c.
bool chain_holds(const checker& k, std::size_t j, std::uint32_t c, std::uint32_t steps)
{
    for (std::uint32_t x = k.firsts[j], n = 0; k.v.g.in_range(x) && n < steps; x = fat_get(k.v, x), ++n)
        if (x == c)
            return true;
    return false;
}

// Why a chain met a cluster taken already: it loops back into itself, or
// an earlier chain holds that cluster.
bool refuse_taken(checker& k, std::uint32_t c, std::uint32_t count)
{
    std::size_t self = k.chains.size() - 1;
    std::string who = words_of(k, k.chains[self]);
    if (chain_holds(k, self, c, count))
        return refuse(k.why, who + "'s clusters loop");
    for (std::size_t j = 0; j < self; ++j)
        if (chain_holds(k, j, c, k.v.g.clusters))
            return refuse(k.why, words_of(k, k.chains[j]) + " and " + who + " share cluster " + num(c));
    return refuse(k.why, who + " shares cluster " + num(c));
}

// Follows one chain, marking its clusters; false with why at its first fault.
bool check_chain(checker& k, const chain_owner& owner, std::uint32_t first, std::uint32_t& count)
{
    const geometry& g = k.v.g;
    k.chains.push_back(owner);
    k.firsts.push_back(first);
    count = 0;
    if (!first)
        return true;
    if (!g.in_range(first))
        return refuse(k.why, words_of(k, owner) + " starts at cluster " + num(first) + ", beyond the disk");
    for (std::uint32_t c = first;;) {
        if (k.taken[c])
            return refuse_taken(k, c, count);
        k.taken[c] = true;
        ++count;
        std::uint32_t next = fat_get(k.v, c);
        if (next == 0 || next == g.bad_mark())
            return refuse(k.why, words_of(k, owner) + "'s chain holds cluster " + num(c) + ", which the FAT marks " +
                                     (next ? "bad" : "free"));
        if (g.ends_chain(next))
            return true;
        if (!g.in_range(next))
            return refuse(k.why, words_of(k, owner) + "'s chain goes on to cluster " + num(next) + ", beyond the disk");
        c = next;
    }
}

bool check_file_size(checker& k, const chain_owner& owner, std::uint64_t size, std::uint32_t count)
{
    std::uint64_t chain_bytes = std::uint64_t{count} * k.v.g.cluster_bytes;
    if (size > chain_bytes)
        return refuse(k.why, words_of(k, owner) + "'s size (" + num(size) + " bytes) is beyond its chain (" +
                                 num(chain_bytes) + " bytes)");
    if (count > clusters_for(k.v.g, size))
        return refuse(k.why, words_of(k, owner) + "'s chain (" + clusters_words(count) + ") is longer than its size (" +
                                 num(size) + " bytes) needs");
    return true;
}

// A subdirectory's first two entries: "." for itself, ".." for its parent
// (0 for the root; the root's own cluster is taken too on FAT32).
bool check_dots(checker& k, std::size_t i, directory& d)
{
    const std::vector<dir_node>& nodes = k.nodes;
    bool under_root = nodes[i].parent == 0;
    auto is = [&](std::uint32_t s, const char* name, std::uint32_t cluster) {
        const std::uint8_t* e = d.slot(s);
        std::uint32_t c = first_cluster(k.v, e);
        return std::memcmp(e, name, 11) == 0 && directory_entry(e) &&
               (c == cluster || (under_root && c == k.v.g.root_key()));
    };
    if (d.end >= 2 && is(0, ".          ", d.key) && is(1, "..         ", under_root ? 0 : nodes[nodes[i].parent].key))
        return true;
    return refuse(k.why, nodes[i].path + "'s \".\" and \"..\" entries are wrong");
}

// A short name's bytes as DOS could hold them (0x05 first stands for 0xE5).
bool name_fits(const std::uint8_t* e)
{
    if (e[0] == ' ')
        return false;
    // Every byte looked at, without a branch for each: every entry of every
    // directory comes here at mount.
    bool refused = e[0] != 0x05 && entry_cannot_hold(e[0]);
    for (int i = 1; i < 11; ++i)
        refused |= entry_cannot_hold(e[i]);
    return !refused;
}

std::string shown_name(const std::uint8_t* e)
{
    std::string name = display_name(e);
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return name;
}

// A long name that is another entry's short name in the same directory.
bool check_long_name(checker& k, directory& d, std::uint32_t s, const std::string& dir_path)
{
    std::vector<std::uint32_t> parts = long_name_slots(d, s);
    std::string name;
    short_name n;
    if (parts.empty() || !ascii_long_name(d, parts, name) || !to_short_name(name, n))
        return true;
    auto& names = names_of(d);
    auto it = names.find(name_key(n.data()));
    if (it == names.end() || it->second == s)
        return true;
    return refuse(k.why, dir_path + "\\" + display_name(d.slot(s)) + "'s long name \"" + name +
                             "\" is also the name of " + dir_path + "\\" + display_name(d.slot(it->second)));
}

// One entry's chain; a subdirectory is queued for the walk.
bool check_entry(checker& k, std::size_t i, const std::uint8_t* e)
{
    chain_owner owner{i, {}};
    std::copy(e, e + 11, owner.name.begin());
    std::uint32_t first = first_cluster(k.v, e), count = 0;
    if (!directory_entry(e))
        return check_chain(k, owner, first, count) && check_file_size(k, owner, get32(e + 28), count);
    if (!first)
        return refuse(k.why, words_of(k, owner) + " is a directory without clusters");
    for (std::size_t a = i;; a = k.nodes[a].parent) {
        if (k.nodes[a].key == first)
            return refuse(k.why, words_of(k, owner) + " leads back to " + dir_words(k.nodes[a].path) +
                                     ": the directories loop");
        if (a == 0)
            break;
    }
    if (!check_chain(k, owner, first, count))
        return false;
    k.nodes.push_back({first, words_of(k, owner), i});
    return true;
}

// The entries of the walk's directory i: names, long names, chains.
bool check_directory(checker& k, std::size_t i)
{
    dir_ptr d;
    if (get_directory(k.v, k.nodes[i].key, d) != none)
        return refuse(k.why, dir_words(k.nodes[i].path) + " could not be read");
    const std::string path = k.nodes[i].path;
    if (i && !check_dots(k, i, *d))
        return false;
    if (!d->twice.empty())
        return refuse(k.why, dir_words(path) + " holds two entries named " + d->twice);
    for (std::uint32_t s = i ? 2 : 0; s < d->end; ++s) {
        const std::uint8_t* e = d->slot(s);
        if (slot_free(e) || long_name_part(e) || label_entry(e))
            continue;
        if (!name_fits(e))
            return refuse(k.why, dir_words(path) + " holds an entry named \"" + shown_name(e) +
                                     "\", a name DOS cannot hold");
        if (!check_long_name(k, *d, s, path) || !check_entry(k, i, e))
            return false;
    }
    return true;
}

// Walks the whole tree once, checking every directory and chain.
bool check_volume(volume& v, std::string& why)
{
    checker k{v, why, std::vector<bool>(std::size_t{v.g.clusters} + 2, false), {{v.g.root_key(), "", 0}}, {}, {}};
    std::uint32_t count = 0;
    if (v.g.bits == 32 && !check_chain(k, chain_owner{}, v.g.root_cluster, count))
        return false;
    dir_ptr root;
    if (get_directory(v, v.g.root_key(), root) != none)
        return refuse(why, "the root directory could not be read");
    v.root = root;
    for (std::size_t i = 0; i < k.nodes.size(); ++i)
        if (!check_directory(k, i))
            return false;
    return true;
}

// ================================================================ mounting

bool read_boot_sector(volume& v, std::string& why)
{
    std::uint8_t b[512];
    if (v.device.size() < sizeof b || !v.device.read(0, b, sizeof b))
        return refuse(why, "the boot sector could not be read");
    bpb_fields p = read_bpb(b);
    std::string fault = bpb_fault(p);
    if (!fault.empty())
        return refuse(why, fault);
    if (!lay_out(p, b, v.device.size(), v.g, why))
        return false;
    v.boot_label = boot_sector_label(b, v.g.bits);
    return true;
}

// The free clusters from c up to (not with) end, each looked at.
std::uint32_t count_free_in(const volume& v, std::uint32_t c, std::uint32_t end)
{
    const std::uint8_t* f = v.fat.get();
    std::uint32_t n = 0;
    // One loop for each kind of FAT, so that each is a plain count.
    if (v.g.bits == 32)
        for (; c < end; ++c)
            n += (get32(f + 4 * std::size_t{c}) & 0x0FFFFFFF) == 0;
    else if (v.g.bits == 16)
        for (; c < end; ++c)
            n += get16(f + 2 * std::size_t{c}) == 0;
    else
        for (; c < end; ++c)
            n += fat_get(v, c) == 0;
    return n;
}

// The free clusters, counted once at mount: half a million entries on a
// FAT32 volume of 2 GB. The entries that the read left untouched as zeros
// (the holes of a sparse image) are free and counted without a look: their
// pages of memory are never made.
std::uint32_t count_free(const volume& v, const byte_runs& untouched)
{
    std::uint32_t n = 0, c = 2, end = v.g.last_cluster() + 1;
    std::size_t entry = v.g.bits / 8;
    for (const auto& [from, to] : v.g.bits == 12 ? byte_runs{} : untouched) {
        auto first = static_cast<std::uint32_t>(std::min<std::size_t>((from + entry - 1) / entry, end));
        auto past = static_cast<std::uint32_t>(std::min<std::size_t>(to / entry, end));
        if (past <= std::max(first, c))
            continue;
        first = std::max(first, c);
        n += count_free_in(v, c, first) + (past - first);
        c = past;
    }
    return n + count_free_in(v, c, end);
}

// The first copy of the FAT into memory (as far as it numbers clusters),
// every copy's first entry checked, the free clusters counted.
bool read_fat(volume& v, std::string& why)
{
    v.fat.reset(static_cast<std::uint8_t*>(std::calloc(v.g.fat_used, 1)));
    if (!v.fat)
        throw std::bad_alloc();
    byte_runs untouched;
    if (!v.device.read_over_zeros(v.g.fat_at, v.fat.get(), v.g.fat_used, untouched))
        return refuse(why, "the FAT could not be read");
    for (std::uint32_t copy = 0; copy < v.g.fats; ++copy) {
        std::uint8_t media = v.fat[0];
        if (copy && !v.device.read(v.g.fat_at + copy * v.g.fat_bytes, &media, 1))
            return refuse(why, "the FAT could not be read");
        if (media != v.g.media)
            return refuse(why, "copy " + num(copy + 1) + " of the FAT does not begin with the media byte");
    }
    v.fat_dirty.assign(v.g.fat_used / v.g.sector_bytes, false);
    static_assert(static_cast<int>(since_commit::untouched) == 0, "calloc's zeros are untouched");
    v.since.reset(static_cast<since_commit*>(std::calloc(std::size_t{v.g.clusters} + 2, sizeof(since_commit))));
    if (!v.since)
        throw std::bad_alloc();
    v.free_count = count_free(v, untouched);
    return true;
}

// FAT32's FSInfo sector: its next-free hint taken; one with wrong
// signatures is left alone.
bool read_fsinfo(volume& v, std::string& why)
{
    if (!v.g.fsinfo_at)
        return true;
    std::uint8_t b[512];
    if (!v.device.read(v.g.fsinfo_at, b, sizeof b))
        return refuse(why, "the FSInfo sector could not be read");
    if (get32(b) != 0x41615252 || get32(b + 484) != 0x61417272 || get32(b + 508) != 0xAA550000) {
        v.g.fsinfo_at = 0;
        return true;
    }
    v.fsinfo_free = get32(b + 488);
    v.fsinfo_next = get32(b + 492);
    if (v.g.in_range(v.fsinfo_next))
        v.next_free = v.fsinfo_next;
    return true;
}

}  // namespace

// ================================================================ the volume

fat_volume::fat_volume(std::unique_ptr<impl> d) : d(std::move(d)) {}

fat_volume::~fat_volume() = default;

std::unique_ptr<fat_volume> fat_volume::mount(block_device& device, std::string& why)
{
    auto v = std::make_unique<impl>(device);
    if (!read_boot_sector(*v, why) || !read_fat(*v, why) || !read_fsinfo(*v, why) || !check_volume(*v, why))
        return nullptr;
    return std::unique_ptr<fat_volume>(new fat_volume(std::move(v)));
}

int fat_volume::fat_bits() const
{
    return d->g.bits;
}

std::uint32_t fat_volume::cluster_bytes() const
{
    return d->g.cluster_bytes;
}

std::uint32_t fat_volume::free_clusters() const
{
    return d->free_count;
}

std::uint64_t fat_volume::free_bytes() const
{
    return std::uint64_t{d->free_count} * d->g.cluster_bytes;
}

std::uint32_t fat_volume::root_slots_free() const
{
    const directory& r = *d->root;
    if (d->g.bits == 32)
        return UINT32_MAX;
    return static_cast<std::uint32_t>(r.deleted.size()) + r.slots() - r.end;
}

std::optional<std::string> fat_volume::label() const
{
    directory& r = *d->root;
    if (r.label != no_slot) {
        std::string name(reinterpret_cast<const char*>(r.slot(r.label)), 11);
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty() && name[0] == '\x05')
            name[0] = static_cast<char>(deleted_mark);
        return name;
    }
    if (!d->boot_label.empty())
        return d->boot_label;
    return std::nullopt;
}

fat_error fat_volume::list(const fat_path& dir, std::vector<fat_entry>& out)
{
    out.clear();
    dir_ptr p;
    if (fat_error e = open_directory(*d, dir, p); e != none)
        return e;
    for (std::uint32_t s = 0; s < p->end; ++s) {
        const std::uint8_t* e = p->slot(s);
        if (!slot_free(e) && !long_name_part(e) && !label_entry(e) && !dot_entry(e))
            out.push_back(entry_of(*d, *p, s));
    }
    return none;
}

fat_error fat_volume::find(const fat_path& path, fat_entry& out)
{
    if (path.empty()) {
        out = fat_entry{};
        out.attributes = fat_attr::directory;
        out.first_cluster = d->g.root_key();
        return none;
    }
    place p;
    if (fat_error e = find_existing(*d, path, p); e != none)
        return e;
    out = entry_of(*d, *p.dir, p.slot);
    return none;
}

fat_error fat_volume::make_directory(const fat_path& path, std::uint16_t time, std::uint16_t date)
{
    volume& v = *d;
    place p;
    short_name name;
    std::uint32_t s = 0, c = 0;
    if (fat_error e = place_for_new(v, path, p, name); e != none)
        return e;
    if (fat_error e = take_slot(v, *p.dir, s); e != none)
        return e;
    if (fat_error e = make_directory_cluster(v, *p.dir, time, date, c); e != none) {
        give_back_slot(*p.dir, s);
        return e;
    }
    return put_entry(v, *p.dir, s, make_entry(v, name, fat_attr::directory, c, 0, time, date));
}

fat_error fat_volume::remove_directory(const fat_path& path)
{
    volume& v = *d;
    place p;
    dir_ptr child;
    if (fat_error e = find_existing(v, path, p); e != none)
        return e;
    if (!directory_entry(p.entry()))
        return not_a_file;
    if (fat_error e = enter(v, p.entry(), child); e != none)
        return e;
    if (!names_of(*child).empty())
        return not_empty;
    std::uint32_t c = child->key;
    child.reset();
    forget_directory(v, c);
    fat_error e = drop_entry(v, *p.dir, p.slot);
    free_chain(v, c);
    return e;
}

fat_error fat_volume::remove_file(const fat_path& path)
{
    volume& v = *d;
    place p;
    if (fat_error e = find_existing(v, path, p); e != none)
        return e;
    if (directory_entry(p.entry()))
        return not_a_file;
    std::uint32_t c = first_cluster(v, p.entry());
    fat_error e = drop_entry(v, *p.dir, p.slot);
    free_chain(v, c);
    return e;
}

fat_error fat_volume::rename(const fat_path& from, const fat_path& to)
{
    volume& v = *d;
    place a, b;
    short_name name;
    if (fat_error e = find_existing(v, from, a); e != none)
        return e;
    if (to.empty())
        return exists;
    if (fat_error e = locate(v, to, b); e != none)
        return e;
    if (b.found() && a.dir == b.dir && a.slot == b.slot)
        return none;
    if (b.found())
        return replace_entry(v, a, b);
    if (!to_short_name(to.back(), name))
        return not_found;
    if (directory_entry(a.entry()) && inside(from, to))
        return path_not_found;
    if (a.dir == b.dir)
        return rename_in_place(v, a, name);
    return move_entry(v, a, *b.dir, name);
}

fat_error fat_volume::set_attributes(const fat_path& path, std::uint8_t attributes)
{
    volume& v = *d;
    place p;
    if (fat_error e = find_existing(v, path, p); e != none)
        return e;
    std::uint8_t* e = p.entry();
    e[11] = static_cast<std::uint8_t>((e[11] & kept_attributes) | (attributes & settable_attributes));
    return write_slot(v, *p.dir, p.slot);
}

fat_error fat_volume::open(const fat_path& path, std::unique_ptr<fat_file>& out)
{
    place p;
    if (fat_error e = find_existing(*d, path, p); e != none)
        return e;
    if (directory_entry(p.entry()))
        return not_a_file;
    out = open_entry(*d, p);
    return none;
}

fat_error fat_volume::create(const fat_path& path, std::uint16_t time, std::uint16_t date,
                             std::unique_ptr<fat_file>& out)
{
    volume& v = *d;
    place p;
    short_name name;
    std::uint32_t s = 0;
    if (fat_error e = place_for_new(v, path, p, name); e != none)
        return e;
    if (fat_error e = take_slot(v, *p.dir, s); e != none)
        return e;
    if (fat_error e = put_entry(v, *p.dir, s, make_entry(v, name, fat_attr::archive, 0, 0, time, date)); e != none)
        return e;
    p.slot = s;
    out = open_entry(v, p);
    return none;
}

fat_error fat_volume::create_detached(std::unique_ptr<fat_file>& out)
{
    std::unique_ptr<fat_file::impl> f = new_file(*d);
    f->detached = true;
    out = std::make_unique<fat_file>(std::move(f));
    return none;
}

fat_error fat_volume::attach(std::unique_ptr<fat_file> file, const fat_path& path, std::uint16_t time,
                             std::uint16_t date)
{
    volume& v = *d;
    fat_file::impl& f = *file->d;
    place p;
    std::uint32_t s = 0;
    entry_bytes entry{};
    if (!f.detached || !f.open)
        return not_a_file;
    if (path.empty())
        return exists;
    if (fat_error e = locate(v, path, p); e != none)
        return e;
    if (fat_error e = entry_to_fill(v, p, path.back(), s, entry); e != none)
        return e;
    std::uint32_t old = first_cluster(v, entry.data());
    entry[11] |= fat_attr::archive;
    set_first_cluster(v, entry.data(), f.first);
    put32(entry.data() + 28, static_cast<std::uint32_t>(f.size));
    put16(entry.data() + 22, time);
    put16(entry.data() + 24, date);
    f.open = false;  // the chain is the entry's now
    fat_error e = put_entry(v, *p.dir, s, entry);
    free_chain(v, old);
    return e;
}

fat_error fat_volume::flush()
{
    impl& v = *d;
    if (!v.fat_changed)
        return none;
    if (fat_error e = write_fat(v); e != none)
        return e;
    if (fat_error e = write_fsinfo(v); e != none)
        return e;
    v.fat_changed = false;
    return none;
}

void fat_volume::transaction_committed()
{
    for (std::uint32_t c : d->touched)
        d->since[c] = since_commit::untouched;
    d->touched.clear();
}

// ================================================================ open files

fat_file::fat_file(std::unique_ptr<impl> d) : d(std::move(d)) {}

fat_file::~fat_file()
{
    close();
}

std::uint64_t fat_file::size() const
{
    return d->size;
}

fat_error fat_file::read(std::uint64_t at, void* into, std::size_t n, std::size_t& got)
{
    got = 0;
    if (!d->open || at >= d->size)
        return none;
    std::uint64_t k = std::min<std::uint64_t>(n, d->size - at);
    if (!read_bytes(*d, at, static_cast<std::uint8_t*>(into), k))
        return read_error;
    got = static_cast<std::size_t>(k);
    return none;
}

fat_error fat_file::write(std::uint64_t at, const void* from, std::size_t n)
{
    if (!d->open)
        return write_error;
    if (n == 0)
        return none;
    return store(*d, at, static_cast<const std::uint8_t*>(from), n);
}

fat_error fat_file::truncate(std::uint64_t size)
{
    if (!d->open)
        return write_error;
    if (size > d->size)
        return store(*d, d->size, nullptr, size - d->size);
    cut_chain(*d, clusters_for(d->v->g, size));
    d->size = size;
    d->changed = d->written = true;
    return none;
}

void fat_file::set_time(std::uint16_t time, std::uint16_t date)
{
    d->stamped = true;
    d->time = time;
    d->date = date;
}

fat_error fat_file::close()
{
    if (!d->open)
        return none;
    d->open = false;
    if (d->detached) {
        free_chain(*d->v, d->first);
        return none;
    }
    if (!d->changed && !d->stamped)
        return none;
    return write_file_entry(*d);
}

}  // namespace dos::internal
