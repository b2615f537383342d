// Diskette and hard-disk images as drive media, read and written in place:
// the FAT volume (fat_volume.cpp) over the image's bytes (image_store.cpp,
// with its rollback journal). One image is one drive of one program: the
// file is locked while it is a drive, and refused when another process
// holds it open for writing.
#include "pc/media/image_drive.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pc/console/console_internal.h"
#include "pc/console/program_end.h"
#include "pc/log/log.h"
#include "pc/media/fat_volume.h"
#include "pc/media/image_internal.h"
#include "pc/media/image_store.h"
#include "pc/media/medium.h"
#include "pc/media/overlay.h"
#include "pc/names/dos_names.h"
#include "pc/pc_state.h"
#include "pc/test_hooks.h"

namespace fs = std::filesystem;

namespace dos {

namespace internal {

namespace {

// Outside the PC's state: the handler of an ending signal reads and sets them.
// The program waits for a key, and the PC is doing nothing of its own.
volatile sig_atomic_t waiting_for_key = 0;
volatile sig_atomic_t busy = 0;
volatile sig_atomic_t unsaved = 0;
volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t ending = 0;

dos_error dos_error_of(fat_error e)
{
    switch (e) {
    case fat_error::none: return dos_error::none;
    case fat_error::not_found: return dos_error::file_not_found;
    case fat_error::path_not_found: return dos_error::path_not_found;
    case fat_error::exists: return dos_error::already_exists;
    case fat_error::not_a_file:
    case fat_error::not_empty: return dos_error::access_denied;
    case fat_error::no_room: return dos_error::insufficient_disk_space;
    case fat_error::read_error: return dos_error::read_fault;
    case fat_error::write_error: return dos_error::write_fault;
    }
    return dos_error::write_fault;
}

// The host's time now in DOS's form, for new and written entries.
struct dos_stamp {
    std::uint16_t time = 0, date = 0;
};

dos_stamp stamp_now()
{
    std::time_t now = std::time(nullptr);
    std::tm t {};
    localtime_r(&now, &t);
    dos_stamp s;
    int year = std::clamp(t.tm_year + 1900, 1980, 2107);
    s.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    s.time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return s;
}

// ===================================================================
// Image files open in this program
// ===================================================================

// The image files open in this program (pc_state.h): one descriptor and one
// lock each, shared by the partitions of it that are drives.
std::vector<std::unique_ptr<open_image>>& open_images = the_pc.booted.open_images;

void release_file(open_image* f)
{
    if (!f || --f->users > 0)
        return;
    ::close(f->fd);
    ::close(f->lock_fd);
    std::erase_if(open_images, [&](const std::unique_ptr<open_image>& o) { return o.get() == f; });
}

// A small file of /proc, whole.
std::string read_small_file(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The process (other than this one) that holds the file open for writing,
// as "dosbox (process 4711)"; empty when none does.
std::string writer_of(const struct stat& image)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return {};
    std::string found;
    std::string self = std::to_string(getpid());
    while (const dirent* p = readdir(proc)) {
        std::string pid = p->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::string fd_dir = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        if (!fds)
            continue;
        while (const dirent* e = readdir(fds)) {
            struct stat st {};
            if (e->d_name[0] == '.' || stat((fd_dir + "/" + e->d_name).c_str(), &st) != 0 ||
                st.st_dev != image.st_dev || st.st_ino != image.st_ino)
                continue;
            std::string info = read_small_file("/proc/" + pid + "/fdinfo/" + e->d_name);
            std::size_t at = info.find("flags:");
            unsigned long flags = at == std::string::npos ? 0 : std::strtoul(info.c_str() + at + 6, nullptr, 8);
            if ((flags & O_ACCMODE) == O_RDONLY)
                continue;
            std::string comm = read_small_file("/proc/" + pid + "/comm");
            if (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            found = (comm.empty() ? "a process" : comm) + " (process " + pid + ")";
            break;
        }
        closedir(fds);
        if (!found.empty())
            break;
    }
    closedir(proc);
    return found;
}

// Another process has the file open for writing. A read lease is granted
// only when none has: three calls where a look through /proc costs one for
// every descriptor of every process, which is only paid to name the writer
// (or where the file system grants no leases).
bool opened_for_writing_elsewhere(int read_only_fd)
{
    if (fcntl(read_only_fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(read_only_fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return true;
}

// Opens and locks an image file, or finds it open already. Nothing, with
// why, when it cannot be opened; busy tells that another program has it. The lock is held on a descriptor for
// reading, so that the lease can be asked for before this program itself
// opens the file for writing.
open_image* use_file(const image_file& f, std::string& why, bool& busy)
{
    busy = false;
    for (const auto& o : open_images)
        if (o->dev == f.st.st_dev && o->ino == f.st.st_ino) {
            ++o->users;
            return o.get();
        }
    std::string name = fs::path(f.file).filename().string();
    // A diskette of an archive is ours alone and takes no writes.
    if (f.memory_fd >= 0) {
        auto o = std::make_unique<open_image>();
        o->dev = f.st.st_dev;
        o->ino = f.st.st_ino;
        o->fd = ::dup(f.memory_fd);
        o->lock_fd = ::dup(f.memory_fd);
        o->users = 1;
        open_images.push_back(std::move(o));
        return open_images.back().get();
    }
    // A fifo or device put there must not hold the program up: it is no image.
    if (!S_ISREG(f.st.st_mode)) {
        why = "it is not a regular file";
        return nullptr;
    }
    int lock_fd = ::open(f.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lock_fd < 0) {
        why = std::string("it cannot be read (") + std::strerror(errno) + ")";
        return nullptr;
    }
    struct stat st {};
    if (fstat(lock_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != f.st.st_dev || st.st_ino != f.st.st_ino) {
        ::close(lock_fd);
        why = "it was replaced while it was opened";
        return nullptr;
    }
    // A check run's lock is shared: its overlay keeps the file open after the
    // drive lets it go, and two check runs may read one image.
    if (flock(lock_fd, (checking() ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        ::close(lock_fd);
        why = name + " is in use by another program";
        busy = true;
        return nullptr;
    }
    // An emulator still running on it would write its own cache over ours.
    if (opened_for_writing_elsewhere(lock_fd))
        if (std::string writer = writer_of(st); !writer.empty()) {
            ::close(lock_fd);
            why = name + " is open for writing in " + writer + ", whose changes would overwrite ours";
            busy = true;
            return nullptr;
        }
    bool writable = owner_can_write(f.file) && owner_can_write(parent_folder(fs::absolute(f.file).string()));
    // A check run only reads the image, and says what a real run could write.
    int fd = writable && !checking() ? ::open(f.file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd < 0) {
        writable = writable && checking();
        fd = ::dup(lock_fd);
    }
    struct stat again {};
    if (fd < 0 || fstat(fd, &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev) {
        if (fd >= 0)
            ::close(fd);
        ::close(lock_fd);
        why = "it was replaced while it was opened";
        return nullptr;
    }
    auto o = std::make_unique<open_image>();
    o->dev = st.st_dev;
    o->ino = st.st_ino;
    o->fd = fd;
    o->lock_fd = lock_fd;
    o->writable = writable;
    o->users = 1;
    open_images.push_back(std::move(o));
    return open_images.back().get();
}

// The journal beside the image file itself, however a link names it, so
// that the next start finds it by any name.
std::string journal_of(const std::string& file, std::uint64_t offset)
{
    std::error_code ec;
    fs::path real = fs::canonical(file, ec);
    return journal_path_for(ec ? file : real.string(), offset);
}

// ===================================================================
// The medium
// ===================================================================

}  // namespace

class image_medium;

class image_stream final : public medium_stream {
public:
    image_stream(image_medium& m, std::unique_ptr<fat_file> f, std::uint64_t at) : m_(m), file(std::move(f)), pos_(at)
    {
    }

    std::size_t read(void* into, std::size_t n, dos_error& error) override;
    std::size_t write(const void* from, std::size_t n, dos_error& error) override;
    void rewind() override { pos_ = 0; }
    std::optional<std::uint64_t> size() override { return file ? std::optional(file->size()) : std::nullopt; }
    void drop_final_byte_if(unsigned char byte) override;
    dos_error check_written(std::uint64_t written, bool) override
    {
        return file && file->size() == written ? dos_error::none : dos_error::write_fault;
    }
    bool close() override;

    image_medium& m_;
    std::unique_ptr<fat_file> file;  // none once closed or attached

private:
    std::uint64_t pos_ = 0;
};

// A directory as DOS looks into it: what it lists, and every entry by name
// (hidden and system ones too, whose names cannot be taken).
struct directory_view {
    folder_listing listing;
    std::map<std::string, fat_entry> entries;
};

class image_medium final : public drive_medium {
public:
    image_medium(std::string named, std::string shown, open_image* file, std::uint64_t offset,
                 std::uint64_t bytes)
        : named_(std::move(named)), shown_(std::move(shown)), root_(shown_ + " ::"), file_(file),
          offset_(offset),
          store_(checking() ? nullptr
                            : std::make_unique<image_store>(file->fd, journal_of(named_, offset), offset, bytes,
                                                            file->writable)),
          overlay_(checking() ? overlay_for_image(file->fd, file->dev, file->ino, offset, bytes) : nullptr)
    {
    }
    ~image_medium() override
    {
        volume_.reset();
        store_.reset();
        release_file(file_);
    }

    // Reads and checks the volume; false with why when it is broken.
    bool mount(std::string& why)
    {
        volume_ = store_ ? fat_volume::mount(*store_, why) : fat_volume::mount(*overlay_, why);
        return volume_ != nullptr;
    }

    const std::string& root() const override { return root_; }
    const std::string& named() const { return named_; }
    std::uint64_t offset() const { return offset_; }
    dev_t dev() const { return file_->dev; }
    ino_t ino() const { return file_->ino; }
    bool changed() const { return store_ ? store_->has_changes() : overlay_ && overlay_->has_changes(); }

    const folder_listing& listing(const std::string& dir) override
    {
        busy_section working;
        static const folder_listing none;
        const directory_view* v = view_of(dir);
        return v ? v->listing : none;
    }

    std::optional<bool> kind(const std::string& location, std::uint64_t* size) override
    {
        const fat_entry* e = entry_at(location, false);
        if (!e) {
            if (location == root_)
                return true;
            return std::nullopt;
        }
        if (size && !e->is_directory())
            *size = e->size;
        return e->is_directory();
    }

    bool name_taken(const std::string& location) override { return entry_at(location, true) != nullptr; }

    bool writable(const std::string&) override { return file_->writable; }

    bool file_writable(const std::string& location) override
    {
        const fat_entry* e = entry_at(location, true);
        return e && !(e->attributes & fat_attr::read_only);
    }

    bool same_entry(const std::string& a, const std::string& b) override { return a == b; }

    std::optional<std::string> label() override { return volume_->label(); }
    std::optional<std::uint64_t> free_bytes() override { return volume_->free_bytes(); }
    std::uint32_t cluster_bytes() override { return volume_->cluster_bytes(); }
    std::optional<std::uint32_t> root_slots_free() override
    {
        std::uint32_t n = volume_->root_slots_free();
        return n == UINT32_MAX ? std::nullopt : std::optional(n);
    }

    dos_error make_directory(const std::string& location) override
    {
        busy_section working;
        dos_stamp now = stamp_now();
        return changed_at(location, volume_->make_directory(path_of(location), now.time, now.date));
    }

    dos_error remove_file(const std::string& location) override
    {
        busy_section working;
        return changed_at(location, volume_->remove_file(path_of(location)));
    }

    dos_error remove_directory(const std::string& location) override
    {
        busy_section working;
        return changed_at(location, volume_->remove_directory(path_of(location)));
    }

    dos_error rename(const std::string& from, const std::string& to) override
    {
        busy_section working;
        fat_error e = volume_->rename(path_of(from), path_of(to));
        changed_at(from, e);
        return changed_at(to, e);
    }

    std::unique_ptr<medium_stream> open(const std::string& location, const open_how& how, dos_error& error) override
    {
        busy_section working;
        std::unique_ptr<fat_file> f;
        fat_error e;
        if (how.writing && !how.exists) {
            dos_stamp now = stamp_now();
            e = volume_->create(path_of(location), now.time, now.date, f);
            changed_at(location, e);
        } else {
            e = volume_->open(path_of(location), f);
            if (e == fat_error::none && how.writing) {
                // Written now, as DOS stamps a file it writes.
                dos_stamp now = stamp_now();
                f->set_time(now.time, now.date);
                if (!how.append)
                    e = f->truncate(0);
                note_change();
            }
        }
        if (e != fat_error::none) {
            error = dos_error_of(e);
            return nullptr;
        }
        std::uint64_t at = how.append ? f->size() : 0;
        return std::make_unique<image_stream>(*this, std::move(f), at);
    }

    std::unique_ptr<medium_stream> open_whole(const std::string&, bool, dos_error& error) override
    {
        busy_section working;
        std::unique_ptr<fat_file> f;
        fat_error e = volume_->create_detached(f);
        if (e != fat_error::none) {
            error = dos_error_of(e);
            return nullptr;
        }
        note_change();
        return std::make_unique<image_stream>(*this, std::move(f), 0);
    }

    dos_error finish_whole(medium_stream& stream, const std::string& target, bool) override
    {
        busy_section working;
        image_stream& s = static_cast<image_stream&>(stream);
        if (!file_->writable)
            return dos_error::write_protected;
        if (fault_now())
            return dos_error::write_fault;
        dos_stamp now = stamp_now();
        return changed_at(target, volume_->attach(std::move(s.file), path_of(target), now.time, now.date));
    }

    void drop_whole(medium_stream& stream) override
    {
        busy_section working;
        static_cast<image_stream&>(stream).file.reset();
    }

    bool commit(std::string& why) override
    {
        busy_section working;
        if (!changed())
            return true;
        // The test hook fails a commit as a full disk or a failed write would.
        bool fault = fault_now();
        if (fault || volume_->flush() != fat_error::none) {
            why = fault ? "Write fault" : "its FAT could not be written";
            std::string ignored;
            roll_back(ignored);
            drop_changes_since(committed_changes_, root_ + "/");
            return false;
        }
        if (!(store_ ? store_->commit(why) : overlay_->commit(why))) {
            drop_changes_since(committed_changes_, root_ + "/");
            return false;
        }
        volume_->transaction_committed();
        committed_changes_ = changes().size();
        return true;
    }

    // The image's file was replaced: what was not committed is lost with
    // the old one, as with a diskette pulled out.
    void abandon()
    {
        busy_section working;
        std::string ignored;
        roll_back(ignored);
        drop_changes_since(committed_changes_, root_ + "/");
    }

    bool roll_back(std::string& why) { return store_ ? store_->roll_back(why) : overlay_->roll_back(why); }

    // After a failed commit the image is as it was at the last one, and
    // what is kept of it here no longer is: it must be mounted anew.
    bool spoiled = false;

    void note_change() { unsaved = 1; }

    // The volume's path of a location of this medium.
    fat_path path_of(const std::string& location) const
    {
        fat_path p;
        if (location.size() <= root_.size())
            return p;
        std::string_view rest(location);
        rest.remove_prefix(root_.size() + 1);
        while (!rest.empty()) {
            std::size_t cut = rest.find('/');
            p.emplace_back(rest.substr(0, cut));
            rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
        }
        return p;
    }

private:
    // The view of a directory, read once and then kept up to date with
    // every change made through here: the image is ours alone while it is
    // a drive.
    const directory_view* view_of(const std::string& dir)
    {
        auto at = views_.find(dir);
        if (at != views_.end())
            return &at->second;
        std::vector<fat_entry> entries;
        if (volume_->list(path_of(dir), entries) != fat_error::none)
            return nullptr;
        directory_view v;
        for (fat_entry& e : entries)
            add_to(v, std::move(e));
        return &views_.emplace(dir, std::move(v)).first->second;
    }

    // An entry joins the view where its slot puts it in the directory.
    static void add_to(directory_view& v, fat_entry e)
    {
        if (v.entries.count(e.name))
            remove_from(v, e.name);
        bool listed = !(e.attributes & (fat_attr::hidden | fat_attr::system));
        std::optional<std::string> dos = visible_dos_name(e.name);
        if (listed && dos && *dos == e.name) {
            v.listing.names.insert(e.name);
            v.listing.by_dos_name[e.name] = {e.name};
            std::vector<std::string>& order = v.listing.in_order;
            // Most come after all the others: a directory read in slot
            // order, a copy filling slots never used.
            if (order.empty() || v.entries.at(order.back()).slot < e.slot) {
                order.push_back(e.name);
            } else {
                auto place = std::lower_bound(order.begin(), order.end(), e.slot,
                                              [&](const std::string& n, std::uint32_t slot) {
                                                  return v.entries.at(n).slot < slot;
                                              });
                order.insert(place, e.name);
            }
        }
        std::string name = e.name;
        v.entries.insert_or_assign(std::move(name), std::move(e));
    }

    static void remove_from(directory_view& v, const std::string& name)
    {
        if (v.listing.names.erase(name))
            std::erase(v.listing.in_order, name);
        v.entries.erase(name);
        v.listing.by_dos_name.erase(name);
    }

    // The entry at a location; with hidden, also one DOS does not list.
    const fat_entry* entry_at(const std::string& location, bool hidden)
    {
        busy_section working;
        if (location.size() <= root_.size())
            return nullptr;
        std::size_t cut = location.find_last_of('/');
        const directory_view* v = view_of(location.substr(0, cut));
        if (!v)
            return nullptr;
        auto e = v->entries.find(location.substr(cut + 1));
        if (e == v->entries.end())
            return nullptr;
        if (!hidden && !v->listing.names.count(e->first))
            return nullptr;
        return &e->second;
    }

    // After a change at location: its directory's view follows it.
    dos_error changed_at(const std::string& location, fat_error e)
    {
        note_change();
        std::size_t cut = location.find_last_of('/');
        std::string dir = location.substr(0, cut);
        std::string name = location.substr(cut + 1);
        auto at = views_.find(dir);
        if (at != views_.end()) {
            fat_entry found;
            if (volume_->find(path_of(location), found) == fat_error::none)
                add_to(at->second, std::move(found));
            else
                remove_from(at->second, name);
        }
        // A directory removed or moved takes the views below it along.
        std::string below = location + "/";
        for (auto v = views_.lower_bound(below); v != views_.end() && v->first.compare(0, below.size(), below) == 0;)
            v = views_.erase(v);
        return dos_error_of(e);
    }

    std::string named_;  // the image file, absolute
    std::string shown_;  // with its offset: "/x/hd.img@@1M"
    std::string root_;
    open_image* file_;
    std::uint64_t offset_;
    std::unique_ptr<image_store> store_;
    overlay_device* overlay_;  // in check mode, instead of the store
    std::unique_ptr<fat_volume> volume_;
    std::map<std::string, directory_view> views_;
    // The journal of changes up to here is lasting on the image.
    std::size_t committed_changes_ = changes().size();
};

std::size_t image_stream::read(void* into, std::size_t n, dos_error& error)
{
    busy_section working;
    if (!file)
        return 0;
    std::size_t got = 0;
    fat_error e = file->read(pos_, into, n, got);
    if (e != fat_error::none) {
        error = dos_error_of(e);
        return 0;
    }
    pos_ += got;
    return got;
}

std::size_t image_stream::write(const void* from, std::size_t n, dos_error& error)
{
    busy_section working;
    if (!file) {
        error = dos_error::write_fault;
        return 0;
    }
    m_.note_change();
    fat_error e = file->write(pos_, from, n);
    if (e != fat_error::none) {
        error = dos_error_of(e);
        return 0;
    }
    pos_ += n;
    return n;
}

void image_stream::drop_final_byte_if(unsigned char byte)
{
    busy_section working;
    std::uint64_t size = file ? file->size() : 0;
    unsigned char last = 0;
    std::size_t got = 0;
    if (size > 0 && file->read(size - 1, &last, 1, got) == fat_error::none && got == 1 && last == byte) {
        m_.note_change();
        file->truncate(size - 1);
        if (pos_ > size - 1)
            pos_ = size - 1;
    }
}

bool image_stream::close()
{
    busy_section working;
    if (!file)
        return true;
    fat_error e = file->close();
    file.reset();
    return e == fat_error::none;
}

namespace {

// ===================================================================
// The images in the drives
// ===================================================================

// This file's parts of the PC's state (pc_state.h).
drive_image (&in_drive)[drive_count] = the_pc.booted.images_in_drive;
// Changes that could not be made lasting, one line each.
std::string& lost_changes = the_pc.booted.lost_changes;

const std::string& diskette_name(int drive)
{
    const drive_state& d = disk.drives[drive];
    return d.diskettes[static_cast<std::size_t>(d.diskette)];
}

// What keeps a drive's image from use, as drive_problem says it after
// "which": the file is no image DOS could read, or it cannot be used now.
std::string not_an_image(int drive, const std::string& why)
{
    const char* what = drive < 2 ? "a FAT diskette image" : "a FAT disk image";
    return std::string("is not ") + what + ": " + why;
}

std::string not_now(const std::string& why)
{
    return "cannot be used now: " + why;
}

// "B: /home/u/blank1.img was not written: why.", for the drive holding it.
std::string not_written_line(int drive, const image_medium& m, const std::string& why)
{
    return std::string(1, drive_letter(drive)) + ": " + m.named() + " was not written: " + why + ".\n";
}

// The image's name as users and mtools take it: the file, and "@@OFFSET"
// for a volume that does not start the file.
std::string shown_name(const std::string& file, std::uint64_t offset)
{
    return offset ? file + "@@" + offset_text(offset) : file;
}

// Where the volume a drive would take lies in its file; nothing when it
// takes none.
std::optional<std::uint64_t> volume_offset(int drive, const image_file& f)
{
    if (!S_ISREG(f.st.st_mode))
        return std::nullopt;
    int fd = f.memory_fd >= 0 ? ::dup(f.memory_fd) : ::open(f.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string why;
    std::optional<volume> v = recognize_image(drive, fd, f, why);
    ::close(fd);
    return v ? std::optional(v->offset) : std::nullopt;
}

// Another drive names this same volume: the same file (by any name), and
// the same partition of it however it is named.
std::string other_drive_with(int drive, const image_file& f)
{
    std::optional<std::uint64_t> mine;
    bool looked = false;
    for (int other = 0; other < drive_count; ++other) {
        if (other == drive || !disk.drives[other].exists)
            continue;
        for (const std::string& name : disk.drives[other].diskettes) {
            std::optional<image_file> g = image_file_of(name);
            if (!g || g->st.st_dev != f.st.st_dev || g->st.st_ino != f.st.st_ino)
                continue;
            if (!looked) {
                mine = volume_offset(drive, f);
                looked = true;
            }
            if (mine && volume_offset(other, *g) == mine)
                return std::string(1, drive_letter(other)) + ":";
        }
    }
    return {};
}

// The image as the drive's medium; nothing, with the problem in
// drive_problem's words, when it cannot be.
std::unique_ptr<image_medium> mount_image(int drive, const image_file& f, std::string& problem)
{
    if (std::string other = other_drive_with(drive, f); !other.empty()) {
        problem = "is also named for " + other + " (one image cannot be two drives)";
        return nullptr;
    }
    std::string why;
    bool busy = false;
    open_image* file = use_file(f, why, busy);
    if (!file) {
        problem = busy ? not_now(why) : not_an_image(drive, why);
        return nullptr;
    }
    std::optional<volume> v = recognize_image(drive, file->fd, f, why);
    if (!v) {
        release_file(file);
        problem = not_an_image(drive, why);
        return nullptr;
    }
    std::string named = fs::absolute(f.file).lexically_normal().string();
    // A diskette put in later may carry the journal of a run cut short.
    std::string journal = journal_of(named, v->offset);
    struct stat js {};
    if (f.memory_fd < 0 && lstat(journal.c_str(), &js) == 0) {
        bool rolled = false;
        if (checking())
            why = "the journal of a run cut short is beside it, which only a run without --check rolls back";
        else if (!file->writable)
            why = "the journal of a run cut short is beside it, and it cannot be written";
        else if (roll_back_journal(file->fd, journal, rolled, why))
            why.clear();
        else if (why.empty())
            why = "the journal of a run cut short beside it could not be rolled back";
        if (!why.empty()) {
            release_file(file);
            problem = not_now(why);
            return nullptr;
        }
        if (rolled)
            log_entry(std::string(1, drive_letter(drive)) + ": " + shown_name(named, v->offset) +
                      ": rolled back to its last committed state from the journal of a run cut short");
    }
    auto m = std::make_unique<image_medium>(named, shown_name(named, v->offset), file, v->offset, v->bytes);
    if (!m->mount(why)) {
        problem = not_an_image(drive, why);
        return nullptr;
    }
    return m;
}

// Lets the drive's image go: its changes are made lasting first.
void release(int drive)
{
    drive_image& d = in_drive[drive];
    if (d.medium && d.medium->changed()) {
        std::string why;
        if (!d.medium->commit(why))
            lost_changes += not_written_line(drive, *d.medium, why);
    }
    d = {};
}

bool commit_drive(int drive, std::string& lines)
{
    drive_image& d = in_drive[drive];
    if (!d.medium || !d.medium->changed())
        return true;
    std::string why;
    if (d.medium->commit(why))
        return true;
    lines += not_written_line(drive, *d.medium, why);
    d.medium->spoiled = true;
    return false;
}

void note_unsaved()
{
    bool any = false;
    for (const drive_image& d : in_drive)
        any = any || (d.medium && d.medium->changed());
    unsaved = any ? 1 : 0;
}

// Commits the images of the drives chosen; a line for each one that fails.
std::string commit_where(bool (*which)(int drive))
{
    std::string lines;
    for (int d = 0; d < drive_count; ++d)
        if (which(d))
            commit_drive(d, lines);
    note_unsaved();
    return lines;
}

bool in_diskette_drive(int drive)
{
    return drive < 2;
}

bool any_drive(int)
{
    return true;
}

// The program ends by the signal that came while it was busy; what runs
// on the way there must not end it again.
[[noreturn]] void end_by_pending_signal()
{
    ending = 1;
    dos::end_program(128 + pending_signal);
}

// Holds an ending signal off while it lives, as a busy section does, but
// never acts on one: for the program's own end, which raises it last.
struct signals_held {
    signals_held() { busy = busy + 1; }
    ~signals_held() { busy = busy - 1; }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

}  // namespace

busy_section::busy_section()
{
    busy = busy + 1;
}

busy_section::~busy_section()
{
    busy = busy - 1;
    if (busy == 0 && pending_signal && !ending)
        end_by_pending_signal();
}

std::optional<drive_medium*> image_medium_in(int drive)
{
    const std::string& medium_name = diskette_name(drive);
    std::optional<image_file> f = image_file_of(medium_name);
    drive_image& d = in_drive[drive];
    if (!f) {
        if (d.medium || !d.problem.empty())
            release(drive);
        return std::nullopt;
    }
    file_identity id = identity_of(f->st);
    bool same_file = d.medium_name == medium_name && d.identity.dev == id.dev && d.identity.ino == id.ino;
    if (same_file && d.medium && !d.medium->spoiled)
        return d.medium.get();
    if (same_file && !d.medium && d.identity == id && !d.problem.empty())
        return nullptr;
    if (d.medium || !d.problem.empty())
        release(drive);
    busy_section working;
    std::string problem;
    std::unique_ptr<image_medium> m = mount_image(drive, *f, problem);
    d.medium_name = medium_name;
    d.identity = id;
    if (!m) {
        d.problem = problem;
        return nullptr;
    }
    d.medium = std::move(m);
    return d.medium.get();
}

void image_leaves_drive(int drive)
{
    if (!in_drive[drive].medium)
        return;
    busy_section working;
    release(drive);
    note_unsaved();
}

std::optional<std::string> image_label(int drive)
{
    std::optional<drive_medium*> m = image_medium_in(drive);
    if (!m)
        return std::nullopt;
    if (*m)
        if (std::optional<std::string> label = (*m)->label())
            return label;
    return fs::path(diskette_name(drive)).filename().string();
}

std::string image_problem(int drive)
{
    if (!drive_exists(drive))
        return {};
    image_medium_in(drive);
    return in_drive[drive].problem;
}

void key_wait_begins()
{
    if (pending_signal)
        end_by_pending_signal();
    {
        busy_section working;
        lost_changes += commit_where(in_diskette_drive);
        // What the user may do meanwhile (change the file, pull the
        // diskette) is seen afresh after the wait.
        for (int d = 0; d < drive_count; ++d)
            if (in_drive[d].medium && !in_drive[d].medium->changed()) {
                struct stat st {};
                if (stat(diskette_name(d).c_str(), &st) == 0)
                    in_drive[d].identity = identity_of(st);
            }
    }
    if (pending_signal)
        end_by_pending_signal();
    waiting_for_key = 1;
}

// An image changed by someone else while the program waited is another
// diskette now.
void key_wait_ends()
{
    waiting_for_key = 0;
    for (int d = 0; d < drive_count; ++d) {
        drive_image& image = in_drive[d];
        if (!image.medium)
            continue;
        struct stat st {};
        bool there = stat(diskette_name(d).c_str(), &st) == 0;
        if (!image.medium->changed()) {
            if (!there || !(identity_of(st) == image.identity))
                image = {};
            continue;
        }
        if (there && st.st_dev == image.medium->dev() && st.st_ino == image.medium->ino())
            continue;
        lost_changes += not_written_line(d, *image.medium, "it was replaced or changed by another program meanwhile");
        image.medium->abandon();
        image = {};
    }
}

// The image files the boot's look for journals opens are held until the
// start drive is picked: the mounts of the diskettes in the drives then
// find them open and locked already.
namespace {
std::vector<open_image*>& held_from_boot = the_pc.booted.held_from_boot;
}

std::string roll_back_left_journals()
{
    let_go_of_boot_images();
    std::string lines;
    for (int drive = 0; drive < drive_count; ++drive) {
        if (!disk.drives[drive].exists)
            continue;
        for (const std::string& name : disk.drives[drive].diskettes) {
            std::optional<image_file> f = image_file_of(name);
            if (!f || !S_ISREG(f->st.st_mode) || f->memory_fd >= 0)
                continue;
            std::string named = fs::absolute(f->file).lexically_normal().string();
            std::string why;
            bool busy = false;
            open_image* file = use_file(*f, why, busy);
            if (!file)
                continue;
            std::optional<volume> v = recognize_image(drive, file->fd, *f, why);
            std::string journal = journal_of(named, v ? v->offset : 0);
            struct stat st {};
            if (v && lstat(journal.c_str(), &st) == 0) {
                bool rolled = false;
                std::string shown = std::string(1, drive_letter(drive)) + ": " + shown_name(named, v->offset);
                if (!file->writable)
                    lines += shown + ": a journal of a run cut short is beside it, but the image cannot be written\n";
                else if (!roll_back_journal(file->fd, journal, rolled, why))
                    lines += shown + ": the journal of a run cut short could not be rolled back: " + why + "\n";
                else if (rolled)
                    lines += shown + ": rolled back to its last committed state from the journal of a run cut short\n";
            }
            held_from_boot.push_back(file);
        }
    }
    return lines;
}

void let_go_of_boot_images()
{
    for (open_image* file : held_from_boot)
        release_file(file);
    held_from_boot.clear();
}

void forget_images()
{
    let_go_of_boot_images();
    for (drive_image& d : in_drive)
        d = {};
    lost_changes.clear();
    unsaved = 0;
}

std::string end_images()
{
    signals_held working;
    ending = 1;
    std::string lines = lost_changes + commit_where(any_drive);
    lost_changes.clear();
    // The program ends next: the host takes back each image's lock,
    // descriptors and memory with the rest of it. None holds a change now,
    // committed or rolled back.
    unsaved = 0;
    return lines;
}

void raise_pending_signal()
{
    if (int sig = pending_signal)
        die_by_signal(sig);
}

}  // namespace internal

using namespace internal;

bool save_images()
{
    busy_section working;
    std::string lines = commit_where(any_drive);
    lost_changes += lines;
    return lines.empty();
}

std::string commit_images()
{
    busy_section working;
    std::string lines = lost_changes + commit_where(any_drive);
    lost_changes.clear();
    return lines;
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
