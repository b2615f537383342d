// The FAT volume on real images: made by mkfs.fat and mtools, changed
// through the volume, then read back by mtools and checked by fsck.fat -n.
// Random sequences of changes are held against a plain model of the files;
// broken images are made by hand from good ones and must be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "fat_image.h"
#include "file_device.h"
#include "pc/media/fat_volume.h"
#include "test_pc.h"

using namespace dos::internal;
namespace fs = std::filesystem;

namespace {

// A DOS time holds the hour from bit 11, the minute from bit 5 and half the seconds below that.
// Noon is 0x6000; noon + 1 is two seconds later and noon + 5 ten seconds later.
constexpr std::uint16_t noon = 12 << 11;
// A DOS date holds the years since 1980 from bit 9, the month from bit 5 and the day below: 44, 1
// and 1 give 0x5821. Adding 1 gives the second of January.
constexpr std::uint16_t new_year = ((2024 - 1980) << 9) | (1 << 5) | 1;

// "D1/A.TXT" becomes the parts D1 and A.TXT. An empty path gives no parts, which is how the tests
// name the root directory.
fat_path split(const std::string& path)
{
    fat_path parts;
    std::size_t from = 0;
    while (from < path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos)
            slash = path.size();
        parts.push_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

// A path without a slash lies in the root, written as the empty string: "D1/SUB/A" gives "D1/SUB"
// and "A.TXT" gives "".
std::string parent_of(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The counterpart of parent_of(). Nothing is put before a name in the root, so paths built here
// match the model's keys, which have no leading slash.
std::string in_dir(const std::string& dir, const std::string& name)
{
    return dir.empty() ? name : dir + "/" + name;
}

// The cast to unsigned char is needed because tolower() is undefined for negative values, which a
// char above 0x7F can be.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A refused mount is recorded as a failure with its reason, but this function cannot end the
// calling test. Callers must check the pointer themselves before they use it.
std::unique_ptr<fat_volume> mount_or_fail(block_device& device)
{
    std::string why;
    std::unique_ptr<fat_volume> v = fat_volume::mount(device, why);
    EXPECT_TRUE(v) << "refused: " << why;
    return v;
}

// An error comes back as text in angle brackets in place of the contents, so it turns up as a
// difference when the caller compares. A read that gives fewer bytes than the file's size counts
// as failed too.
std::string read_all(fat_volume& v, const std::string& path)
{
    std::unique_ptr<fat_file> f;
    if (fat_error e = v.open(split(path), f); e != fat_error::none)
        return "<open: " + std::to_string(static_cast<int>(e)) + ">";
    std::string bytes(f->size(), '\0');
    std::size_t got = 0;
    if (f->read(0, bytes.data(), bytes.size(), got) != fat_error::none || got != bytes.size())
        return "<read failed>";
    return bytes;
}

// Suits new files only, since create() refuses a name that exists. The first error of create,
// write and close is returned.
fat_error write_whole(fat_volume& v, const std::string& path, const std::string& bytes)
{
    std::unique_ptr<fat_file> f;
    if (fat_error e = v.create(split(path), noon, new_year, f); e != fat_error::none)
        return e;
    if (fat_error e = f->write(0, bytes.data(), bytes.size()); e != fat_error::none)
        return e;
    return f->close();
}

// Every file and directory the volume itself lists, as files_on() gives them.
void volume_tree(fat_volume& v, const std::string& dir, std::map<std::string, std::string>& out)
{
    // Walks down from the given directory. Directories are entered with a trailing slash and no
    // contents, just as tree_on() and model::tree() do it, so the three maps can be compared
    // directly. The recursion ends only because list() leaves out "." and "..".
    std::vector<fat_entry> entries;
    ASSERT_EQ(v.list(split(dir), entries), fat_error::none) << dir;
    for (const fat_entry& e : entries) {
        std::string path = in_dir(dir, e.name);
        if (e.is_directory()) {
            out[path + "/"] = "";
            volume_tree(v, path, out);
        } else {
            out[path] = read_all(v, path);
        }
    }
}

// Everything on the image as mtools copies it out, in one run of mcopy.
std::map<std::string, std::string> tree_on(const fat_image& image)
{
    // The copy goes to a fixed folder beside the image. It is removed before as well as after,
    // since files left by an earlier call would otherwise look like files on the image.
    fs::path out = image.file.parent_path() / "copied-out";
    fs::remove_all(out);
    fs::create_directories(out);
    // The -s copies subdirectories too, and -n keeps mcopy from asking before it overwrites, which
    // would leave the run waiting for an answer.
    tool_output r = run_tool({"mcopy", "-s", "-n", "-i", image.medium(), "::/", out.string() + "/"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        std::string path = fs::relative(item.path(), out).string();
        if (item.is_directory())
            tree[path + "/"] = "";
        else
            tree[path] = read_host_file(item.path());
    }
    fs::remove_all(out);
    return tree;
}

// The free bytes mdir counts.
std::uint64_t mdir_free_bytes(const fat_image& image)
{
    tool_output r = run_tool({"mdir", "-i", image.medium(), "::/"});
    std::size_t at = r.out.find(" bytes free");
    EXPECT_NE(at, std::string::npos) << r.out;
    // The count stands at the start of its line with its digits in groups, such as "1 457 664
    // bytes free". So the whole line up to the words is taken and its digits are joined.
    std::size_t from = r.out.rfind('\n', at) + 1;
    std::string digits;
    for (char c : r.out.substr(from, at - from))
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
    return digits.empty() ? 0 : std::stoull(digits);
}

// The names mdir lists in a directory, in their order there; long names
// where there are some.
std::vector<std::string> mdir_names(const fat_image& image, const std::string& dir)
{
    // MTOOLS_NO_VFAT is taken out of the environment for this one run, as it would make mtools
    // show short names only.
    tool_output r = run_tool({"env", "-u", "MTOOLS_NO_VFAT", "mdir", "-b", "-i", image.medium(), "::/" + dir});
    std::vector<std::string> names;
    for (std::string line : text_lines(r.out)) {
        if (line.rfind("::/", 0) != 0)
            continue;
        // mdir -b gives full paths and ends a directory with a slash. The slash must go first, or
        // the part after the last slash would be empty.
        if (line.back() == '/')
            line.pop_back();
        names.push_back(line.substr(line.rfind('/') + 1));
    }
    return names;
}

// mtools with long names on, as Windows would write them.
void put_long_named(const fat_image& image, const std::string& name, const std::string& bytes)
{
    // The long name is given in the target, so the host file can keep one name for every call.
    // Unsetting MTOOLS_NO_VFAT lets mcopy write the long-name entries.
    fs::path host = image.file.parent_path() / "long-named";
    write_host_file(host, bytes);
    tool_output r = run_tool({"env", "-u", "MTOOLS_NO_VFAT", "mcopy", "-i", image.medium(), host.string(), "::/" + name});
    ASSERT_EQ(r.status, 0) << r.out;
}

// ---------------------------------------------------------------- images by hand

// Where things are on an image, read from its boot sector.
struct layout {
    // Sizes and places are in bytes, and places count from the start of the volume; bytes_at() and
    // patch() add the volume's offset in its file. Clusters are numbered from 2, so the highest
    // valid number is clusters + 1.
    int bits = 0;
    std::uint32_t sector = 0, cluster = 0, fats = 0, clusters = 0, root_cluster = 0;
    std::uint64_t fat_at = 0, fat_bytes = 0, root_at = 0, data_at = 0;
};

// Reads the image file itself, past any mounted volume, so changes a volume still holds in memory
// must be flushed before they show here. If the file cannot be opened, pread() fails and the check
// reports it.
std::string bytes_at(const fat_image& image, std::uint64_t at, std::size_t n)
{
    std::string s(n, '\0');
    int fd = open(image.file.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, s.data(), n, static_cast<off_t>(image.offset + at)), static_cast<ssize_t>(n));
    close(fd);
    return s;
}

// Overwrites bytes in place without changing the file's length. A mounted volume does not learn of
// it, so images are patched before the device that is to see the change is opened.
void patch(const fat_image& image, std::uint64_t at, const std::string& bytes)
{
    int fd = open(image.file.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(image.offset + at)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Goes from the highest byte down, shifting each one in: the bytes 34 12 give 0x1234. Without the
// cast, a byte of 0x80 or more could be extended with its sign and spoil the bits above it.
std::uint32_t le(const std::string& s, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The reverse of le(). Bits beyond n bytes are dropped, so le_bytes(0x12345, 2) gives 45 23; the
// cases below rely on this to write just the lower half of a cluster number.
std::string le_bytes(std::uint32_t v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

layout read_layout(const fat_image& image)
{
    std::string b = bytes_at(image, 0, 512);
    layout l;
    l.sector = le(b, 11, 2);
    l.cluster = l.sector * static_cast<unsigned char>(b[13]);
    std::uint32_t reserved = le(b, 14, 2), root_entries = le(b, 17, 2);
    l.fats = static_cast<unsigned char>(b[16]);
    // The 16-bit count at 19 is 0 when the volume has too many sectors for it, and the 32-bit
    // count at 32 holds instead. The FAT size works the same way: FAT32 leaves the field at 22
    // zero and uses the one at 36.
    std::uint32_t total = le(b, 19, 2) ? le(b, 19, 2) : le(b, 32, 4);
    std::uint32_t fat_sectors = le(b, 22, 2) ? le(b, 22, 2) : le(b, 36, 4);
    // Root entries take 32 bytes each, rounded up to whole sectors: 224 entries need 7168 bytes,
    // 14 sectors of 512. FAT32 has no fixed root and says 0 entries, so root_at and data_at are
    // then equal.
    std::uint32_t root_sectors = (root_entries * 32 + l.sector - 1) / l.sector;
    l.fat_at = std::uint64_t{reserved} * l.sector;
    l.fat_bytes = std::uint64_t{fat_sectors} * l.sector;
    l.root_at = l.fat_at + l.fats * l.fat_bytes;
    l.data_at = l.root_at + std::uint64_t{root_sectors} * l.sector;
    // What is left after the reserved sectors, the FATs and the root is divided into clusters. For
    // a 1440 KB diskette that is 2880 - 1 - 18 - 14 = 2847 clusters of one sector.
    l.clusters = (total - reserved - l.fats * fat_sectors - root_sectors) / (l.cluster / l.sector);
    // The number of clusters alone decides the kind of FAT, not any text in the boot sector: 2847
    // is below 4085, so the diskette is FAT12.
    l.bits = l.clusters < 4085 ? 12 : l.clusters < 65525 ? 16 : 32;
    l.root_cluster = l.bits == 32 ? le(b, 44, 4) : 0;
    return l;
}

std::uint32_t fat_entry_of(const fat_image& image, const layout& l, std::uint32_t c)
{
    if (l.bits == 12) {
        // Two 12-bit entries share three bytes, so entry c starts at byte c + c / 2. Entry 4 is
        // the lower 12 bits of the word at 6, and entry 5 the upper 12 bits of the word at 7.
        std::uint32_t w = le(bytes_at(image, l.fat_at + c + c / 2, 2), 0, 2);
        return c & 1 ? w >> 4 : w & 0xFFF;
    }
    // Reads from the first FAT copy. The mask removes the top four bits, which are reserved in a
    // FAT32 entry, and changes nothing for FAT16.
    return le(bytes_at(image, l.fat_at + c * (l.bits / 8), l.bits / 8), 0, l.bits / 8) & 0x0FFFFFFF;
}

// Sets a FAT entry in every copy.
void set_fat_entry(const fat_image& image, const layout& l, std::uint32_t c, std::uint32_t value)
{
    // The copies are kept alike, so that a refusal comes from the broken chain and not from a
    // difference between the FATs.
    for (std::uint32_t copy = 0; copy < l.fats; ++copy) {
        std::uint64_t base = l.fat_at + copy * l.fat_bytes;
        if (l.bits == 12) {
            std::uint32_t w = le(bytes_at(image, base + c + c / 2, 2), 0, 2);
            // The word also holds four bits of the neighbouring entry, which must be kept. The
            // value itself has to fit in 12 bits, as it is not masked here.
            w = c & 1 ? (w & 0xF) | (value << 4) : (w & 0xF000) | value;
            patch(image, base + c + c / 2, le_bytes(w, 2));
        } else {
            patch(image, base + c * (l.bits / 8), le_bytes(value, l.bits / 8));
        }
    }
}

// The first cluster of the data area has the number 2, hence the subtraction; 0 and 1 have no
// place on the disk. The product is computed in 64 bits because it can pass 4 GB.
std::uint64_t cluster_at(const layout& l, std::uint32_t c)
{
    return l.data_at + std::uint64_t{c - 2} * l.cluster;
}

// Where the short entry of a name is in a directory (given by its first
// cluster, 0 for the fixed root), as bytes from the volume's start.
std::uint64_t entry_at(const fat_image& image, const layout& l, std::uint32_t dir, const std::string& name11)
{
    // FAT32 keeps its root in a cluster chain, so a 0 for the root is turned into the cluster
    // named by the boot sector.
    if (!dir && l.bits == 32)
        dir = l.root_cluster;
    std::uint64_t start = dir ? cluster_at(l, dir) : l.root_at;
    // Only the first cluster of a directory is searched, or the room of 512 entries for a fixed
    // root. Tests must keep the entries they look for within that.
    std::uint64_t bytes = dir ? l.cluster : 512 * 32;
    std::string slots = bytes_at(image, start, bytes);
    // Entries are 32 bytes long and start with the name as stored: eight characters and three,
    // padded with spaces and without a dot, so A.TXT is sought as "A       TXT".
    for (std::size_t at = 0; at < slots.size(); at += 32)
        if (slots.compare(at, 11, name11) == 0)
            return start + at;
    ADD_FAILURE() << "no entry " << name11;
    return 0;
}

std::uint32_t entry_cluster(const fat_image& image, std::uint64_t entry)
{
    std::string e = bytes_at(image, entry, 32);
    // The first cluster is kept in two halves, the lower at byte 26 and the upper at byte 20.
    return le(e, 26, 2) | le(e, 20, 2) << 16;
}

// The clusters of a file's chain, read from the image.
std::vector<std::uint32_t> chain_on(const fat_image& image, const layout& l, std::uint64_t entry)
{
    std::vector<std::uint32_t> chain;
    // These are the lowest values that end a chain in each kind of FAT; any value from there up
    // means the same.
    std::uint32_t end = l.bits == 12 ? 0xFF8 : l.bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    // An empty file starts at cluster 0 and gives an empty chain. The limit of 100 keeps a chain
    // that loops from running for ever, so longer chains are cut off there.
    for (std::uint32_t c = entry_cluster(image, entry); c >= 2 && c < end && chain.size() < 100;
         c = fat_entry_of(image, l, c))
        chain.push_back(c);
    return chain;
}

// Gives the plainest image of the wanted kind: a 1440 KB diskette for FAT12, and hard disks of 32
// MB for FAT16 and 64 MB for FAT32.
fat_image fresh_image(const fs::path& folder, int bits)
{
    if (bits == 12)
        return make_diskette(folder / "d.img", 1440);
    return make_hard_disk(folder / "h.img", bits == 16 ? 32 : 64, "", bits);
}

// mkfs.fat with sectors of their own size.
fat_image make_with_sectors(const fs::path& file, int bits, int sector_bytes, int kilobytes)
{
    // With -C mkfs.fat creates the file itself and does not accept one that is already there, and
    // the random test makes the same image again for each seed.
    fs::remove(file);
    // One sector per cluster puts the sizes used below in the right range: 32768 KB in sectors of
    // 4096 bytes are 8192, which is FAT16, and 98304 KB in sectors of 1024 are 98304, which is
    // FAT32.
    std::vector<std::string> args = {"mkfs.fat", "-C", "--invariant", "-F", std::to_string(bits),
                                     "-S", std::to_string(sector_bytes), "-s", "1", file.string(),
                                     std::to_string(kilobytes)};
    tool_output r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.out;
    return fat_image{file};
}

// Two trees alike; where they differ, the first path that differs, without
// dumping megabytes of contents.
testing::AssertionResult same_trees(const std::map<std::string, std::string>& seen,
                                    const std::map<std::string, std::string>& expected)
{
    if (seen == expected)
        return testing::AssertionSuccess();
    for (const auto& [path, bytes] : expected) {
        auto it = seen.find(path);
        if (it == seen.end())
            return testing::AssertionFailure() << path << " is missing";
        if (it->second != bytes) {
            // The search stops at the end of the shorter contents. If one is merely the beginning
            // of the other, the place told is the shorter length.
            std::size_t at = std::mismatch(bytes.begin(), bytes.end(), it->second.begin(), it->second.end()).first -
                             bytes.begin();
            return testing::AssertionFailure() << path << ": " << it->second.size() << " bytes instead of "
                                               << bytes.size() << ", the first difference at " << at;
        }
    }
    // By now each expected path was found with the right contents, so any difference left is a
    // path too many.
    for (const auto& [path, bytes] : seen)
        if (!expected.count(path))
            return testing::AssertionFailure() << path << " should not be there";
    return testing::AssertionFailure();
}

class FatVolume : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_FAT_TOOLS(); }
    test_pc pc;
};

// ---------------------------------------------------------------- the model

struct model {
    // Holds what the volume should contain, in plain maps. Keys are full paths in upper case
    // without a leading slash, and the root is not in dirs. Each operation below changes the
    // volume first and the model only as far as the volume's answer allows.
    std::map<std::string, std::string> files;  // "D1/A.TXT" -> contents
    std::set<std::string> dirs;                // "D1", "D1/SUB"

    // Files and directories share one space of names, so a name is taken if either has it.
    bool has(const std::string& path) const { return files.count(path) || dirs.count(path); }
    std::map<std::string, std::string> tree() const
    {
        std::map<std::string, std::string> t = files;
        for (const std::string& d : dirs)
            t[d + "/"] = "";
        return t;
    }
    bool empty_dir(const std::string& dir) const
    {
        // The slash is part of the comparison, so "D10/A" does not count as lying in "D1".
        auto inside = [&](const std::string& p) { return p.rfind(dir + "/", 0) == 0; };
        return std::none_of(files.begin(), files.end(), [&](const auto& f) { return inside(f.first); }) &&
               std::none_of(dirs.begin(), dirs.end(), inside);
    }
};

// The two pools share a name each, so that a file meets a directory of its name.
const char* const file_names[] = {"A.TXT", "B.TXT", "C", "LONG1234.DAT", "Z.BIN", "DATA.DBF", "D2"};
const char* const dir_names[] = {"D1", "D2", "SUB.DIR", "C"};

// One random sequence on one volume.
struct run_state {
    // Members are destroyed from the last to the first: the volume goes before the device it was
    // mounted on.
    fat_image image;
    std::unique_ptr<file_device> device;
    std::unique_ptr<fat_volume> volume;
    // now follows each change that the volume accepted; committed is a copy taken at the last
    // commit, to which a roll-back returns.
    model now, committed;
    // All random choices of a run come from this one generator. With a fixed seed a failing
    // sequence can be repeated, which would be lost if a choice were drawn elsewhere.
    std::mt19937 rng;
    bool filled_once = false;
    bool big = false;  // a hard disk: the fill is costly

    // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap round to the largest number;
    // callers add 1 or first check that there is something to choose from.
    std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); }
    bool chance(int percent) { return below(100) < static_cast<std::uint32_t>(percent); }
    std::uint32_t cluster() const { return volume->cluster_bytes(); }
    std::uint32_t clusters_for(std::uint64_t bytes) const
    {
        // Rounds up: with clusters of 512 bytes, 1025 bytes need 3 and 0 bytes need none.
        return static_cast<std::uint32_t>((bytes + cluster() - 1) / cluster());
    }

    // Lookups are case-blind: some paths go in lower case.
    fat_path path(const std::string& p) { return split(chance(20) ? lower(p) : p); }

    std::string pick_dir()
    {
        // The extra number stands for the root: 0 is the root, and n means the n-th directory of
        // the sorted set.
        std::uint32_t n = below(static_cast<std::uint32_t>(now.dirs.size()) + 1);
        return n == 0 ? "" : *std::next(now.dirs.begin(), n - 1);
    }
    std::string pick_file()
    {
        // With no files in the model this makes up a path that is not a file, so the callers must
        // be ready for a name that is missing or belongs to a directory.
        if (now.files.empty())
            return in_dir(pick_dir(), file_names[below(std::size(file_names))]);
        return std::next(now.files.begin(), below(static_cast<std::uint32_t>(now.files.size())))->first;
    }
    std::string new_file_path() { return in_dir(pick_dir(), file_names[below(std::size(file_names))]); }
    std::string new_dir_path() { return in_dir(pick_dir(), dir_names[below(std::size(dir_names))]); }

    std::size_t random_size()
    {
        // Half of the sizes stay within 2 clusters, where the cluster edges are met most often; 30
        // in 100 go up to 8 clusters, 15 up to 64 KB and 5 up to 300000 bytes. Zero is possible in
        // each group.
        std::uint32_t roll = below(100);
        std::uint32_t most = roll < 50 ? 2 * cluster() : roll < 80 ? 8 * cluster() : roll < 95 ? 65536 : 300000;
        return below(most + 1);
    }
    std::string random_bytes(std::size_t n)
    {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(below(256));
        return s;
    }
    // A full fixed root may refuse a new entry; a full disk refuses a
    // directory the cluster it must grow by (the last free one may be the
    // disk's last cluster, which does not go everywhere).
    bool may_lack_room(const std::string& dir)
    {
        return volume->free_clusters() <= 1 || (dir.empty() && volume->root_slots_free() == 0);
    }
};

// The answer to a request for `needed` new clusters with `free` free: room
// below, none above; with exactly as many free, the last cluster of the disk
// may not go where the request needs it.
testing::AssertionResult room_as_expected(fat_error e, std::uint32_t needed, std::uint32_t free)
{
    // With 6 clusters free, a request for 5 must succeed and one for 7 must give no_room, while
    // for 6 both answers pass. A request that needs none must succeed even on a full disk, and any
    // other error fails in every case.
    bool fits = needed < free || needed == 0 || (needed == free && e == fat_error::none);
    if (e == (fits ? fat_error::none : fat_error::no_room))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "error " << static_cast<int>(e) << " for " << needed << " clusters with "
                                       << free << " free";
}

void check_file(run_state& r, const std::string& path)
{
    // Opens the file afresh through the volume and compares it with the model, so the model must
    // be brought up to date before this is called.
    auto it = r.now.files.find(path);
    ASSERT_NE(it, r.now.files.end());
    EXPECT_TRUE(same_trees({{path, read_all(*r.volume, path)}}, {{path, it->second}}));
}

void op_create(run_state& r)
{
    std::string path = r.new_file_path();
    std::unique_ptr<fat_file> f;
    fat_error e = r.volume->create(r.path(path), noon, new_year, f);
    // A name taken by a file or a directory must be refused without any change, so the model is
    // left as it is.
    if (r.now.has(path)) {
        EXPECT_EQ(e, fat_error::exists) << path;
        return;
    }
    if (e == fat_error::no_room) {
        EXPECT_TRUE(r.may_lack_room(parent_of(path))) << path;
        return;
    }
    ASSERT_EQ(e, fat_error::none) << path;
    // The entry exists as soon as create() returns, so the model has an empty file from here on.
    // If the write then finds no room, that empty file is what must remain.
    r.now.files[path] = "";
    std::string bytes = r.random_bytes(r.random_size());
    // Counted after create(), because the directory may have grown by a cluster to hold the new
    // entry.
    std::uint32_t free = r.volume->free_clusters();
    e = f->write(0, bytes.data(), bytes.size());
    EXPECT_TRUE(room_as_expected(e, r.clusters_for(bytes.size()), free)) << path;
    if (e == fat_error::none)
        r.now.files[path] = bytes;
    EXPECT_EQ(f->size(), r.now.files[path].size());
    EXPECT_EQ(f->close(), fat_error::none);
    check_file(r, path);
}

// Writes, grows and truncates an existing file at random places.
void op_change(run_state& r)
{
    std::string path = r.pick_file();
    std::unique_ptr<fat_file> f;
    fat_error e = r.volume->open(r.path(path), f);
    // The path may name a directory or nothing at all, and the two must give different errors.
    if (!r.now.files.count(path)) {
        EXPECT_EQ(e, r.now.dirs.count(path) ? fat_error::not_a_file : fat_error::not_found) << path;
        return;
    }
    ASSERT_EQ(e, fat_error::none) << path;
    std::string& bytes = r.now.files[path];
    for (int round = 0, rounds = 1 + static_cast<int>(r.below(3)); round < rounds; ++round) {
        std::uint32_t old_clusters = r.clusters_for(bytes.size()), free = r.volume->free_clusters();
        if (r.chance(25)) {
            // The new size ranges from 0 to nearly twice the old one plus two clusters, so it can
            // shorten or lengthen the file. The added clusters also keep the range from being
            // empty for a file of 0 bytes.
            std::size_t size = r.below(static_cast<std::uint32_t>(bytes.size() * 2 + 2 * r.cluster()));
            // Shortening needs no room, and lengthening needs only the clusters beyond those the
            // file has.
            std::uint32_t needed = size <= bytes.size() ? 0 : r.clusters_for(size) - old_clusters;
            fat_error e = f->truncate(size);
            ASSERT_TRUE(room_as_expected(e, needed, free)) << path;
            if (e == fat_error::none)
                bytes.resize(size, '\0');
        } else {
            // The place may lie up to two clusters past the end, and the gap must then read as
            // zeros. With 512-byte clusters, 50 bytes written at 1000 into a file of 100 make it
            // 1050 long, zero from 100 to 999, and need 2 new clusters.
            std::size_t at = r.below(static_cast<std::uint32_t>(bytes.size() + 2 * r.cluster() + 1));
            std::string more = r.random_bytes(r.random_size());
            std::size_t end = std::max(bytes.size(), at + more.size());
            std::uint32_t needed = more.empty() ? 0 : r.clusters_for(end) - old_clusters;
            fat_error e = f->write(at, more.data(), more.size());
            ASSERT_TRUE(room_as_expected(e, needed, free)) << path;
            // An empty write changes nothing, not even when its place lies past the end, so the
            // model must not grow for it.
            if (e == fat_error::none && !more.empty()) {
                // The order matters: the resize makes the zeros of the gap and the room that
                // replace() then overwrites.
                bytes.resize(end, '\0');
                bytes.replace(at, more.size(), more);
            }
        }
        EXPECT_EQ(f->size(), bytes.size());
    }
    if (r.chance(30))
        f->set_time(noon + 1, new_year);
    EXPECT_EQ(f->close(), fat_error::none);
    check_file(r, path);
}

void op_remove(run_state& r)
{
    std::string path = r.pick_file();
    fat_error e = r.volume->remove_file(r.path(path));
    if (!r.now.files.count(path)) {
        // The path may be missing or name a directory, and any error will do for either.
        EXPECT_NE(e, fat_error::none) << path;
        return;
    }
    EXPECT_EQ(e, fat_error::none) << path;
    r.now.files.erase(path);
}

void op_make_directory(run_state& r)
{
    std::string path = r.new_dir_path();
    fat_error e = r.volume->make_directory(r.path(path), noon, new_year);
    if (r.now.has(path)) {
        EXPECT_EQ(e, fat_error::exists) << path;
    } else if (e == fat_error::no_room) {
        // A new directory needs a cluster of its own and perhaps one more for its parent to grow
        // by, so up to 2 free clusters may be too few.
        EXPECT_TRUE(r.volume->free_clusters() <= 2 || r.may_lack_room(parent_of(path))) << path;
    } else {
        EXPECT_EQ(e, fat_error::none) << path;
        r.now.dirs.insert(path);
    }
}

void op_remove_directory(run_state& r)
{
    if (r.now.dirs.empty())
        return;
    std::string dir = r.pick_dir();
    if (dir.empty())
        return;
    fat_error e = r.volume->remove_directory(r.path(dir));
    // Only a directory without files and subdirectories may go; the model decides which answer is
    // right, and it changes only when the volume has agreed.
    EXPECT_EQ(e, r.now.empty_dir(dir) ? fat_error::none : fat_error::not_empty) << dir;
    if (e == fat_error::none)
        r.now.dirs.erase(dir);
}

void op_rename_file(run_state& r)
{
    if (r.now.files.empty())
        return;
    // There is at least one file here, so from exists. The target may be free, the same path,
    // another file or a directory, and each has its own expected answer below.
    std::string from = r.pick_file(), to = r.new_file_path();
    fat_error e = r.volume->rename(r.path(from), r.path(to));
    if (from == to) {
        EXPECT_EQ(e, fat_error::none);
    } else if (r.now.dirs.count(to)) {
        EXPECT_EQ(e, fat_error::not_a_file) << from << " -> " << to;
    } else if (e == fat_error::no_room) {
        // An existing target already has an entry that can be used, so lack of room is accepted
        // only for a new name.
        EXPECT_TRUE(!r.now.files.count(to) && r.may_lack_room(parent_of(to))) << to;
    } else {
        ASSERT_EQ(e, fat_error::none) << from << " -> " << to;
        // A file at the target is replaced. The two paths differ at this point, so erasing the old
        // one does not remove what was just stored.
        r.now.files[to] = r.now.files[from];
        r.now.files.erase(from);
        check_file(r, to);
    }
}

// A directory moved or renamed, with everything in it.
void op_rename_directory(run_state& r)
{
    std::string from = r.pick_dir(), to = r.new_dir_path();
    if (from.empty())
        return;
    fat_error e = r.volume->rename(r.path(from), r.path(to));
    // The order of these cases is the order in which the volume's answers are expected. A target
    // that exists is told first, so moving D1 to an existing D1/D2 gives not_a_file and not the
    // error for a move into itself.
    if (from == to)
        EXPECT_EQ(e, fat_error::none);
    else if (r.now.dirs.count(to))
        EXPECT_EQ(e, fat_error::not_a_file);
    else if (r.now.files.count(to))
        EXPECT_EQ(e, fat_error::exists);
    else if (to.rfind(from + "/", 0) == 0)
        EXPECT_EQ(e, fat_error::path_not_found);
    else if (e == fat_error::no_room)
        EXPECT_TRUE(r.may_lack_room(parent_of(to)));
    else {
        ASSERT_EQ(e, fat_error::none) << from << " -> " << to;
        // The directory itself and all below it move; the slash keeps a name that merely begins
        // alike where it is.
        auto moved = [&](const std::string& p) { return p == from || p.rfind(from + "/", 0) == 0; };
        // The keys change, so a new model is built and then put in place. Moving D1 to D2/SUB.DIR
        // turns "D1/A.TXT" into "D2/SUB.DIR/A.TXT".
        model next;
        for (const auto& [p, bytes] : r.now.files)
            next.files[moved(p) ? to + p.substr(from.size()) : p] = bytes;
        for (const std::string& d : r.now.dirs)
            next.dirs.insert(moved(d) ? to + d.substr(from.size()) : d);
        r.now = next;
    }
}

// A file written whole and then given its name.
void op_attach(run_state& r)
{
    // Most of the time an existing file is chosen, so that attach() has to replace it; the rest
    // are random names, which may be free.
    std::string path = r.chance(60) ? r.pick_file() : r.new_file_path();
    std::unique_ptr<fat_file> f;
    ASSERT_EQ(r.volume->create_detached(f), fat_error::none);
    std::string bytes = r.random_bytes(r.random_size());
    std::uint32_t free = r.volume->free_clusters();
    fat_error e = f->write(0, bytes.data(), bytes.size());
    ASSERT_TRUE(room_as_expected(e, r.clusters_for(bytes.size()), free));
    if (e != fat_error::none)
        return;
    // Counted after the data is written: attach() itself may need one more cluster, for the
    // directory to grow.
    std::uint32_t free_after = r.volume->free_clusters();
    e = r.volume->attach(std::move(f), r.path(path), noon, new_year);
    if (r.now.dirs.count(path)) {
        EXPECT_EQ(e, fat_error::not_a_file);
    } else if (r.now.dirs.count(parent_of(path)) || parent_of(path).empty()) {
        if (e == fat_error::no_room) {
            EXPECT_TRUE(free_after <= 1 || parent_of(path).empty()) << path;
            return;
        }
        ASSERT_EQ(e, fat_error::none) << path;
        r.now.files[path] = bytes;
        check_file(r, path);
    } else {
        EXPECT_EQ(e, fat_error::path_not_found);
    }
}

// Empty files in one directory until the fixed root or the disk is full.
void op_crowd(run_state& r)
{
    std::string dir = r.pick_dir();
    // Between 20 and 69 entries are enough to pass the 16 that a 512-byte cluster holds, so
    // subdirectories grow and small fixed roots fill up. The files are empty, so they take no
    // clusters of their own.
    std::uint32_t count = 20 + r.below(50);
    for (std::uint32_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%03u", static_cast<unsigned>(r.below(1000)));
        std::string path = in_dir(dir, name);
        std::unique_ptr<fat_file> f;
        fat_error e = r.volume->create(r.path(path), noon, new_year, f);
        // The numbers are random, so a name can come up twice; the second must be refused.
        if (r.now.has(path)) {
            EXPECT_EQ(e, fat_error::exists);
            continue;
        }
        if (e == fat_error::no_room) {
            EXPECT_TRUE(r.may_lack_room(dir)) << path;
            return;
        }
        ASSERT_EQ(e, fat_error::none) << path;
        r.now.files[path] = "";
    }
}

// Removes the crowd again, most of it.
void op_thin_out(run_state& r)
{
    // The paths are collected first, since erasing from the map while walking it would spoil the
    // loop's place. For a path in the root, rfind() gives npos, and adding 1 makes that 0, the
    // start of the name.
    std::vector<std::string> crowd;
    for (const auto& [path, bytes] : r.now.files)
        if (path.substr(path.rfind('/') + 1)[0] == 'F' && r.chance(80))
            crowd.push_back(path);
    for (const std::string& path : crowd) {
        ASSERT_EQ(r.volume->remove_file(split(path)), fat_error::none) << path;
        r.now.files.erase(path);
    }
}

// Writes one file until the disk is full: the write that does not fit
// changes nothing of the file.
void op_fill(run_state& r)
{
    // On a hard disk the filling is done once in a run, because it writes the whole volume.
    if (r.big && r.filled_once)
        return;
    r.filled_once = true;
    std::string path = "FILL.DAT";
    if (r.now.has(path))
        return;
    std::unique_ptr<fat_file> f;
    fat_error e = r.volume->create(split(path), noon, new_year, f);
    if (e == fat_error::no_room)
        return;
    ASSERT_EQ(e, fat_error::none);
    std::string bytes;
    for (;;) {
        // Each piece is 1 to 200 clusters and part of another, in a single letter, so the file's
        // end rarely falls on a cluster edge. The loop ends because each piece that fits leaves
        // less room.
        std::string chunk(r.cluster() * (1 + r.below(200)) + r.below(r.cluster()), static_cast<char>('a' + r.below(26)));
        std::uint32_t free = r.volume->free_clusters();
        e = f->write(bytes.size(), chunk.data(), chunk.size());
        if (e == fat_error::no_room) {
            EXPECT_TRUE(room_as_expected(e, r.clusters_for(bytes.size() + chunk.size()) - r.clusters_for(bytes.size()), free));
            // A write that is refused must take no clusters and leave the size alone, or the space
            // would be lost to both the file and the disk.
            EXPECT_EQ(r.volume->free_clusters(), free);
            EXPECT_EQ(f->size(), bytes.size());
            break;
        }
        ASSERT_EQ(e, fat_error::none);
        bytes += chunk;
    }
    EXPECT_EQ(f->close(), fat_error::none);
    r.now.files[path] = bytes;
    check_file(r, path);
    // Hard disks are emptied again in any case; a diskette is sometimes left full, so that the
    // operations after this one meet a disk with hardly any room.
    if (r.big || r.chance(60)) {
        EXPECT_EQ(r.volume->remove_file(split(path)), fat_error::none);
        r.now.files.erase(path);
    }
}

// Flushes, then commits or rolls the transaction back, and holds the image
// against the model with the standard tools.
void checkpoint(run_state& r, bool roll_back)
{
    // The tools read the image file, so what the volume still holds must be written out first,
    // before a roll-back as well.
    ASSERT_EQ(r.volume->flush(), fat_error::none);
    if (roll_back) {
        // The volume goes before the bytes are put back, because what it knows of the FAT and the
        // directories would no longer be true. The model returns to the same commit, and a new
        // mount reads the restored image.
        r.volume.reset();
        r.device->roll_back();
        r.now = r.committed;
        r.volume = mount_or_fail(*r.device);
        ASSERT_TRUE(r.volume);
    } else {
        r.device->commit();
        // The volume is told only after the device has committed: from then on, clusters freed
        // before the commit can be taken without keeping their old bytes.
        r.volume->transaction_committed();
        r.committed = r.now;
    }
    // The image is held against the model from several sides: fsck.fat for its structure, mtools
    // for contents and free space, and a new mount for what the volume reads back. The free count
    // of the new mount comes from the disk, so it shows an error in the running count.
    EXPECT_TRUE(passes_fsck(r.image));
    EXPECT_TRUE(same_trees(tree_on(r.image), r.now.tree()));
    EXPECT_EQ(mdir_free_bytes(r.image), r.volume->free_bytes());
    std::unique_ptr<fat_volume> again = mount_or_fail(*r.device);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->free_clusters(), r.volume->free_clusters());
    std::map<std::string, std::string> seen;
    volume_tree(*again, "", seen);
    EXPECT_TRUE(same_trees(seen, r.now.tree()));
}

void run_sequence(run_state& r, int operations)
{
    using op = void (*)(run_state&);
    // The numbers are weights and add up to 93. A roll of 50 passes create and change (22 each),
    // which leaves 6, and 6 is below the 10 of remove.
    const std::pair<op, int> ops[] = {
        {op_create, 22},         {op_change, 22},      {op_remove, 10},      {op_make_directory, 6},
        {op_remove_directory, 4}, {op_rename_file, 10}, {op_rename_directory, 3}, {op_attach, 10},
        {op_crowd, 2},           {op_thin_out, 2},     {op_fill, 2},
    };
    int total = 0;
    for (const auto& o : ops)
        total += o.second;
    // Stops at the first failure, since the volume and the model no longer agree and each later
    // check would fail as well.
    for (int i = 1; i <= operations && !testing::Test::HasFailure(); ++i) {
        int roll = static_cast<int>(r.below(static_cast<std::uint32_t>(total)));
        for (const auto& [run, weight] : ops) {
            if (roll < weight) {
                run(r);
                break;
            }
            roll -= weight;
        }
        if (i % 20 == 0 && !testing::Test::HasFailure()) {
            std::map<std::string, std::string> seen;
            volume_tree(*r.volume, "", seen);
            EXPECT_TRUE(same_trees(seen, r.now.tree())) << "after operation " << i;
        }
        // With 240 operations this comes after 60, 120, 180 and 240. About 30 in 100 are rolled
        // back, but the last is a commit, so the sequence ends with its changes on the image.
        if (i % 60 == 0 || i == operations)
            checkpoint(r, i != operations && r.chance(30));
    }
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct volume_kind {
    const char* name;
    std::function<fat_image(const fs::path&)> make;
    bool big;
};

// Lets GoogleTest print the name of the kind where it would otherwise print the raw bytes of the
// structure.
void PrintTo(const volume_kind& kind, std::ostream* out)
{
    *out << kind.name;
}

class FatProperty : public testing::TestWithParam<volume_kind> {
protected:
    void SetUp() override { SKIP_WITHOUT_FAT_TOOLS(); }
    test_pc pc;
};

TEST_P(FatProperty, RandomChangesKeepTheVolumeSoundAndEqualToTheModel)
{
    // Each seed gets a new image and a new run_state; the old one is gone before the image is made
    // again under the same name.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        run_state r;
        r.image = GetParam().make(pc.root);
        r.big = GetParam().big;
        r.rng.seed(seed);
        r.device = std::make_unique<file_device>(r.image);
        r.volume = mount_or_fail(*r.device);
        ASSERT_TRUE(r.volume);
        run_sequence(r, 240);
        // An ASSERT inside run_sequence() leaves only the function it stands in, so the failure
        // has to be looked for here.
        if (HasFailure())
            return;
    }
}

fat_image diskette_of(const fs::path& folder, int kilobytes)
{
    return make_diskette(folder / "d.img", kilobytes);
}

// The diskettes cover FAT12 from 160 KB to 2880 KB. FAT16 and FAT32 are each run on a usual hard
// disk and on one with larger sectors, where sizes can no longer be taken as multiples of 512.
INSTANTIATE_TEST_SUITE_P(
    Volumes, FatProperty,
    testing::Values(
        volume_kind{"d160", [](const fs::path& f) { return diskette_of(f, 160); }, false},
        volume_kind{"d180", [](const fs::path& f) { return diskette_of(f, 180); }, false},
        volume_kind{"d320", [](const fs::path& f) { return diskette_of(f, 320); }, false},
        volume_kind{"d360", [](const fs::path& f) { return diskette_of(f, 360); }, false},
        volume_kind{"d720", [](const fs::path& f) { return diskette_of(f, 720); }, false},
        volume_kind{"d1200", [](const fs::path& f) { return diskette_of(f, 1200); }, false},
        volume_kind{"d1440", [](const fs::path& f) { return diskette_of(f, 1440); }, false},
        volume_kind{"d2880", [](const fs::path& f) { return diskette_of(f, 2880); }, false},
        volume_kind{"fat16", [](const fs::path& f) { return make_hard_disk(f / "h.img", 32, "", 16); }, true},
        volume_kind{"fat16_4096", [](const fs::path& f) { return make_with_sectors(f / "h.img", 16, 4096, 32768); },
                    true},
        volume_kind{"fat32", [](const fs::path& f) { return make_hard_disk(f / "h.img", 64, "", 32); }, true},
        volume_kind{"fat32_1024", [](const fs::path& f) { return make_with_sectors(f / "h.img", 32, 1024, 98304); },
                    true}),
    [](const testing::TestParamInfo<volume_kind>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- order and names

TEST_F(FatVolume, NewEntriesTakeTheFirstFreeSlotAsDosPutsThem)
{
    fat_image image = make_hard_disk(pc.root / "h.img", 32, "", 16);
    make_directory_on(image, "SUB");
    {
        file_device device(image);
        auto v = mount_or_fail(device);
        ASSERT_TRUE(v);
        // The names are deliberately not in alphabetical order, so a directory that sorted its
        // entries would be noticed.
        for (const char* name : {"C", "A", "B"}) {
            ASSERT_EQ(write_whole(*v, name, name), fat_error::none);
            ASSERT_EQ(write_whole(*v, std::string("SUB/") + name, name), fat_error::none);
        }
        ASSERT_EQ(v->flush(), fat_error::none);
        EXPECT_EQ(mdir_names(image, ""), (std::vector<std::string>{"SUB", "C", "A", "B"}));
        EXPECT_EQ(mdir_names(image, "SUB"), (std::vector<std::string>{"C", "A", "B"}));
        // Removing A leaves a hole between C and B. D must take that hole and not go to the end,
        // in the fixed root as well as in a subdirectory.
        ASSERT_EQ(v->remove_file({"A"}), fat_error::none);
        ASSERT_EQ(v->remove_file({"SUB", "A"}), fat_error::none);
        ASSERT_EQ(write_whole(*v, "D", "D"), fat_error::none);
        ASSERT_EQ(write_whole(*v, "SUB/D", "D"), fat_error::none);
        ASSERT_EQ(v->flush(), fat_error::none);
    }
    EXPECT_EQ(mdir_names(image, ""), (std::vector<std::string>{"SUB", "C", "D", "B"}));
    EXPECT_EQ(mdir_names(image, "SUB"), (std::vector<std::string>{"C", "D", "B"}));
    EXPECT_TRUE(passes_fsck(image));
}

TEST_F(FatVolume, LongNamesStayWithTheirFileThroughRewritesAndGoWithIt)
{
    fat_image image = make_diskette(pc.root / "d.img", 1440);
    put_long_named(image, "LongFileName.text", "old contents");
    put_file(image, "OTHER.TXT", "other");
    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    std::vector<fat_entry> entries;
    ASSERT_EQ(v->list({}, entries), fat_error::none);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].has_long_name);
    EXPECT_FALSE(entries[1].has_long_name);
    // The short name is what the volume works with; the long one can be seen only through
    // mdir_names().
    const std::string short_name = entries[0].name;
    EXPECT_EQ(short_name, "LONGFI~1.TEX");
    EXPECT_EQ(read_all(*v, lower(short_name)), "old contents");

    std::unique_ptr<fat_file> f;
    ASSERT_EQ(v->create_detached(f), fat_error::none);
    ASSERT_EQ(f->write(0, "written whole", 13), fat_error::none);
    // Replacing the contents under an existing name must keep that entry and its long name, though
    // the data now lies in other clusters.
    ASSERT_EQ(v->attach(std::move(f), {short_name}, noon, new_year), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    EXPECT_EQ(mdir_names(image, ""), (std::vector<std::string>{"LongFileName.text", "OTHER.TXT"}));
    EXPECT_EQ(get_file(image, short_name), "written whole");
    EXPECT_TRUE(passes_fsck(image));

    ASSERT_EQ(v->open({short_name}, f), fat_error::none);
    // Eight bytes at 8 replace the end of the 13 bytes and make the file 16 long, this time
    // without a new entry.
    ASSERT_EQ(f->write(8, "in place", 8), fat_error::none);
    ASSERT_EQ(f->close(), fat_error::none);
    // The target's entry stays, with its long name, and takes over the contents of OTHER.TXT,
    // whose own entry goes.
    ASSERT_EQ(v->rename({"OTHER.TXT"}, {short_name}), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    EXPECT_EQ(mdir_names(image, ""), (std::vector<std::string>{"LongFileName.text"}));
    EXPECT_EQ(get_file(image, short_name), "other");
    EXPECT_TRUE(passes_fsck(image));

    // The slots of the long name must go along with the file. Any left behind could be taken for
    // part of the entry written next.
    ASSERT_EQ(v->remove_file({short_name}), fat_error::none);
    ASSERT_EQ(write_whole(*v, "NEW.TXT", "new"), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    EXPECT_EQ(mdir_names(image, ""), (std::vector<std::string>{"NEW.TXT"}));
    EXPECT_TRUE(passes_fsck(image));
}

TEST_F(FatVolume, ANameBeginningWithE5IsStoredAs05AndHiddenEntriesAreListed)
{
    fat_image image = make_diskette(pc.root / "d.img", 720, "PRDDISK");
    put_file(image, "HID.SYS", "h");
    set_attributes(image, "HID.SYS", "+h");
    put_file(image, "SYS.SYS", "s");
    set_attributes(image, "SYS.SYS", "+s");
    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->label(), "PRDDISK");
    // The first byte 0xE5 marks a deleted entry, so a name that really begins with it is stored
    // with 0x05 and turned back on reading. The X after the escape is no hexadecimal digit and so
    // ends it.
    const std::string sigma = "\xE5XY.TXT";
    ASSERT_EQ(write_whole(*v, sigma, "sigma"), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    EXPECT_EQ(bytes_at(image, entry_at(image, read_layout(image), 0, "\x05XY     TXT"), 1), "\x05");
    std::vector<fat_entry> entries;
    ASSERT_EQ(v->list({}, entries), fat_error::none);
    std::vector<std::string> names;
    for (const fat_entry& e : entries)
        names.push_back(e.name);
    // The volume label is an entry of the root too, but it must not be listed among the files.
    EXPECT_EQ(names, (std::vector<std::string>{"HID.SYS", "SYS.SYS", sigma}));
    EXPECT_EQ(entries[0].attributes & fat_attr::hidden, fat_attr::hidden);
    EXPECT_EQ(entries[1].attributes & fat_attr::system, fat_attr::system);
    EXPECT_EQ(entries[2].attributes, fat_attr::archive);
    EXPECT_EQ(read_all(*v, sigma), "sigma");
    EXPECT_TRUE(passes_fsck(image));
}

TEST_F(FatVolume, TheLabelComesFromTheRootOrTheBootSectorAndNoNameIsNone)
{
    // mkfs.fat writes "NO NAME" into the boot sector of a disk without a label, and that must
    // count as none.
    fat_image unnamed = make_diskette(pc.root / "u.img", 1440);
    file_device device(unnamed);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->label(), std::nullopt);
    // The label in the boot sector alone.
    fat_image named = make_diskette(pc.root / "n.img", 1440);
    // The label field of a FAT12 or FAT16 boot sector starts at byte 43 and is 11 bytes long,
    // padded with spaces that the volume must take off.
    patch(named, 43, "BOOTLABEL  ");
    file_device other(named);
    v = mount_or_fail(other);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->label(), "BOOTLABEL");
}

TEST_F(FatVolume, AttributesTimesAndTheArchiveBitAreWrittenToTheEntry)
{
    fat_image image = make_diskette(pc.root / "d.img", 1440);
    put_file(image, "OLD.TXT", "old");
    // The archive bit is taken away first, so that the attributes start from 0 and whatever is
    // found later was set through the volume.
    set_attributes(image, "OLD.TXT", "-a");
    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    fat_entry e;
    ASSERT_EQ(v->find({"OLD.TXT"}, e), fat_error::none);
    EXPECT_EQ(e.attributes, 0);
    std::unique_ptr<fat_file> f;
    ASSERT_EQ(v->open({"OLD.TXT"}, f), fat_error::none);
    ASSERT_EQ(f->write(3, "er", 2), fat_error::none);
    f->set_time(noon + 5, new_year + 1);
    ASSERT_EQ(f->close(), fat_error::none);
    // The directory bit is passed on purpose: it must not turn a file into a directory, and the
    // check after the new mount expects it dropped. DIR in turn must keep its bit although only
    // hidden is passed.
    ASSERT_EQ(v->set_attributes({"OLD.TXT"}, fat_attr::read_only | fat_attr::archive | fat_attr::directory),
              fat_error::none);
    ASSERT_EQ(v->make_directory({"DIR"}, noon, new_year), fat_error::none);
    ASSERT_EQ(v->set_attributes({"DIR"}, fat_attr::hidden), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);

    // A second mount reads the entries from the device, so it shows what was written and not what
    // the first volume remembers.
    auto again = mount_or_fail(device);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->find({"OLD.TXT"}, e), fat_error::none);
    EXPECT_EQ(e.attributes, fat_attr::read_only | fat_attr::archive);
    EXPECT_EQ(e.time, noon + 5);
    EXPECT_EQ(e.date, new_year + 1);
    EXPECT_EQ(e.size, 5u);
    ASSERT_EQ(again->find({"DIR"}, e), fat_error::none);
    EXPECT_EQ(e.attributes, fat_attr::directory | fat_attr::hidden);
    EXPECT_EQ(e.time, noon);
    EXPECT_EQ(get_file(image, "OLD.TXT"), "older");
    EXPECT_TRUE(passes_fsck(image));
}

// ---------------------------------------------------------------- room

TEST_F(FatVolume, AFullFixedRootGivesNoRoomAndAFullSubdirectoryGrows)
{
    fat_image image = make_diskette(pc.root / "d.img", 160);
    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->make_directory({"SUB"}, noon, new_year), fat_error::none);
    // The root of a 160 KB diskette has 64 slots, and SUB has taken one.
    EXPECT_EQ(v->root_slots_free(), 63u);
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(write_whole(*v, "R" + std::to_string(i), "r"), fat_error::none) << i;
    std::uint32_t free = v->free_clusters();
    EXPECT_EQ(v->root_slots_free(), 0u);
    std::unique_ptr<fat_file> f;
    EXPECT_EQ(v->create({"ONEMORE"}, noon, new_year, f), fat_error::no_room);
    EXPECT_EQ(v->make_directory({"ONEMORE"}, noon, new_year), fat_error::no_room);
    // The refused requests must not have kept a cluster, least of all the one a new directory
    // would have used.
    EXPECT_EQ(v->free_clusters(), free);
    // 16 slots to a 512-byte cluster: "." and ".." and 14 files, then it grows.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(write_whole(*v, "SUB/S" + std::to_string(i), ""), fat_error::none) << i;
    // With "." and ".." the 40 files make 42 entries, which need 3 clusters of 16. SUB had one
    // already, and the empty files take none, so exactly 2 more are gone.
    EXPECT_EQ(v->free_clusters(), free - 2);
    ASSERT_EQ(v->flush(), fat_error::none);
    EXPECT_TRUE(passes_fsck(image));
    EXPECT_EQ(mdir_names(image, "SUB").size(), 40u);
}

TEST_F(FatVolume, AWriteThatDoesNotFitChangesNothingOfTheFile)
{
    fat_image image = make_diskette(pc.root / "d.img", 360);
    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    std::string start(3000, 's');
    ASSERT_EQ(write_whole(*v, "A.DAT", start), fat_error::none);
    std::uint32_t free = v->free_clusters();
    std::unique_ptr<fat_file> f;
    ASSERT_EQ(v->open({"A.DAT"}, f), fat_error::none);
    // The file holds 3 clusters: each of these needs one more than is free.
    std::string big(std::size_t{free + 3} * v->cluster_bytes(), 'b');
    // Clusters here are 1024 bytes. From byte 1000 the write ends in cluster free + 4 of the file,
    // which has 3, so it needs free + 1; the truncate passes the edge by one byte and needs the
    // same.
    EXPECT_EQ(f->write(1000, big.data(), big.size()), fat_error::no_room);
    EXPECT_EQ(f->truncate(std::uint64_t{free + 3} * v->cluster_bytes() + 1), fat_error::no_room);
    EXPECT_EQ(f->size(), start.size());
    EXPECT_EQ(v->free_clusters(), free);
    ASSERT_EQ(f->close(), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    // Compared inside EXPECT_TRUE so that a failure does not print the whole contents.
    EXPECT_TRUE(get_file(image, "A.DAT") == start);
    EXPECT_EQ(mdir_free_bytes(image), v->free_bytes());
    EXPECT_TRUE(passes_fsck(image));
}

TEST_F(FatVolume, TwoGigabyteHardDisksAreMountedAndWrittenLikeSmallOnes)
{
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        fat_image image = make_hard_disk(pc.root / "big.img", 2047, "", bits);
        put_file(image, "OLD.TXT", "old");
        file_device device(image);
        auto v = mount_or_fail(device);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->fat_bits(), bits);
        std::uint32_t free = v->free_clusters();
        std::string bytes(3 * v->cluster_bytes() + 7, 'x');
        ASSERT_EQ(v->make_directory({"PRD"}, noon, new_year), fat_error::none);
        ASSERT_EQ(write_whole(*v, "PRD/PRD.EXE", bytes), fat_error::none);
        ASSERT_EQ(v->remove_file({"OLD.TXT"}), fat_error::none);
        // One cluster goes to the directory PRD and 4 to the file, which is 3 clusters and 7 bytes
        // long; the one of OLD.TXT comes back.
        EXPECT_EQ(v->free_clusters(), free - 1 - 4 + 1);
        ASSERT_EQ(v->flush(), fat_error::none);
        EXPECT_TRUE(passes_fsck(image));
        EXPECT_TRUE(same_trees(tree_on(image), {{"PRD/", ""}, {"PRD/PRD.EXE", bytes}}));
        EXPECT_EQ(mdir_free_bytes(image), v->free_bytes());
        // Mounted again from a sparse copy, whose FAT is mostly holes, through
        // the image's own store: the free clusters counted the same.
        fs::path sparse = pc.root / "sparse.img";
        ASSERT_EQ(run_tool({"cp", "--sparse=always", image.file.string(), sparse.string()}).status, 0);
        int fd = open(sparse.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        {
            // The store works on the descriptor opened above, so the inner block ends it, and the
            // volume on it, before the descriptor is closed.
            dos::internal::image_store store(fd, dos::internal::journal_path_for(sparse.string(), 0), 0,
                                             fs::file_size(sparse), false);
            std::string why;
            auto again = fat_volume::mount(store, why);
            ASSERT_TRUE(again) << why;
            EXPECT_EQ(again->free_bytes(), v->free_bytes());
        }
        close(fd);
        // The images are 2 GB each, so both are removed before the next kind is made.
        fs::remove(sparse);
        fs::remove(image.file);
    }
}

// ---------------------------------------------------------------- transactions

TEST_F(FatVolume, ClustersFreedInATransactionKeepTheirOldBytesWhenTakenAgain)
{
    fat_image image = make_hard_disk(pc.root / "h.img", 32, "", 16);
    std::string old_bytes(20000, 'o');
    put_file(image, "OLD.DAT", old_bytes);
    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    // Freed, and taken again by the next file: its clusters are the old
    // file's, whose bytes must come back with a roll-back.
    ASSERT_EQ(v->remove_file({"OLD.DAT"}), fat_error::none);
    ASSERT_EQ(write_whole(*v, "NEW.DAT", std::string(20000, 'n')), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    // Nothing may have been written without keeping the old bytes, since the clusters taken still
    // belonged to OLD.DAT at the last commit. Otherwise the roll-back below could not restore it.
    EXPECT_EQ(device.bytes_written_without_old(), 0u);
    v.reset();
    device.roll_back();
    EXPECT_EQ(get_file(image, "OLD.DAT"), old_bytes);
    EXPECT_TRUE(passes_fsck(image));

    // After a commit the freed clusters are free on the device too: a new
    // file's data needs no old bytes kept, nor do the zeros that fill the
    // rest of its last cluster.
    v = mount_or_fail(device);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->remove_file({"OLD.DAT"}), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    // First the device commits, then the volume hears of it. Without the second call the volume
    // would go on treating the freed clusters as needed for a roll-back.
    device.commit();
    v->transaction_committed();
    ASSERT_EQ(write_whole(*v, "NEW.DAT", std::string(20000, 'n')), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    std::uint64_t cluster = v->cluster_bytes();
    // Data counts in whole clusters because the rest of the last one is zeroed: with clusters of
    // 2048 bytes, 20000 bytes make 10 clusters, 20480 bytes. The FAT and the root entry are not in
    // this count, as they replace bytes of the commit.
    EXPECT_EQ(device.bytes_written_without_old(), (20000 + cluster - 1) / cluster * cluster);
    EXPECT_EQ(get_file(image, "NEW.DAT"), std::string(20000, 'n'));
    EXPECT_TRUE(passes_fsck(image));
}

// Clusters that were free at the last commit (here full of old bytes): a
// new directory's, and a new file's with the rest after its last byte
// zeroed, go to the device without their old bytes kept; the slack of a
// file from before is left as it was. A roll-back gives the volume of the
// commit again.
TEST_F(FatVolume, ClustersFreeAtTheLastCommitAreWrittenWithoutTheirOldBytes)
{
    fat_image image = make_hard_disk(pc.root / "h.img", 32, "", 16);
    put_file(image, "KEPT.DAT", std::string(100, 'k'));
    layout l = read_layout(image);
    std::uint32_t kept_cluster = entry_cluster(image, entry_at(image, l, 0, "KEPT    DAT"));
    // Fills the first 64 clusters with a letter directly in the image, so any old byte that
    // survives is visible. In the cluster of KEPT.DAT only the slack after its 100 bytes is
    // filled.
    for (std::uint32_t c = 2; c < 66; ++c)
        if (c == kept_cluster)
            patch(image, cluster_at(l, c) + 100, std::string(l.cluster - 100, 'g'));
        else
            patch(image, cluster_at(l, c), std::string(l.cluster, 'g'));
    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);

    ASSERT_EQ(v->make_directory({"D"}, noon, new_year), fat_error::none);
    const std::string bytes(1025, 'n');
    ASSERT_EQ(write_whole(*v, "D/NEW.DAT", bytes), fat_error::none);
    std::unique_ptr<fat_file> kept;
    ASSERT_EQ(v->open({"KEPT.DAT"}, kept), fat_error::none);
    // This lengthens a file from before the commit inside its own cluster. Those bytes must be
    // kept for a roll-back, so they do not appear in the count below.
    ASSERT_EQ(kept->write(100, "more", 4), fat_error::none);
    ASSERT_EQ(kept->close(), fat_error::none);
    ASSERT_EQ(v->flush(), fat_error::none);
    // The two clusters whole, and the file's slot in the directory twice
    // (made, then closed).
    EXPECT_EQ(device.bytes_written_without_old(), 2u * l.cluster + 2 * 32);

    fat_entry made;
    ASSERT_EQ(v->find({"D", "NEW.DAT"}, made), fat_error::none);
    EXPECT_EQ(bytes_at(image, cluster_at(l, made.first_cluster), l.cluster),
              bytes + std::string(l.cluster - bytes.size(), '\0'));
    // The slack after byte 104 still holds the old letter: only clusters newly taken are zeroed to
    // their end.
    EXPECT_EQ(bytes_at(image, cluster_at(l, kept_cluster) + 104, l.cluster - 104), std::string(l.cluster - 104, 'g'));
    EXPECT_EQ(get_file(image, "D/NEW.DAT"), bytes);
    EXPECT_EQ(get_file(image, "KEPT.DAT"), std::string(100, 'k') + "more");
    EXPECT_TRUE(passes_fsck(image));

    v.reset();
    device.roll_back();
    EXPECT_EQ(get_file(image, "KEPT.DAT"), std::string(100, 'k'));
    tool_output dir = run_tool({"mdir", "-b", "-i", image.medium(), "::/"});
    EXPECT_EQ(dir.out.find("::/D"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("::/KEPT.DAT"), std::string::npos) << dir.out;
    EXPECT_TRUE(passes_fsck(image));
}

// ---------------------------------------------------------------- broken images

struct broken_case {
    // The name goes into the test's name, after the kind of FAT.
    const char* name;
    // Breaks an image that holds A.TXT (3 clusters), B.TXT (2 clusters) and
    // D1\D2; returns the words the refusal must hold.
    std::function<std::string(const fat_image&, const layout&)> brk;
};

// Breaking begins from the root entry of A.TXT. Within an entry the cases change byte 0 for the
// name, 20 and 26 for the halves of the first cluster, and 28 for the size.
std::uint64_t a_entry(const fat_image& i, const layout& l)
{
    return entry_at(i, l, 0, "A       TXT");
}

std::uint64_t b_entry(const fat_image& i, const layout& l)
{
    return entry_at(i, l, 0, "B       TXT");
}

const broken_case chain_cases[] = {
    {"loop",
     [](const fat_image& i, const layout& l) {
         std::vector<std::uint32_t> a = chain_on(i, l, a_entry(i, l));
         // The last cluster now leads back to the first, so the chain has no end.
         set_fat_entry(i, l, a[2], a[0]);
         return std::string("\\A.TXT's clusters loop");
     }},
    {"cross_link",
     [](const fat_image& i, const layout& l) {
         std::vector<std::uint32_t> a = chain_on(i, l, a_entry(i, l)), b = chain_on(i, l, b_entry(i, l));
         // The last cluster of B.TXT now goes on into the second of A.TXT, which both files then
         // use; that is the cluster the message must name.
         set_fat_entry(i, l, b[1], a[1]);
         return "\\A.TXT and \\B.TXT share cluster " + std::to_string(a[1]);
     }},
    {"beyond_the_disk",
     [](const fat_image& i, const layout& l) {
         std::vector<std::uint32_t> a = chain_on(i, l, a_entry(i, l));
         // The highest valid number is clusters + 1, so this one is well past the end.
         set_fat_entry(i, l, a[0], l.clusters + 10);
         return "\\A.TXT's chain goes on to cluster " + std::to_string(l.clusters + 10) + ", beyond the disk";
     }},
    {"start_beyond_the_disk",
     [](const fat_image& i, const layout& l) {
         // This is the first number past the end. Its upper half is written on FAT32 alone, where
         // cluster numbers can need more than 16 bits.
         patch(i, a_entry(i, l) + 26, le_bytes(l.clusters + 2, 2));
         if (l.bits == 32)
             patch(i, a_entry(i, l) + 20, le_bytes((l.clusters + 2) >> 16, 2));
         return "\\A.TXT starts at cluster " + std::to_string(l.clusters + 2) + ", beyond the disk";
     }},
    {"free_cluster_in_chain",
     [](const fat_image& i, const layout& l) {
         std::vector<std::uint32_t> a = chain_on(i, l, a_entry(i, l));
         // An entry of 0 means a free cluster, so the chain runs into one that another file could
         // be given.
         set_fat_entry(i, l, a[1], 0);
         return "\\A.TXT's chain holds cluster " + std::to_string(a[1]) + ", which the FAT marks free";
     }},
    {"bad_cluster_in_chain",
     [](const fat_image& i, const layout& l) {
         std::vector<std::uint32_t> a = chain_on(i, l, a_entry(i, l));
         set_fat_entry(i, l, a[1], l.bits == 12 ? 0xFF7 : l.bits == 16 ? 0xFFF7 : 0x0FFFFFF7);
         return "\\A.TXT's chain holds cluster " + std::to_string(a[1]) + ", which the FAT marks bad";
     }},
    {"size_beyond_chain",
     [](const fat_image& i, const layout& l) {
         // One byte more than 3 clusters hold, the smallest size that the chain cannot carry.
         patch(i, a_entry(i, l) + 28, le_bytes(3 * l.cluster + 1, 4));
         return "\\A.TXT's size (" + std::to_string(3 * l.cluster + 1) + " bytes) is beyond its chain";
     }},
    {"chain_longer_than_size",
     [](const fat_image& i, const layout& l) {
         // Ten bytes need one cluster, so the other two would be space that no size accounts for.
         patch(i, a_entry(i, l) + 28, le_bytes(10, 4));
         return std::string("\\A.TXT's chain (3 clusters) is longer than its size (10 bytes) needs");
     }},
    {"directory_loop",
     [](const fat_image& i, const layout& l) {
         std::uint32_t d1 = entry_cluster(i, entry_at(i, l, 0, "D1         "));
         std::uint64_t d2 = entry_at(i, l, d1, "D2         ");
         // D2 now starts at the cluster of D1, its own parent, so a walk through the directories
         // would go round without end.
         patch(i, d2 + 26, le_bytes(d1 & 0xFFFF, 2));
         patch(i, d2 + 20, le_bytes(l.bits == 32 ? d1 >> 16 : 0, 2));
         return std::string("\\D1\\D2 leads back to \\D1");
     }},
    {"name_with_slash",
     [](const fat_image& i, const layout& l) {
         patch(i, b_entry(i, l), "B/");
         return std::string("the root directory holds an entry named \"B/.TXT\", a name DOS cannot hold");
     }},
    {"dot_dot_outside_the_dot_entries",
     [](const fat_image& i, const layout& l) {
         patch(i, b_entry(i, l), "..         ");
         return std::string("holds an entry named \"..\", a name DOS cannot hold");
     }},
    {"control_character",
     [](const fat_image& i, const layout& l) {
         // The message shows a question mark in place of the control character, which could not be
         // read on a screen.
         patch(i, b_entry(i, l) + 1, "\x01");
         return std::string("named \"B?.TXT\", a name DOS cannot hold");
     }},
    {"the_same_name_twice",
     [](const fat_image& i, const layout& l) {
         patch(i, b_entry(i, l), "A       TXT");
         return std::string("the root directory holds two entries named A.TXT");
     }},
    // Names are the same whatever their case: the later entry is told.
    {"the_same_name_twice_in_another_case",
     [](const fat_image& i, const layout& l) {
         patch(i, b_entry(i, l), "a       txt");
         return std::string("the root directory holds two entries named a.txt");
     }},
    {"long_name_of_another_entry",
     [](const fat_image& i, const layout& l) {
         put_long_named(i, "LongName.txt", "x");
         // "LongName.txt" has 12 characters and so fits in a single long-name slot of 13, which
         // lies directly before the short entry, 32 bytes back.
         std::uint64_t part = entry_at(i, l, 0, "LONGNAMETXT") - 32;
         std::string chars = "b.txt";
         std::string units;
         // A slot holds 13 units of 16 bits: here the 5 characters, a zero that ends the name, and
         // 0xFFFF in the 7 left over.
         for (std::size_t k = 0; k < 13; ++k)
             units += k < chars.size() ? le_bytes(static_cast<unsigned char>(chars[k]), 2)
                                       : k == chars.size() ? le_bytes(0, 2) : le_bytes(0xFFFF, 2);
         // The units lie in three pieces within the slot: 5 at byte 1, 6 at byte 14 and 2 at byte
         // 28. The checksum between them depends on the short name, which is unchanged, so the
         // slot still belongs to its entry.
         patch(i, part + 1, units.substr(0, 10));
         patch(i, part + 14, units.substr(10, 12));
         patch(i, part + 28, units.substr(22, 4));
         return std::string("\\LONGNAME.TXT's long name \"b.txt\" is also the name of \\B.TXT");
     }},
};

void PrintTo(const broken_case& c, std::ostream* out)
{
    *out << c.name;
}

class BrokenImages : public testing::TestWithParam<std::tuple<int, broken_case>> {
protected:
    void SetUp() override { SKIP_WITHOUT_FAT_TOOLS(); }
    test_pc pc;
};

TEST_P(BrokenImages, AreRefusedWithWhatIsWrongInWords)
{
    auto [bits, c] = GetParam();
    fat_image image = fresh_image(pc.root, bits);
    layout l = read_layout(image);
    // The messages and offsets depend on the kind of FAT, so the image must really be of the kind
    // asked for.
    ASSERT_EQ(l.bits, bits);
    // The cases rely on these lengths: 2 clusters and 5 bytes give A.TXT a chain of 3, and one
    // cluster and 5 bytes give B.TXT a chain of 2.
    put_file(image, "A.TXT", std::string(2 * l.cluster + 5, 'a'));
    put_file(image, "B.TXT", std::string(l.cluster + 5, 'b'));
    make_directory_on(image, "D1");
    make_directory_on(image, "D1/D2");
    {
        file_device device(image);
        std::string why;
        // The image must mount before it is broken, so that the refusal afterwards can only come
        // from the one change. The block ends this device before the image is patched.
        ASSERT_TRUE(fat_volume::mount(device, why)) << why;
    }
    std::string expected = c.brk(image, l);
    file_device device(image);
    std::string why;
    EXPECT_FALSE(fat_volume::mount(device, why));
    EXPECT_NE(why.find(expected), std::string::npos) << "said: " << why << "\nexpected: " << expected;
}

// Runs each way of breaking on each kind of FAT, under names such as fat12_loop.
INSTANTIATE_TEST_SUITE_P(Chains, BrokenImages,
                         testing::Combine(testing::Values(12, 16, 32), testing::ValuesIn(chain_cases)),
                         [](const testing::TestParamInfo<std::tuple<int, broken_case>>& info) {
                             return "fat" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

struct bpb_case {
    const char* field;
    // Place and length of the field in the boot sector; that many zero bytes are written there.
    std::size_t at, bytes;
    const char* expected;
};

TEST_F(FatVolume, ABootSectorWithAZeroFieldIsRefused)
{
    const bpb_case cases[] = {
        {"bytes per sector", 11, 2, "the boot sector says 0 bytes per sector"},
        {"sectors per cluster", 13, 1, "the boot sector says 0 sectors per cluster"},
        {"reserved sectors", 14, 2, "the boot sector says 0 reserved sectors"},
        {"FATs", 16, 1, "the boot sector says 0 FATs"},
        {"total sectors", 19, 2, "the boot sector says 0 sectors in all"},
        {"FAT size", 22, 2, "the boot sector says 0 sectors per FAT"},
    };
    for (int bits : {16, 32}) {
        for (const bpb_case& c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " " + c.field);
            // A new image for each field, so that the zeros of the case before are gone and just
            // one thing is wrong.
            fat_image image = fresh_image(pc.root, bits);
            patch(image, c.at, std::string(c.bytes, '\0'));
            // Two fields of the boot sector can hold this number, and the second counts when the
            // first is 0. Both must be cleared, or a valid count might still be found; the FAT
            // size below is the same on FAT32.
            if (std::string(c.field) == "total sectors")
                patch(image, 32, std::string(4, '\0'));
            if (std::string(c.field) == "FAT size")
                patch(image, 36, std::string(4, '\0'));
            file_device device(image);
            std::string why;
            EXPECT_FALSE(fat_volume::mount(device, why));
            EXPECT_EQ(why, c.expected);
        }
    }
}

// ---------------------------------------------------------------- device errors

TEST_F(FatVolume, AReadErrorOfTheDeviceIsAReadErrorNeverZeros)
{
    fat_image image = make_hard_disk(pc.root / "h.img", 32, "", 16);
    put_file(image, "A.TXT", std::string(5000, 'a'));
    make_directory_on(image, "D1");
    layout l = read_layout(image);
    std::uint32_t a = entry_cluster(image, a_entry(image, l));
    std::uint32_t d1 = entry_cluster(image, entry_at(image, l, 0, "D1         "));

    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    // Reading fails for a single byte inside the first cluster of A.TXT. It is set after the
    // mount, and the entry lies elsewhere, so open() still succeeds and the error first shows in
    // read().
    device.fail_reads(cluster_at(l, a) + 100, cluster_at(l, a) + 101);
    std::unique_ptr<fat_file> f;
    ASSERT_EQ(v->open({"A.TXT"}, f), fat_error::none);
    char buffer[5000];
    // Starts with a value other than 0, so that the check below proves that read() itself set the
    // count.
    std::size_t got = 99;
    EXPECT_EQ(f->read(0, buffer, sizeof buffer, got), fat_error::read_error);
    EXPECT_EQ(got, 0u);
    f.reset();

    // One byte in each area that mounting has to read, with the words expected for it. D1 is among
    // them because a mount reads the directories too, not just the root.
    const std::pair<std::uint64_t, const char*> at_mount[] = {
        {0, "the boot sector could not be read"},
        {l.fat_at + 1, "the FAT could not be read"},
        {l.root_at, "the root directory could not be read"},
        {cluster_at(l, d1), "\\D1 could not be read"},
    };
    for (const auto& [at, expected] : at_mount) {
        // A device of its own for each place, so that only one failing range is in effect.
        file_device failing(image);
        failing.fail_reads(at, at + 1);
        std::string why;
        EXPECT_FALSE(fat_volume::mount(failing, why));
        EXPECT_EQ(why, expected);
    }
}

TEST_F(FatVolume, AWriteErrorOfTheDeviceIsAWriteError)
{
    fat_image image = make_diskette(pc.root / "d.img", 1440);
    put_file(image, "A.TXT", "a");
    file_device device(image);
    auto v = mount_or_fail(device);
    ASSERT_TRUE(v);
    std::unique_ptr<fat_file> f;
    ASSERT_EQ(v->open({"A.TXT"}, f), fat_error::none);
    // Set after the mount and the open, so that both succeed and the changes below are the first
    // to meet the error.
    device.fail_writes(true);
    std::uint32_t free = v->free_clusters();
    std::string more(2000, 'b');
    // The file has one cluster of 512 bytes, and writing up to byte 2600 needs 6. The 5 taken for
    // it must be given back when the write fails, as the count after it checks.
    EXPECT_EQ(f->write(600, more.data(), more.size()), fat_error::write_error);
    EXPECT_EQ(v->free_clusters(), free);
    std::unique_ptr<fat_file> g;
    EXPECT_EQ(v->create({"B.TXT"}, noon, new_year, g), fat_error::write_error);
    EXPECT_EQ(v->make_directory({"DIR"}, noon, new_year), fat_error::write_error);
    EXPECT_EQ(v->remove_file({"A.TXT"}), fat_error::write_error);
    // The flush must report the failure as well: a caller that looked only at this result would
    // otherwise believe the changes to be on the disk.
    EXPECT_EQ(v->flush(), fat_error::write_error);
}

}  // namespace
