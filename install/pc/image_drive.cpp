// Diskette and hard-disk images as drive media. An image is looked at
// through mtools and served as a work folder of ours: a folder's entries are
// put there the first time DOS looks into it (small folders with their
// contents, large ones as files of the right size whose contents come when
// one is read), and what DOS changes there is written back into a copy of
// the image, checked, and renamed over the original, so that the image file
// is always either as it was or as it was last written whole.
#include "image_drive.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "mtools.h"
#include "pc_internal.h"

namespace fs = std::filesystem;

namespace dos {

namespace {

void (*replace_hook)() = nullptr;

}  // namespace

namespace internal {

namespace {

// A folder whose files hold up to this much is unpacked in one go; in a
// larger one each file is read from the image when it is first opened.
constexpr std::uint64_t unpack_at_once_limit = 4u << 20;

constexpr std::uint64_t diskette_sizes[] = {163840, 184320, 327680, 368640, 737280, 1228800, 1474560, 2949120};

// ===================================================================
// What an image holds
// ===================================================================

struct volume {
    std::uint64_t offset = 0;        // of the FAT volume in the file
    std::uint64_t bytes = 0;         // its size as its boot sector says
    std::uint64_t room = 0;          // what the file (or partition) has for it
    std::uint32_t cluster_bytes = 0;
    std::uint32_t root_entries = 0;  // the root's fixed size; 0 on FAT32
    int fat_bits = 12;
};

struct entry_record {
    bool is_directory = false;
    std::uint64_t size = 0;
    bool read_only = false;
    bool hidden = false;   // hidden, system or a name DOS cannot see: kept out of the work folder
    bool unpacked = true;  // its contents are in the work folder
    int slots = 1;
};

// A folder of the image as it was at the last look or write.
struct folder_record {
    bool in_image = true;  // false: made since, not yet written
    std::map<std::string, entry_record> entries;
    int slots = 0;              // directory slots taken, label and dot entries included
    std::int64_t clusters = 1;  // clusters the directory takes (at least)
};

struct file_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    bool operator==(const file_identity&) const = default;
};

// What the work folder holds beyond the image: clusters and slots now.
struct usage {
    std::int64_t clusters = 0;
    std::map<std::string, int> slots;
};

struct image_mount {
    std::string named;      // the file as the drive's variable names it
    std::string real_file;  // where it is
    int partition = 0;      // as asked ("disk.img@2"); 0 for the first
    file_identity identity;
    volume vol;
    std::string folder;     // ours: disk/, the link, the stage
    std::string root;       // folder/disk, the drive's root
    std::string link;       // folder/medium, a link to real_file
    std::map<std::string, folder_record> folders;
    std::set<std::string> touched;  // relative paths changed since the last write-back
    std::optional<std::string> label;
    std::int64_t free_clusters = 0;
    std::optional<usage> counted;
    unsigned drives = 0;  // bit per drive holding it
};

struct failed_medium {
    std::string spec;
    file_identity identity;
    std::string problem;
};

std::string images_folder;  // one per run, holding every image's folder
int next_folder_number = 0;
std::vector<std::unique_ptr<image_mount>> mounts;
image_mount* in_drive[drive_count] = {};
std::string drive_spec[drive_count];
failed_medium failed[drive_count];
// Changes lost with a diskette that left its drive unwritten, one line each.
std::string lost_changes;

// The program waits for a key, and the PC is doing nothing of its own.
volatile sig_atomic_t waiting_for_key = 0;
volatile sig_atomic_t busy = 0;
volatile sig_atomic_t unsaved = 0;
volatile sig_atomic_t pending_signal = 0;

void note_unsaved()
{
    bool any = false;
    for (const auto& m : mounts)
        any = any || !m->touched.empty();
    unsaved = any ? 1 : 0;
}

// Marks the PC busy with an image, so that an ending signal waits for the
// end of that work; if one came meanwhile while the program waited for a
// key, the program ends as the work is done.
struct busy_section {
    busy_section() { busy = busy + 1; }
    ~busy_section()
    {
        busy = busy - 1;
        if (busy == 0 && waiting_for_key && pending_signal)
            dos::end_program(128 + pending_signal);
    }
    busy_section(const busy_section&) = delete;
    busy_section& operator=(const busy_section&) = delete;
};

// ===================================================================
// Host helpers
// ===================================================================

std::int64_t nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

file_identity identity_of(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool read_at(int fd, std::uint64_t offset, unsigned char* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string join(const std::string& folder, const std::string& relative)
{
    if (folder.empty() || relative.empty())
        return folder + relative;
    return folder + "/" + relative;
}

std::string parent_of(const std::string& relative)
{
    std::size_t cut = relative.find_last_of('/');
    return cut == std::string::npos ? std::string() : relative.substr(0, cut);
}

std::string last_of(const std::string& relative)
{
    std::size_t cut = relative.find_last_of('/');
    return cut == std::string::npos ? relative : relative.substr(cut + 1);
}

struct host_item {
    bool is_directory = false;
    std::uint64_t size = 0;
    bool writable = true;
};

// What a folder of ours holds, by name.
std::map<std::string, host_item> host_items(const std::string& folder)
{
    std::map<std::string, host_item> items;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return items;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        struct stat st {};
        if (n == "." || n == ".." || lstat((folder + "/" + n).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
            items[n] = {S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size), (st.st_mode & S_IWUSR) != 0};
    }
    closedir(dir);
    return items;
}

// A short name DOS can see, as the folder machinery takes names.
bool dos_visible(const std::string& name)
{
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
        return false;
    for (unsigned char c : name)
        if (c != '.' && (c <= 0x20 || c >= 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) || (c >= 'a' && c <= 'z')))
            return false;
    static const char* const devices[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (const char* d : devices)
        if (base == d)
            return false;
    return true;
}

// ===================================================================
// Recognising an image
// ===================================================================

// Reads the boot sector of a FAT volume; an empty reason when it is one.
volume read_boot_sector(const unsigned char* s, std::uint64_t offset, std::uint64_t room, std::string& why)
{
    volume v;
    v.offset = offset;
    v.room = room;
    std::uint32_t sector = le16(s + 11);
    std::uint32_t per_cluster = s[13];
    std::uint32_t reserved = le16(s + 14);
    std::uint32_t fats = s[16];
    std::uint32_t root_entries = le16(s + 17);
    std::uint32_t total = le16(s + 19) ? le16(s + 19) : le32(s + 32);
    std::uint32_t fat_sectors = le16(s + 22) ? le16(s + 22) : le32(s + 36);
    bool jump = s[0] == 0xEB || s[0] == 0xE9;
    bool sector_ok = sector == 512 || sector == 1024 || sector == 2048 || sector == 4096;
    bool cluster_ok = per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0;
    if (!jump || !sector_ok || !cluster_ok || reserved == 0 || fats == 0 || fats > 4 || s[21] < 0xF0 ||
        (s[21] > 0xF0 && s[21] < 0xF8) || total == 0 || fat_sectors == 0) {
        why = "it has no FAT boot sector";
        return v;
    }
    std::uint64_t root_sectors = (root_entries * 32u + sector - 1) / sector;
    std::uint64_t data_start = reserved + std::uint64_t{fats} * fat_sectors + root_sectors;
    if (data_start >= total) {
        why = "its boot sector does not describe a FAT volume";
        return v;
    }
    std::uint64_t clusters = (total - data_start) / per_cluster;
    v.fat_bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    v.cluster_bytes = sector * per_cluster;
    v.root_entries = v.fat_bits == 32 ? 0 : root_entries;
    v.bytes = std::uint64_t{total} * sector;
    return v;
}

bool dos_partition_type(unsigned char type)
{
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}

// The FAT volume of a hard-disk image: the whole file, or the partition
// asked for (else the first DOS one) of its partition table.
volume find_volume(int fd, std::uint64_t size, int partition, bool hard_disk, std::string& why)
{
    unsigned char s[512];
    if (size < 512 || !read_at(fd, 0, s, sizeof s)) {
        why = "it is too short to be a disk image";
        return {};
    }
    volume bare = read_boot_sector(s, 0, size, why);
    if (!hard_disk || (why.empty() && partition == 0))
        return bare;
    // A FAT volume over the whole file has no partition table to choose from.
    if (why.empty() || s[510] != 0x55 || s[511] != 0xAA) {
        if (partition)
            why = "it has no partition table";
        return {};
    }
    for (int i = 1; i <= 4; ++i) {
        const unsigned char* e = s + 446 + 16 * (i - 1);
        bool wanted = partition ? i == partition : dos_partition_type(e[4]);
        if (!wanted)
            continue;
        if (e[4] == 0)
            break;
        std::uint64_t start = std::uint64_t{le32(e + 8)} * 512;
        std::uint64_t length = std::uint64_t{le32(e + 12)} * 512;
        if (!dos_partition_type(e[4]) || length == 0 || start + 512 > size) {
            why = "its partition " + std::to_string(i) + " is no DOS partition";
            return {};
        }
        unsigned char b[512];
        if (!read_at(fd, start, b, sizeof b)) {
            why = "its partition " + std::to_string(i) + " cannot be read";
            return {};
        }
        why.clear();
        volume v = read_boot_sector(b, start, std::min(length, size - start), why);
        if (!why.empty())
            why = "its partition " + std::to_string(i) + ": " + why;
        return v;
    }
    why = partition ? "it has no partition " + std::to_string(partition) : "its partition table has no DOS partition";
    return {};
}

// What a diskette drive takes: FAT12 at one of the standard sizes.
std::string diskette_problem(std::uint64_t size, const volume& v)
{
    if (std::find(std::begin(diskette_sizes), std::end(diskette_sizes), size) == std::end(diskette_sizes))
        return "its size, " + std::to_string(size) + " bytes, is no diskette size";
    if (v.fat_bits != 12)
        return "it is FAT" + std::to_string(v.fat_bits) + ", where a diskette is FAT12";
    return {};
}

struct medium_file {
    std::string file;
    int partition = 0;
    struct stat st {};
};

// The drive's medium when it is an image file: the file itself, or
// "FILE@N" for partition N of a hard-disk image.
std::optional<medium_file> image_medium(const std::string& spec)
{
    medium_file m;
    m.file = spec;
    if (stat(spec.c_str(), &m.st) == 0)
        return S_ISDIR(m.st.st_mode) ? std::nullopt : std::optional<medium_file>(m);
    std::size_t at = spec.find_last_of('@');
    if (at == std::string::npos || at + 1 == spec.size() || at + 3 < spec.size() ||
        spec.find_first_not_of("0123456789", at + 1) != std::string::npos)
        return std::nullopt;
    m.file = spec.substr(0, at);
    m.partition = std::atoi(spec.c_str() + at + 1);
    if (m.partition < 1 || m.partition > 4 || stat(m.file.c_str(), &m.st) != 0 || S_ISDIR(m.st.st_mode))
        return std::nullopt;
    return m;
}

// ===================================================================
// The work folders
// ===================================================================

bool make_images_folder()
{
    if (!images_folder.empty())
        return true;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/install-pc-XXXXXX";
    if (!mkdtemp(templ.data()))
        return false;
    std::error_code ec;
    images_folder = fs::canonical(templ, ec).string();
    if (ec)
        images_folder = templ;
    set_mtools_folder(images_folder);
    return true;
}

std::string medium_of(const image_mount& m, const std::string& link)
{
    return m.vol.offset ? link + "@@" + std::to_string(m.vol.offset) : link;
}

std::string medium_of(const image_mount& m)
{
    return medium_of(m, m.link);
}

// Our folders are never read-only (only files are): they go as they are.
void remove_folder(const std::string& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
}

std::int64_t clusters_for(const image_mount& m, std::uint64_t bytes)
{
    return static_cast<std::int64_t>((bytes + m.vol.cluster_bytes - 1) / m.vol.cluster_bytes);
}

std::int64_t directory_clusters(const image_mount& m, int slots)
{
    return std::max<std::int64_t>(1, clusters_for(m, static_cast<std::uint64_t>(slots) * 32));
}

bool fixed_root(const image_mount& m, const std::string& relative)
{
    return relative.empty() && m.vol.root_entries != 0;
}

// Where a host path lies: the image and the path inside its work folder.
image_mount* mount_of(const std::string& host_path, std::string& relative)
{
    if (images_folder.empty() || host_path.compare(0, images_folder.size(), images_folder) != 0)
        return nullptr;
    for (const auto& m : mounts) {
        const std::string& root = m->root;
        if (host_path.compare(0, root.size(), root) != 0)
            continue;
        if (host_path.size() == root.size()) {
            relative.clear();
            return m.get();
        }
        if (host_path[root.size()] == '/') {
            relative = host_path.substr(root.size() + 1);
            return m.get();
        }
    }
    return nullptr;
}

// ===================================================================
// Unpacking
// ===================================================================

void set_read_only(const std::string& path, bool read_only)
{
    chmod(path.c_str(), read_only ? 0444 : 0644);
}

// One file's contents from the image, in place of what stands at its name.
bool unpack_file(image_mount& m, const std::string& relative, bool read_only)
{
    std::string fetched = m.folder + "/fetched";
    unlink(fetched.c_str());
    tool_result r = run_mtools("mcopy", {"-i", medium_of(m), "-n", "-m", image_name(relative), fetched});
    struct stat st {};
    if (!r.ok() || stat(fetched.c_str(), &st) != 0)
        return false;
    set_read_only(fetched, read_only);
    return rename(fetched.c_str(), join(m.root, relative).c_str()) == 0;
}

// A file of the right size whose contents come when it is first read.
bool place_unread_file(const std::string& path, std::uint64_t size, bool read_only)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    set_read_only(path, read_only);
    return ok;
}

// All files of a small folder in one run of mcopy, then each put under its
// short name; one that did not come that way is read alone.
void unpack_folder(image_mount& m, const std::string& relative, const std::vector<listed_entry>& files,
                   const std::map<std::string, entry_record>& records)
{
    std::string stage = m.folder + "/stage";
    remove_folder(stage);
    mkdir(stage.c_str(), 0700);
    std::string pattern = image_name(relative.empty() ? "*" : relative + "/*");
    run_mtools("mcopy", {"-i", medium_of(m), "-n", "-m", pattern, stage + "/"});
    for (const listed_entry& e : files) {
        std::string from = stage + "/" + e.shown_name;
        std::string to = join(m.root, join(relative, e.short_name));
        bool read_only = records.at(e.short_name).read_only;
        struct stat st {};
        if (stat(from.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == e.size &&
            rename(from.c_str(), to.c_str()) == 0)
            set_read_only(to, read_only);
        else if (!unpack_file(m, join(relative, e.short_name), read_only))
            place_unread_file(to, e.size, read_only);
    }
    remove_folder(stage);
}

struct entry_bits {
    bool read_only = false;
    bool hidden = false;
};

// The read-only, hidden and system bits, which mdir does not show, by short
// name (mattrib names an entry by its long name where it has one).
std::map<std::string, entry_bits> attributes_of(const image_mount& m, const listed_directory& listing)
{
    std::map<std::string, entry_bits> bits;
    if (listing.entries.empty())
        return bits;
    std::string pattern = image_name(listing.relative.empty() ? "*" : listing.relative + "/*");
    tool_result r = run_mtools("mattrib", {"-i", medium_of(m), pattern});
    std::map<std::string, listed_attributes> shown;
    for (const listed_attributes& a : parse_mattrib(r.out))
        shown[a.shown_name] = a;
    for (const listed_entry& e : listing.entries) {
        auto a = shown.find(e.shown_name);
        if (a != shown.end())
            bits[e.short_name] = {a->second.read_only && !e.is_directory, a->second.hidden};
    }
    return bits;
}

// The record of a folder from its listing; the slots its entries take.
folder_record record_of(const image_mount& m, const listed_directory& listing,
                        const std::map<std::string, entry_bits>& bits)
{
    folder_record rec;
    rec.slots = listing.relative.empty() ? (m.label ? 1 : 0) : 2;
    for (const listed_entry& e : listing.entries) {
        entry_record r;
        r.is_directory = e.is_directory;
        r.size = e.size;
        r.slots = e.slots;
        auto b = bits.find(e.short_name);
        if (b != bits.end()) {
            r.read_only = b->second.read_only;
            r.hidden = b->second.hidden;
        }
        r.hidden = r.hidden || !dos_visible(e.short_name);
        rec.slots += e.slots;
        rec.entries[e.short_name] = r;
    }
    rec.clusters = directory_clusters(m, rec.slots);
    return rec;
}

// Puts a folder's entries of the image into the work folder.
void load_folder(image_mount& m, const std::string& relative, const listed_directory& listing)
{
    folder_record rec = record_of(m, listing, attributes_of(m, listing));
    std::string host = join(m.root, relative);
    std::vector<listed_entry> files;
    std::uint64_t bytes = 0;
    for (const listed_entry& e : listing.entries) {
        entry_record& r = rec.entries[e.short_name];
        if (r.hidden)
            continue;
        if (e.is_directory) {
            mkdir((host + "/" + e.short_name).c_str(), 0755);
            continue;
        }
        files.push_back(e);
        bytes += e.size;
    }
    if (bytes <= unpack_at_once_limit) {
        if (!files.empty())
            unpack_folder(m, relative, files, rec.entries);
    } else {
        for (const listed_entry& e : files) {
            entry_record& r = rec.entries[e.short_name];
            r.unpacked = false;
            place_unread_file(host + "/" + e.short_name, e.size, r.read_only);
        }
    }
    m.folders[relative] = rec;
}

std::optional<listed_directory> list_in_image(const image_mount& m, const std::string& relative)
{
    tool_result r = run_mtools("mdir", {"-a", "-i", medium_of(m), image_name(relative)});
    if (!r.ok())
        return std::nullopt;
    mdir_output out = parse_mdir(r.out);
    for (const listed_directory& d : out.directories)
        if (d.relative == relative)
            return d;
    return std::nullopt;
}

// ===================================================================
// Mounting
// ===================================================================

std::string problem_line(int drive, const std::string& named, const std::string& why)
{
    const char* what = drive < 2 ? "a diskette image" : "a disk image";
    return std::string(1, drive_letter(drive)) + ": " + named + " is not " + what + " DOS can read: " + why + ".";
}

// Looks at the file, then lets mtools list its root; nothing and why not
// when it is no image this drive can take.
std::unique_ptr<image_mount> mount_image(int drive, const medium_file& mf, std::string& why)
{
    if (!S_ISREG(mf.st.st_mode)) {
        why = "it is not a regular file";
        return nullptr;
    }
    int fd = open(mf.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return nullptr;
    }
    std::uint64_t size = static_cast<std::uint64_t>(mf.st.st_size);
    volume v = find_volume(fd, size, mf.partition, drive >= 2, why);
    close(fd);
    if (why.empty() && drive < 2)
        why = mf.partition ? "a diskette has no partitions" : diskette_problem(size, v);
    if (why.empty() && v.bytes > v.room)
        why = "it is shorter than its boot sector says";
    if (!why.empty())
        return nullptr;
    if (!make_images_folder()) {
        why = "no work folder could be made for it";
        return nullptr;
    }
    auto m = std::make_unique<image_mount>();
    m->named = mf.file;
    std::error_code ec;
    m->real_file = fs::canonical(mf.file, ec).string();
    m->partition = mf.partition;
    m->identity = identity_of(mf.st);
    m->vol = v;
    m->folder = images_folder + "/image-" + std::to_string(++next_folder_number);
    m->root = m->folder + "/disk";
    m->link = m->folder + "/medium";
    if (ec || mkdir(m->folder.c_str(), 0700) != 0 || mkdir(m->root.c_str(), 0755) != 0 ||
        symlink(m->real_file.c_str(), m->link.c_str()) != 0) {
        why = "no work folder could be made for it";
        remove_folder(m->folder);
        return nullptr;
    }
    tool_result r = run_mtools("mdir", {"-a", "-i", medium_of(*m), image_name("")});
    mdir_output out = parse_mdir(r.out);
    if (!r.ok() || out.directories.empty() || !out.bytes_free) {
        why = r.started ? "mtools says: " + r.complaint() : "mtools, which reads images, could not be run";
        remove_folder(m->folder);
        return nullptr;
    }
    m->label = out.label;
    m->free_clusters = static_cast<std::int64_t>(*out.bytes_free / v.cluster_bytes);
    load_folder(*m, "", out.directories.front());
    return m;
}

void let_go(image_mount* m)
{
    if (!m)
        return;
    remove_folder(m->folder);
    mounts.erase(std::remove_if(mounts.begin(), mounts.end(), [&](const auto& p) { return p.get() == m; }),
                 mounts.end());
    note_unsaved();
}

// The drive no longer holds its image; the image is let go when no other
// drive holds it.
void release(int drive)
{
    image_mount* m = in_drive[drive];
    in_drive[drive] = nullptr;
    drive_spec[drive].clear();
    if (!m)
        return;
    m->drives &= ~(1u << drive);
    if (m->drives == 0)
        let_go(m);
}

image_mount* mounted(const medium_file& mf)
{
    for (const auto& m : mounts)
        if (m->identity.dev == mf.st.st_dev && m->identity.ino == mf.st.st_ino && m->partition == mf.partition &&
            m->identity == identity_of(mf.st))
            return m.get();
    return nullptr;
}

// ===================================================================
// Counting space
// ===================================================================

// Clusters and slots the work folder takes beyond the image, folder by
// folder: files grown, made or removed, entries added or freed, and the
// clusters a directory needs for its entries.
usage count_usage(const image_mount& m)
{
    usage u;
    for (const auto& [relative, rec] : m.folders) {
        int slots = rec.in_image ? rec.slots : 2;
        std::set<std::string> kept;
        for (const auto& [name, item] : host_items(join(m.root, relative))) {
            auto it = rec.entries.find(name);
            bool same = it != rec.entries.end() && !it->second.hidden && it->second.is_directory == item.is_directory;
            if (!item.is_directory)
                u.clusters += clusters_for(m, item.size);
            if (same) {
                kept.insert(name);
                if (!item.is_directory)
                    u.clusters -= clusters_for(m, it->second.size);
                continue;
            }
            ++slots;
            if (item.is_directory && !m.folders.count(join(relative, name)))
                u.clusters += 1;
        }
        for (const auto& [name, e] : rec.entries) {
            if (e.hidden || kept.count(name))
                continue;
            slots -= e.slots;
            if (!e.is_directory)
                u.clusters -= clusters_for(m, e.size);
        }
        u.slots[relative] = slots;
        if (!fixed_root(m, relative))
            u.clusters += std::max<std::int64_t>(0, directory_clusters(m, slots) - (rec.in_image ? rec.clusters : 0));
    }
    return u;
}

usage& counted(image_mount& m)
{
    if (!m.counted)
        m.counted = count_usage(m);
    return *m.counted;
}

bool no_room()
{
    set_last_error(dos_error::insufficient_disk_space);
    return false;
}

// Room for one more entry in a folder, and clusters beyond it.
bool room_for_entry(image_mount& m, const std::string& folder, std::int64_t more_clusters)
{
    usage& u = counted(m);
    int slots = u.slots.count(folder) ? u.slots[folder] : 2;
    if (fixed_root(m, folder)) {
        if (slots + 1 > static_cast<int>(m.vol.root_entries))
            return no_room();
    } else {
        more_clusters += directory_clusters(m, slots + 1) - directory_clusters(m, slots);
    }
    if (u.clusters + more_clusters > m.free_clusters)
        return no_room();
    return true;
}

// ===================================================================
// Writing back
// ===================================================================

// What the work folder changed against the image, as mtools commands.
struct change_plan {
    std::vector<std::string> deletions;   // files
    std::vector<std::string> deletetrees; // directories
    std::map<std::string, std::vector<std::string>> copies;  // target folder -> host sources
    std::set<std::string> recursive;      // target folders whose sources hold directories
    std::vector<std::string> read_only;   // image paths to mark
    std::set<std::string> checked;        // folders to list afterwards
};

// Every folder of a directory made since the last write-back.
void add_new_tree(const image_mount& m, const std::string& relative, change_plan& plan)
{
    plan.checked.insert(relative);
    for (const auto& [name, item] : host_items(join(m.root, relative))) {
        std::string path = join(relative, name);
        if (item.is_directory)
            add_new_tree(m, path, plan);
        else if (!item.writable)
            plan.read_only.push_back(image_name(path));
    }
}

void plan_addition(const image_mount& m, const std::string& relative, const std::string& name, const host_item& item,
                   change_plan& plan)
{
    std::string path = join(relative, name);
    plan.copies[relative].push_back(join(m.root, path));
    plan.checked.insert(relative);
    if (item.is_directory) {
        plan.recursive.insert(relative);
        add_new_tree(m, path, plan);
    } else if (!item.writable) {
        plan.read_only.push_back(image_name(path));
    }
}

void plan_folder(const image_mount& m, const std::string& relative, const folder_record& rec, change_plan& plan)
{
    std::map<std::string, host_item> items = host_items(join(m.root, relative));
    for (const auto& [name, e] : rec.entries) {
        if (e.hidden)
            continue;
        std::string path = join(relative, name);
        auto it = items.find(name);
        bool gone = it == items.end() || it->second.is_directory != e.is_directory;
        // A rewritten file is copied over its entry (mcopy -o).
        bool rewritten = !gone && !e.is_directory && m.touched.count(path);
        if (gone) {
            (e.is_directory ? plan.deletetrees : plan.deletions).push_back(image_name(path));
            plan.checked.insert(relative);
        }
        if (rewritten || (gone && it != items.end()))
            plan_addition(m, relative, name, it->second, plan);
    }
    for (const auto& [name, item] : items)
        if (!rec.entries.count(name))
            plan_addition(m, relative, name, item, plan);
}

change_plan plan_changes(const image_mount& m)
{
    change_plan plan;
    for (const auto& [relative, rec] : m.folders) {
        struct stat st {};
        if (!rec.in_image || stat(join(m.root, relative).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Inside a directory made since, everything is copied with it.
        bool under_new = false;
        for (std::string p = relative; !p.empty() && !under_new;) {
            p = parent_of(p);
            auto up = m.folders.find(p);
            under_new = up != m.folders.end() && !up->second.in_image;
        }
        if (!under_new)
            plan_folder(m, relative, rec, plan);
    }
    return plan;
}

bool run_step(const char* tool, std::vector<std::string> args, std::string& why)
{
    tool_result r = run_mtools(tool, args);
    if (r.ok())
        return true;
    why = std::string(tool) + " says: " + r.complaint();
    return false;
}

bool apply_plan(const change_plan& plan, const std::string& medium, std::string& why)
{
    if (!plan.deletions.empty()) {
        std::vector<std::string> args = {"-i", medium};
        args.insert(args.end(), plan.deletions.begin(), plan.deletions.end());
        if (!run_step("mdel", args, why))
            return false;
    }
    if (!plan.deletetrees.empty()) {
        std::vector<std::string> args = {"-i", medium};
        args.insert(args.end(), plan.deletetrees.begin(), plan.deletetrees.end());
        if (!run_step("mdeltree", args, why))
            return false;
    }
    for (const auto& [folder, sources] : plan.copies) {
        std::vector<std::string> args = {"-i", medium, "-o", "-m"};
        if (plan.recursive.count(folder))
            args.push_back("-s");
        args.insert(args.end(), sources.begin(), sources.end());
        args.push_back(image_name(folder.empty() ? "" : folder + "/"));
        if (!run_step("mcopy", args, why))
            return false;
    }
    if (!plan.read_only.empty()) {
        std::vector<std::string> args = {"-i", medium, "+r"};
        args.insert(args.end(), plan.read_only.begin(), plan.read_only.end());
        if (!run_step("mattrib", args, why))
            return false;
    }
    return true;
}

// The written copy must list exactly what the work folder holds (and the
// entries DOS does not see, as they were).
bool listing_matches(const image_mount& m, const listed_directory& d)
{
    std::map<std::string, host_item> items = host_items(join(m.root, d.relative));
    auto rec = m.folders.find(d.relative);
    std::size_t hidden = 0;
    for (const listed_entry& e : d.entries) {
        auto it = items.find(e.short_name);
        if (it != items.end()) {
            if (it->second.is_directory != e.is_directory || (!e.is_directory && it->second.size != e.size))
                return false;
            continue;
        }
        bool was_hidden = rec != m.folders.end() && rec->second.entries.count(e.short_name) &&
                          rec->second.entries.at(e.short_name).hidden;
        if (!was_hidden)
            return false;
        ++hidden;
    }
    return d.entries.size() - hidden == items.size();
}

bool check_written(const image_mount& m, const change_plan& plan, const std::string& medium, mdir_output& out,
                   std::string& why)
{
    std::vector<std::string> args = {"-a", "-i", medium};
    for (const std::string& folder : plan.checked)
        args.push_back(image_name(folder));
    tool_result r = run_mtools("mdir", args);
    out = parse_mdir(r.out);
    bool complete = r.ok() && out.directories.size() == plan.checked.size() && out.bytes_free;
    for (const listed_directory& d : out.directories)
        complete = complete && plan.checked.count(d.relative) && listing_matches(m, d);
    if (!complete)
        why = "the written image did not list what was written";
    return complete;
}

// A copy of the image: a clone where the file system makes one, else one
// that keeps the holes, so that a large, mostly empty hard-disk image costs
// no more than its data.
bool copy_image(int in, int out, off_t size)
{
    if (ioctl(out, FICLONE, in) == 0)
        return true;
    off_t at = 0;
    while (at < size) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;
        off_t hole = data < 0 ? size : lseek(in, data, SEEK_HOLE);
        if (data < 0)
            data = at;
        if (hole < 0)
            hole = size;
        off_t from = data, to = data;
        while (from < hole) {
            ssize_t n = copy_file_range(in, &from, out, &to, static_cast<std::size_t>(hole - from), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // No copy_file_range between these files: plain reads and writes.
                char buffer[1 << 16];
                ssize_t got = pread(in, buffer, std::min<off_t>(sizeof buffer, hole - from), from);
                if (got <= 0 || pwrite(out, buffer, static_cast<std::size_t>(got), to) != got)
                    return false;
                from += got;
                to += got;
            }
        }
        at = hole;
    }
    return ftruncate(out, size) == 0;
}

// The new image beside the original, with the original's permissions.
bool copy_beside(const image_mount& m, const std::string& copy, std::string& why)
{
    unlink(copy.c_str());
    int in = open(m.real_file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0) {
        if (in >= 0)
            close(in);
        why = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0 && copy_image(in, out, st.st_size);
    int err = errno;
    if (out >= 0) {
        if (fchown(out, st.st_uid, st.st_gid) != 0) {
            // Not ours to give away: the copy stays the user's own.
        }
        ok = fchmod(out, st.st_mode & 07777) == 0 && ok;
        ok = close(out) == 0 && ok;
    }
    close(in);
    if (!ok)
        why = std::string("no copy could be written beside it (") + std::strerror(err) + ")";
    return ok;
}

// Removes a file or folder without waiting for it: deleting a large image
// can keep a file system busy for a while (with online discard, longer than
// the copy took). A detached grandchild does it, out of the terminal's
// signals; the program itself has one thread, so the child may do anything.
void remove_in_background(const std::string& path)
{
    pid_t child = fork();
    if (child < 0) {
        remove_folder(path);
        return;
    }
    if (child == 0) {
        if (fork() == 0) {
            close_range(0, ~0u, 0);
            setsid();
            remove_folder(path);
        }
        _exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Puts the written copy in the image's place in one step. The names are
// exchanged, then the old image goes: a plain rename over the image would
// make some file systems (ext4) write the whole copy out first, which costs
// a large image more than the copy itself.
bool replace_file(const std::string& copy, const std::string& image)
{
    if (renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, image.c_str(), RENAME_EXCHANGE) != 0)
        return rename(copy.c_str(), image.c_str()) == 0;
    static int replaced = 0;
    std::string old = image + ".replaced-" + std::to_string(getpid()) + "-" + std::to_string(++replaced);
    if (rename(copy.c_str(), old.c_str()) == 0)
        remove_in_background(old);
    else
        unlink(copy.c_str());
    return true;
}

// After a write-back the records are what the image now holds: the bits
// as the work folder has them, the entries DOS does not see as they were.
void take_written_state(image_mount& m, const mdir_output& out)
{
    for (const listed_directory& d : out.directories) {
        folder_record old = m.folders.count(d.relative) ? m.folders[d.relative] : folder_record{};
        std::map<std::string, entry_bits> bits;
        for (const auto& [name, item] : host_items(join(m.root, d.relative)))
            bits[name].read_only = !item.writable && !item.is_directory;
        for (const auto& [name, e] : old.entries)
            if (e.hidden)
                bits[name] = {e.read_only, true};
        folder_record rec = record_of(m, d, bits);
        for (auto& [name, r] : rec.entries)
            if (old.entries.count(name) && !m.touched.count(join(d.relative, name)))
                r.unpacked = old.entries[name].unpacked;
        if (old.in_image)
            rec.clusters = std::max(rec.clusters, old.clusters);
        m.folders[d.relative] = rec;
    }
    if (out.bytes_free)
        m.free_clusters = static_cast<std::int64_t>(*out.bytes_free / m.vol.cluster_bytes);
    m.touched.clear();
    m.counted.reset();
}

// Writes the changes into a copy beside the image, checks it, and renames it
// over the image. False, with why, when the image stays as it was.
bool write_back(image_mount& m, std::string& why)
{
    if (m.touched.empty())
        return true;
    busy_section working;
    struct stat st {};
    if (stat(m.real_file.c_str(), &st) != 0 || identity_of(st) != m.identity) {
        why = "it was replaced or changed by another program meanwhile";
        return false;
    }
    change_plan plan = plan_changes(m);
    if (plan.checked.empty()) {
        m.touched.clear();
        note_unsaved();
        return true;
    }
    std::string copy = m.real_file + ".saving";
    std::string link = m.folder + "/saving";
    unlink(link.c_str());
    mdir_output written;
    bool ok = copy_beside(m, copy, why) && symlink(copy.c_str(), link.c_str()) == 0 &&
              apply_plan(plan, medium_of(m, link), why) && check_written(m, plan, medium_of(m, link), written, why);
    // The rename is what makes the change whole: a killed program leaves the
    // old image or the new one. The copy is not forced to the disk first
    // (which would cost a hard-disk image seconds); on a machine that
    // crashes, the file system's own ordering of a replacing rename decides.
    if (ok && fault_now()) {
        why = "the written copy could not be stored";
        ok = false;
    }
    if (ok && replace_hook)
        replace_hook();
    if (ok && !replace_file(copy, m.real_file)) {
        why = std::string("it could not be replaced (") + std::strerror(errno) + ")";
        ok = false;
    }
    unlink(link.c_str());
    if (!ok) {
        unlink(copy.c_str());
        return false;
    }
    // Other partitions of the same file are in the new one unchanged.
    file_identity old = m.identity;
    if (stat(m.real_file.c_str(), &st) == 0)
        for (const auto& other : mounts)
            if (other->real_file == m.real_file && other->identity == old)
                other->identity = identity_of(st);
    take_written_state(m, written);
    note_unsaved();
    return true;
}

// "B: /home/u/blank1.img was not written: why.", for the drive holding it.
std::string not_written_line(const image_mount& m, const std::string& why)
{
    int drive = 0;
    while (drive + 1 < drive_count && !(m.drives & (1u << drive)))
        ++drive;
    return std::string(1, drive_letter(drive)) + ": " + m.named + " was not written: " + why + ".\n";
}

// Writes back the images chosen; a line for each one that stays unwritten.
std::string save_where(bool (*which)(const image_mount&))
{
    std::string lines;
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        std::string why;
        if (which(*mounts[i]) && !write_back(*mounts[i], why))
            lines += not_written_line(*mounts[i], why);
    }
    return lines;
}

bool in_diskette_drive(const image_mount& m)
{
    return (m.drives & 3u) != 0;
}

bool any_image(const image_mount&)
{
    return true;
}

}  // namespace

// ===================================================================
// The hooks of the folder machinery
// ===================================================================

std::optional<std::string> image_root(int drive)
{
    const drive_state& d = disk.drives[drive];
    const std::string& spec = d.diskettes[static_cast<std::size_t>(d.diskette)];
    std::optional<medium_file> mf = image_medium(spec);
    if (!mf) {
        release(drive);
        return std::nullopt;
    }
    file_identity id = identity_of(mf->st);
    if (image_mount* m = in_drive[drive]) {
        if (drive_spec[drive] == spec && m->identity == id)
            return m->root;
        // Another diskette, or the file replaced while the program waited:
        // what was not written back is lost, as with a diskette pulled out.
        if (!m->touched.empty() && m->drives == (1u << drive))
            lost_changes += not_written_line(*m, "it was replaced or changed by another program meanwhile");
        release(drive);
    }
    if (failed[drive].spec == spec && failed[drive].identity == id)
        return std::string();
    busy_section working;
    image_mount* m = mounted(*mf);
    if (!m) {
        std::string why;
        std::unique_ptr<image_mount> fresh = mount_image(drive, *mf, why);
        if (!fresh) {
            failed[drive] = {spec, id, problem_line(drive, mf->file, why)};
            return std::string();
        }
        mounts.push_back(std::move(fresh));
        m = mounts.back().get();
    }
    failed[drive] = {};
    in_drive[drive] = m;
    drive_spec[drive] = spec;
    m->drives |= 1u << drive;
    return m->root;
}

void image_list_folder(const std::string& host_dir)
{
    std::string relative;
    image_mount* m = mount_of(host_dir, relative);
    if (!m || m->folders.count(relative))
        return;
    struct stat st {};
    if (stat(host_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    busy_section working;
    auto parent = m->folders.find(parent_of(relative));
    bool from_image = !relative.empty() && parent != m->folders.end() && parent->second.in_image &&
                      parent->second.entries.count(last_of(relative)) &&
                      parent->second.entries.at(last_of(relative)).is_directory;
    std::optional<listed_directory> listing;
    if (from_image)
        listing = list_in_image(*m, relative);
    if (listing) {
        load_folder(*m, relative, *listing);
    } else {
        folder_record made;
        made.in_image = false;
        m->folders[relative] = made;
    }
    m->counted.reset();
}

bool image_fetch(const std::string& host_path)
{
    std::string relative;
    image_mount* m = mount_of(host_path, relative);
    if (!m)
        return true;
    auto folder = m->folders.find(parent_of(relative));
    if (folder == m->folders.end() || !folder->second.entries.count(last_of(relative)))
        return true;
    entry_record& e = folder->second.entries[last_of(relative)];
    if (e.unpacked || m->touched.count(relative))
        return true;
    busy_section working;
    if (!unpack_file(*m, relative, e.read_only)) {
        set_last_error(dos_error::read_fault);
        return false;
    }
    e.unpacked = true;
    return true;
}

bool image_name_reserved(const std::string& host_path)
{
    std::string relative;
    image_mount* m = mount_of(host_path, relative);
    if (!m)
        return false;
    auto folder = m->folders.find(parent_of(relative));
    if (folder == m->folders.end())
        return false;
    auto e = folder->second.entries.find(last_of(relative));
    return e != folder->second.entries.end() && e->second.hidden;
}

bool image_may_create(const std::string& host_path)
{
    std::string relative;
    image_mount* m = mount_of(host_path, relative);
    if (!m)
        return true;
    if (image_name_reserved(host_path)) {
        set_last_error(dos_error::access_denied);
        return false;
    }
    return room_for_entry(*m, parent_of(relative), 0);
}

bool image_may_make_directory(const std::string& host_path)
{
    std::string relative;
    image_mount* m = mount_of(host_path, relative);
    if (!m)
        return true;
    if (image_name_reserved(host_path)) {
        set_last_error(dos_error::access_denied);
        return false;
    }
    return room_for_entry(*m, parent_of(relative), 1);
}

bool image_may_grow(const std::string& host_path, std::uint64_t old_size, std::uint64_t new_size)
{
    std::string relative;
    image_mount* m = mount_of(host_path, relative);
    if (!m)
        return true;
    std::int64_t more = clusters_for(*m, new_size) - clusters_for(*m, old_size);
    if (more <= 0)
        return true;
    usage& u = counted(*m);
    if (u.clusters + more > m->free_clusters)
        return no_room();
    u.clusters += more;
    return true;
}

void image_changed(const std::string& host_path)
{
    std::string relative;
    image_mount* m = mount_of(host_path, relative);
    if (!m)
        return;
    m->touched.insert(relative);
    m->counted.reset();
    unsaved = 1;
}

bool on_image(const std::string& host_path)
{
    std::string relative;
    return mount_of(host_path, relative) != nullptr;
}

// Write protection of an image is its file's, and its folder's, as a new
// image takes the old one's place there.
bool image_write_protected(int drive)
{
    const image_mount* m = in_drive[drive];
    return m && (!owner_can_write(m->real_file) || !owner_can_write(parent_folder(m->real_file)));
}

void image_leaves_drive(int drive)
{
    image_mount* m = in_drive[drive];
    if (!m)
        return;
    busy_section working;
    std::string why;
    if (m->drives == (1u << drive) && !write_back(*m, why))
        lost_changes += not_written_line(*m, why);
    release(drive);
}

std::optional<std::string> image_label(int drive)
{
    std::optional<std::string> root = image_root(drive);
    if (!root)
        return std::nullopt;
    const image_mount* m = in_drive[drive];
    if (m && m->label)
        return *m->label;
    const drive_state& d = disk.drives[drive];
    std::string named = m ? m->named : d.diskettes[static_cast<std::size_t>(d.diskette)];
    return fs::path(named).filename().string();
}

void key_wait_begins()
{
    if (pending_signal)
        dos::end_program(128 + pending_signal);
    {
        busy_section working;
        save_where(in_diskette_drive);
    }
    if (pending_signal)
        dos::end_program(128 + pending_signal);
    waiting_for_key = 1;
}

void key_wait_ends()
{
    waiting_for_key = 0;
}

void forget_images()
{
    for (int d = 0; d < drive_count; ++d) {
        in_drive[d] = nullptr;
        drive_spec[d].clear();
        failed[d] = {};
    }
    lost_changes.clear();
    mounts.clear();
    if (!images_folder.empty())
        remove_folder(images_folder);
    images_folder.clear();
    unsaved = 0;
}

std::string end_images()
{
    busy_section working;
    std::string lines = lost_changes + save_where(any_image);
    lost_changes.clear();
    for (int d = 0; d < drive_count; ++d)
        in_drive[d] = nullptr;
    mounts.clear();
    if (!images_folder.empty())
        remove_in_background(images_folder);
    images_folder.clear();
    unsaved = 0;
    return lines;
}

void raise_pending_signal()
{
    int sig = pending_signal;
    if (!sig)
        return;
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace internal

using namespace internal;

std::string drive_problem(int drive)
{
    if (!drive_exists(drive))
        return {};
    image_root(drive);
    return failed[drive].problem;
}

bool save_images()
{
    busy_section working;
    return save_where(any_image).empty();
}

bool end_on_signal(int sig)
{
    if (!unsaved)
        return true;
    if (waiting_for_key && !busy) {
        end_images();
        return true;
    }
    pending_signal = sig;
    return false;
}

void on_image_replace(void (*hook)())
{
    replace_hook = hook;
}

}  // namespace dos
