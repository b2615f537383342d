// Writing an image back: the changes of the work folder against the image
// as mtools commands, run on a copy beside the image, the copy listed and
// compared with the work folder, then put in the image's place in one step,
// so that the image file is always either as it was or as it was last
// written whole.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "image_internal.h"
#include "pc_internal.h"

namespace dos {

namespace {

void (*replace_hook)() = nullptr;

}  // namespace

namespace internal {

namespace {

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

// Where the new image is written: beside the original, one name for each
// partition of it that is served.
std::string copy_name(const image_mount& m)
{
    return m.real_file + ".saving" + (m.partition ? "-" + std::to_string(m.partition) : "");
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

}  // namespace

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

void start_copy(image_mount& m)
{
    // A diskette is copied in a moment: only a large image is worth a child.
    constexpr off_t large = 16 << 20;
    if (m.copier > 0 || m.identity.size < large)
        return;
    m.copy_of = m.identity;
    pid_t child = fork();
    if (child == 0) {
        std::string why;
        _exit(copy_beside(m, copy_name(m), why) ? 0 : 1);
    }
    m.copier = child;
}

void drop_copy(image_mount& m)
{
    if (m.copier > 0) {
        kill(m.copier, SIGKILL);
        while (waitpid(m.copier, nullptr, 0) < 0 && errno == EINTR) {
        }
        m.copier = -1;
    }
    unlink(copy_name(m).c_str());
}

// Writes the changes into a copy beside the image, checks it, and renames it
// over the image. False, with why, when the image stays as it was.
// The copy the child made, if it made one whole of the image as it is.
bool copy_made(image_mount& m)
{
    if (m.copier <= 0)
        return false;
    int status = 0;
    pid_t done;
    while ((done = waitpid(m.copier, &status, 0)) < 0 && errno == EINTR) {
    }
    m.copier = -1;
    struct stat st {};
    return done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(m.real_file.c_str(), &st) == 0 &&
           identity_of(st) == m.identity && m.copy_of == m.identity;
}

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
    std::string copy = copy_name(m);
    std::string link = m.folder + "/saving";
    unlink(link.c_str());
    mdir_output written;
    bool ok = (copy_made(m) || copy_beside(m, copy, why)) && symlink(copy.c_str(), link.c_str()) == 0 &&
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
    file_identity was = m.identity;  // a copy: the call changes m's too
    if (stat(m.real_file.c_str(), &st) == 0)
        image_file_replaced(m.real_file, was, identity_of(st));
    take_written_state(m, written);
    note_unsaved();
    return true;
}

}  // namespace internal

void on_image_replace(void (*hook)())
{
    replace_hook = hook;
}

}  // namespace dos
