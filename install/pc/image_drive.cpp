// Diskette and hard-disk images as drive media. An image is looked at
// through mtools and served as a work folder of ours: a folder's entries are
// put there the first time DOS looks into it (small folders with their
// contents, large ones as files of the right size whose contents come when
// one is read), its clusters and directory slots are counted as DOS writes,
// and it is written back (image_writeback.cpp) before the waits for a key
// (A: and B:), when its diskette leaves the drive, and at the program's end.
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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "image_internal.h"
#include "mtools.h"
#include "pc_internal.h"

namespace fs = std::filesystem;

namespace dos {

namespace internal {

namespace {

// A folder whose files hold up to this much is unpacked in one go; in a
// larger one each file is read from the image when it is first opened.
constexpr std::uint64_t unpack_at_once_limit = 4u << 20;

// ===================================================================
// The images in the drives
// ===================================================================

struct failed_medium {
    std::string medium;
    file_identity identity;
    std::string problem;
};

std::string images_folder;  // one per run, holding every image's folder
int next_folder_number = 0;
std::vector<std::unique_ptr<image_mount>> mounts;
image_mount* in_drive[drive_count] = {};
std::string drive_medium[drive_count];
failed_medium failed[drive_count];
// Changes lost with a diskette that left its drive unwritten, one line each.
std::string lost_changes;

// The program waits for a key, and the PC is doing nothing of its own.
volatile sig_atomic_t waiting_for_key = 0;
volatile sig_atomic_t busy = 0;
volatile sig_atomic_t unsaved = 0;
volatile sig_atomic_t pending_signal = 0;

// ===================================================================
// Host helpers
// ===================================================================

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
// The work folders
// ===================================================================

// The work folders of runs that were killed (their process is gone): a
// killed program cannot remove its own.
void remove_folders_of_killed_runs(const std::string& tmp)
{
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        const std::string prefix = "install-pc-";
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* after = nullptr;
        long pid = std::strtol(name.c_str() + prefix.size(), &after, 10);
        struct stat st {};
        if (pid <= 0 || *after != '-' || lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            remove_folder(it->path().string());
    }
}

// A program ending without end_program (a test, a library exit) leaves no
// work folder behind either.
void remove_images_folder_at_exit()
{
    if (!images_folder.empty())
        remove_folder(images_folder);
}

bool make_images_folder()
{
    if (!images_folder.empty())
        return true;
    const char* env = std::getenv("TMPDIR");
    std::string tmp = env && *env ? env : "/tmp";
    static bool first = true;
    if (first) {
        first = false;
        remove_folders_of_killed_runs(tmp);
        std::atexit(remove_images_folder_at_exit);
    }
    std::string templ = tmp + "/install-pc-" + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(templ.data()))
        return false;
    std::error_code ec;
    images_folder = fs::canonical(templ, ec).string();
    if (ec)
        images_folder = templ;
    set_mtools_folder(images_folder);
    return true;
}

std::string medium_of(const image_mount& m)
{
    return medium_of(m, m.link);
}

std::int64_t clusters_for(const image_mount& m, std::uint64_t bytes)
{
    return static_cast<std::int64_t>((bytes + m.vol.cluster_bytes - 1) / m.vol.cluster_bytes);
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

// What is wrong with the file, for the drive's problem line, which names
// the drive and its variable before it.
std::string problem_line(int drive, const std::string& why)
{
    const char* what = drive < 2 ? "a FAT diskette image" : "a FAT disk image";
    return std::string("is not ") + what + ": " + why;
}

// Looks at the file, then lets mtools list its root; nothing and why not
// when it is no image this drive can take.
std::unique_ptr<image_mount> mount_image(int drive, const medium_file& mf, std::string& why)
{
    std::optional<volume> v = recognize_image(drive, mf, why);
    if (!v)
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
    m->vol = *v;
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
    m->free_clusters = static_cast<std::int64_t>(*out.bytes_free / v->cluster_bytes);
    load_folder(*m, "", out.directories.front());
    return m;
}

void let_go(image_mount* m)
{
    if (!m)
        return;
    drop_copy(*m);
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
    drive_medium[drive].clear();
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

// The record of the entry at relative (below the image's root) in its
// folder's record; nullptr when the folder or the entry has none.
entry_record* record_of(image_mount& m, const std::string& relative)
{
    auto folder = m.folders.find(parent_of(relative));
    if (folder == m.folders.end())
        return nullptr;
    auto e = folder->second.entries.find(last_of(relative));
    return e == folder->second.entries.end() ? nullptr : &e->second;
}

}  // namespace

// ===================================================================
// Shared by the image parts
// ===================================================================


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

// Our folders are never read-only (only files are): they go as they are.
void remove_folder(const std::string& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
}

std::string medium_of(const image_mount& m, const std::string& link)
{
    return m.vol.offset ? link + "@@" + std::to_string(m.vol.offset) : link;
}

std::int64_t directory_clusters(const image_mount& m, int slots)
{
    return std::max<std::int64_t>(1, clusters_for(m, static_cast<std::uint64_t>(slots) * 32));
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

void note_unsaved()
{
    bool any = false;
    for (const auto& m : mounts)
        any = any || !m->touched.empty();
    unsaved = any ? 1 : 0;
}

busy_section::busy_section()
{
    busy = busy + 1;
}

busy_section::~busy_section()
{
    busy = busy - 1;
    if (busy == 0 && waiting_for_key && pending_signal)
        dos::end_program(128 + pending_signal);
}

void image_file_replaced(const std::string& real_file, const file_identity& was, const file_identity& now)
{
    for (const auto& other : mounts)
        if (other->real_file == real_file && other->identity == was)
            other->identity = now;
}

// ===================================================================
// The hooks of the folder machinery
// ===================================================================

std::optional<std::string> image_root(int drive)
{
    const drive_state& d = disk.drives[drive];
    const std::string& medium_name = d.diskettes[static_cast<std::size_t>(d.diskette)];
    std::optional<medium_file> mf = image_medium(medium_name);
    if (!mf) {
        release(drive);
        return std::nullopt;
    }
    file_identity id = identity_of(mf->st);
    if (image_mount* m = in_drive[drive]) {
        if (drive_medium[drive] == medium_name && m->identity == id)
            return m->root;
        // Another diskette, or the file replaced while the program waited:
        // what was not written back is lost, as with a diskette pulled out.
        if (!m->touched.empty() && m->drives == (1u << drive))
            lost_changes += not_written_line(*m, "it was replaced or changed by another program meanwhile");
        release(drive);
    }
    if (failed[drive].medium == medium_name && failed[drive].identity == id)
        return std::string();
    busy_section working;
    image_mount* m = mounted(*mf);
    if (!m) {
        std::string why;
        std::unique_ptr<image_mount> fresh = mount_image(drive, *mf, why);
        if (!fresh) {
            failed[drive] = {medium_name, id, problem_line(drive, why)};
            return std::string();
        }
        mounts.push_back(std::move(fresh));
        m = mounts.back().get();
    }
    failed[drive] = {};
    in_drive[drive] = m;
    drive_medium[drive] = medium_name;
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
    entry_record* e = record_of(*m, relative);
    if (!e || e->unpacked || m->touched.count(relative))
        return true;
    busy_section working;
    if (!unpack_file(*m, relative, e->read_only)) {
        set_last_error(dos_error::read_fault);
        return false;
    }
    e->unpacked = true;
    return true;
}

bool image_name_reserved(const std::string& host_path)
{
    std::string relative;
    image_mount* m = mount_of(host_path, relative);
    if (!m)
        return false;
    const entry_record* e = record_of(*m, relative);
    return e && e->hidden;
}

namespace {

// A new entry at host_path, taking clusters of its own (a directory's one).
bool image_may_add(const std::string& host_path, int own_clusters)
{
    std::string relative;
    image_mount* m = mount_of(host_path, relative);
    if (!m)
        return true;
    if (image_name_reserved(host_path)) {
        set_last_error(dos_error::access_denied);
        return false;
    }
    return room_for_entry(*m, parent_of(relative), own_clusters);
}

}  // namespace

bool image_may_create(const std::string& host_path)
{
    return image_may_add(host_path, 0);
}

bool image_may_make_directory(const std::string& host_path)
{
    return image_may_add(host_path, 1);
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
    // The copy a write-back needs is made while the installer goes on.
    start_copy(*m);
}

bool on_image(const std::string& host_path)
{
    std::string relative;
    return mount_of(host_path, relative) != nullptr;
}

std::string outside_name(const std::string& host_path)
{
    std::string relative;
    const image_mount* m = mount_of(host_path, relative);
    if (!m)
        return host_path;
    std::string inside = relative;
    std::replace(inside.begin(), inside.end(), '/', '\\');
    if (inside.empty() || inside[0] != '\\')
        inside.insert(inside.begin(), '\\');
    return m->real_file + (m->partition ? "@" + std::to_string(m->partition) : "") + " " + inside;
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
        drive_medium[d].clear();
        failed[d] = {};
    }
    lost_changes.clear();
    for (const auto& m : mounts)
        drop_copy(*m);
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
    for (const auto& m : mounts)
        drop_copy(*m);
    mounts.clear();
    if (!images_folder.empty())
        remove_in_background(images_folder);
    images_folder.clear();
    unsaved = 0;
    return lines;
}

void raise_pending_signal()
{
    if (int sig = pending_signal)
        die_by_signal(sig);
}

std::string image_problem(int drive)
{
    if (!drive_exists(drive))
        return {};
    image_root(drive);
    return failed[drive].problem;
}

}  // namespace internal

using namespace internal;

void die_by_signal(int sig)
{
    log_signal(sig);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

std::string host_name(const std::string& host_path)
{
    return outside_name(host_path);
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

}  // namespace dos
