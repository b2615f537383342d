// A FAT volume of an image file, written in place under a rollback journal.
//
// The journal beside the image holds, for the transaction under way, the
// bytes that sectors of the volume had at the last commit. Its form:
//   header (64 bytes): "INSTJRNL", version, sector size, the volume's byte
//     offset in the image and its length, a random salt, and a checksum of
//     all of that;
//   records, one after the other: the volume offset of a run of sectors,
//     its length, a record mark, the old bytes, and a checksum of the salt,
//     the record's head and its bytes.
// Ordering is what makes it safe. The image is written only after every
// record of its old bytes was appended and synced (and, for a new journal,
// after its folder was synced, so that the name survives a power cut). A
// record cut short or with a wrong checksum therefore belongs to a batch
// whose image writes never began: the sectors it names still hold their
// committed bytes, and every whole record before it holds committed bytes
// too (each sector is journaled once per transaction, before its first
// overwrite). Rolling back = writing back every whole, valid record,
// stopping at the first that is not. A commit syncs the image, then zeroes
// the journal's header and removes its name, without a sync: should a power
// cut bring back the name with its header, the rollback gives the volume as
// it was before that commit, whole (the commit is lost, the volume is not).
// So that no rollback can undo a commit beneath later changes, the image
// takes no write after a start or a commit before the journal's folder is
// synced again (with the next journal's name in it). Sectors that need no
// old bytes (clusters free at the last commit) may then reach the image at
// any time: nothing refers to them before the commit. A rollback zeroes and
// syncs the header before it removes the name.

#include "pc/media/image_store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <list>
#include <map>
#include <memory_resource>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "pc/pc_state.h"

namespace dos::internal {

namespace {

// Test hook: the kill tests end the program from here at the n-th host
// write or sync. Nothing else sets it (pc_state.h).
write_hook& image_write_hook = the_pc.setup.image_write_hook;

void before_host_change()
{
    if (image_write_hook)
        image_write_hook();
}

constexpr std::size_t sector_bytes = 512;
constexpr std::size_t run_sectors = 128;  // the most sectors of one record, one image write
constexpr std::size_t run_bytes_max = run_sectors * sector_bytes;
constexpr std::size_t batch_bytes = 256 * 1024;  // journal bytes gathered before they are written
constexpr std::size_t clean_sectors = 256;       // sectors of the image kept for reads
constexpr std::size_t write_out_sectors = 256;   // new sectors of free clusters gathered before they go out
// New sectors of free clusters taken before the transaction's journal is
// made: its folder's sync then has the time of the next 240 to end in,
// before the first of them may go out to the image.
constexpr std::size_t journal_made_at = 16;
constexpr std::size_t sparse_read_bytes = 256 * 1024;  // reads from this long look for holes
constexpr std::size_t header_bytes = 64;
constexpr std::size_t record_head_bytes = 16;
constexpr std::size_t record_tail_bytes = 8;
constexpr char journal_magic[8] = {'I', 'N', 'S', 'T', 'J', 'R', 'N', 'L'};
constexpr std::uint32_t journal_version = 1;
constexpr std::uint32_t record_mark = 0x4F4C4421;  // "!DLO"

// ---------------------------------------------------------------- host I/O

std::string said(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Writes all n bytes at `at`, whatever the host writes at a time; counted
// (if given) gets every byte that went out.
bool write_all(int fd, const void* from, std::size_t n, std::uint64_t at, std::uint64_t* counted)
{
    const auto* p = static_cast<const unsigned char*>(from);
    while (n > 0) {
        before_host_change();
        ssize_t k = pwrite(fd, p, n, static_cast<off_t>(at));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0) {
            if (k == 0)
                errno = ENOSPC;
            return false;
        }
        if (counted)
            *counted += static_cast<std::uint64_t>(k);
        p += k;
        at += static_cast<std::uint64_t>(k);
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// The bytes read at `at`: fewer than n only at the end of the file, -1 on
// an error of the host.
ssize_t read_up_to(int fd, void* into, std::size_t n, std::uint64_t at)
{
    auto* p = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < n) {
        ssize_t k = pread(fd, p + done, n - done, static_cast<off_t>(at + done));
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return -1;
        if (k == 0)
            break;
        done += static_cast<std::size_t>(k);
    }
    return static_cast<ssize_t>(done);
}

bool read_all(int fd, void* into, std::size_t n, std::uint64_t at)
{
    ssize_t k = read_up_to(fd, into, n, at);
    if (k >= 0 && static_cast<std::size_t>(k) < n)
        errno = EIO;  // the image ends inside the volume
    return k >= 0 && static_cast<std::size_t>(k) == n;
}

// Reads n bytes at `at`, skipping the holes of a sparse image: they are
// cleared (unless `into` holds zeros already), as a read would give them,
// without the kernel making a page of zeros for each. The FAT of a big
// volume made on a sparse file is mostly holes (2 MB of them for a FAT32
// volume of 2 GB).
bool read_skipping_holes(int fd, unsigned char* into, std::size_t n, std::uint64_t at, byte_runs* untouched)
{
    struct stat st {};
    std::uint64_t end = at + n;
    // Only where the file holds all of it; else the plain read tells why.
    if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < end)
        return read_all(fd, into, n, at);
    for (std::uint64_t pos = at; pos < end;) {
        off_t data = lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return read_all(fd, into + (pos - at), end - pos, pos);  // no holes known here
        std::uint64_t from = data < 0 ? end : std::min<std::uint64_t>(static_cast<std::uint64_t>(data), end);
        if (!untouched)
            std::memset(into + (pos - at), 0, from - pos);
        else if (from > pos)
            untouched->emplace_back(pos - at, from - at);
        if (from == end)
            break;
        off_t hole = lseek(fd, static_cast<off_t>(from), SEEK_HOLE);
        std::uint64_t to = hole < 0 ? end : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
        if (!read_all(fd, into + (from - at), to - from, from))
            return false;
        pos = to;
    }
    return true;
}

bool sync_data(int fd)
{
    before_host_change();
    int r;
    while ((r = fdatasync(fd)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

std::string folder_of(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs the folder open as fd; false with errno set when that failed.
bool sync_folder_fd(int fd)
{
    int r;
    while ((r = fsync(fd)) != 0 && errno == EINTR) {
    }
    return r == 0 || errno == EINVAL;  // a file system that cannot sync folders keeps them anyway
}

// Syncs the folder holding path, so that a name made or removed in it stays
// made or removed after a power cut (the test hook called before).
bool sync_folder_of(const std::string& path)
{
    int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    before_host_change();
    bool ok = sync_folder_fd(fd);
    int err = errno;
    close(fd);
    errno = err;
    return ok;
}

// ---------------------------------------------------------- journal format

void put_le(unsigned char* p, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t get_le(const unsigned char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// 64-bit FNV-1a: enough to tell a record that was written whole from one
// cut short or never written.
struct fnv64 {
    std::uint64_t h = 14695981039346656037ull;
    void add(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
};

struct journal_header {
    std::uint64_t offset = 0, length = 0, salt = 0;
};

std::array<unsigned char, header_bytes> encode_header(const journal_header& h)
{
    std::array<unsigned char, header_bytes> b{};
    std::memcpy(b.data(), journal_magic, sizeof journal_magic);
    put_le(b.data() + 8, journal_version, 4);
    put_le(b.data() + 12, sector_bytes, 4);
    put_le(b.data() + 16, h.offset, 8);
    put_le(b.data() + 24, h.length, 8);
    put_le(b.data() + 32, h.salt, 8);
    fnv64 sum;
    sum.add(b.data(), 40);
    put_le(b.data() + 40, sum.h, 8);
    return b;
}

bool decode_header(const unsigned char* b, journal_header& h)
{
    fnv64 sum;
    sum.add(b, 40);
    if (std::memcmp(b, journal_magic, sizeof journal_magic) != 0 || get_le(b + 8, 4) != journal_version ||
        get_le(b + 12, 4) != sector_bytes || get_le(b + 40, 8) != sum.h)
        return false;
    h.offset = get_le(b + 16, 8);
    h.length = get_le(b + 24, 8);
    h.salt = get_le(b + 32, 8);
    return h.offset + h.length >= h.offset;
}

std::uint64_t record_sum(std::uint64_t salt, const unsigned char* head, const unsigned char* bytes, std::size_t n)
{
    unsigned char s[8];
    put_le(s, salt, 8);
    fnv64 sum;
    sum.add(s, 8);
    sum.add(head, record_head_bytes);
    sum.add(bytes, n);
    return sum.h;
}

// A salt of its own for every journal, so that no bytes left on the disk by
// an older one can pass for a record of this one.
std::uint64_t new_salt()
{
    std::uint64_t salt = 0;
    if (getrandom(&salt, sizeof salt, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof salt))
        return salt;
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return (static_cast<std::uint64_t>(t.tv_sec) * 1000000007ull) ^ static_cast<std::uint64_t>(t.tv_nsec) ^
           (static_cast<std::uint64_t>(getpid()) << 40);
}

// ---------------------------------------------------------------- rollback

// The file at path may hold a journal: it begins with a valid header, or
// it cannot be read to tell.
bool holds_a_journal(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;
    unsigned char head[header_bytes];
    ssize_t got = read_up_to(fd, head, header_bytes, 0);
    journal_header h;
    bool valid = got < 0 || (got == static_cast<ssize_t>(header_bytes) && decode_header(head, h));
    close(fd);
    return valid;
}

// Writes back into the image the old bytes of every whole, valid record of
// an open journal (those equal to the image already are left alone, so that
// a hole of a sparse image stays one), then syncs the image if anything was
// written. header_ok false: the journal has no valid header (it was never
// synced, or it was cleared by a commit) and nothing was done. False with
// why when the journal could not be read or the image written.
bool restore_records(int image_fd, int journal_fd, std::uint64_t* counted, bool& header_ok, bool& wrote,
                     std::string& why)
{
    header_ok = wrote = false;
    unsigned char head[header_bytes];
    ssize_t got = read_up_to(journal_fd, head, header_bytes, 0);
    if (got < 0) {
        why = said("the journal beside the image could not be read");
        return false;
    }
    journal_header h;
    if (static_cast<std::size_t>(got) < header_bytes || !decode_header(head, h))
        return true;
    header_ok = true;
    std::vector<unsigned char> record(record_head_bytes + run_bytes_max + record_tail_bytes);
    std::vector<unsigned char> now(run_bytes_max);
    for (std::uint64_t at = header_bytes;;) {
        got = read_up_to(journal_fd, record.data(), record_head_bytes, at);
        if (got < 0) {
            why = said("the journal beside the image could not be read");
            return false;
        }
        if (static_cast<std::size_t>(got) < record_head_bytes)
            break;
        std::uint64_t where = get_le(record.data(), 8);
        std::size_t n = get_le(record.data() + 8, 4);
        if (get_le(record.data() + 12, 4) != record_mark || n == 0 || n > run_bytes_max || where > h.length ||
            n > h.length - where)
            break;
        std::size_t rest = n + record_tail_bytes;
        got = read_up_to(journal_fd, record.data() + record_head_bytes, rest, at + record_head_bytes);
        if (got < 0) {
            why = said("the journal beside the image could not be read");
            return false;
        }
        const unsigned char* old = record.data() + record_head_bytes;
        if (static_cast<std::size_t>(got) < rest || get_le(old + n, 8) != record_sum(h.salt, record.data(), old, n))
            break;
        ssize_t had = read_up_to(image_fd, now.data(), n, h.offset + where);
        if (had != static_cast<ssize_t>(n) || std::memcmp(now.data(), old, n) != 0) {
            if (!write_all(image_fd, old, n, h.offset + where, counted)) {
                why = said("the image could not be restored");
                return false;
            }
            wrote = true;
        }
        at += record_head_bytes + rest;
    }
    if (wrote && !sync_data(image_fd)) {
        why = said("the image could not be restored");
        return false;
    }
    return true;
}

// Makes a journal unable to roll anything back, for good: its header zeroed
// and synced, then its name removed. Should the header not be cleared, the
// name removed and the folder synced do as well. fd stays open.
bool retire_journal(int fd, const std::string& path, std::uint64_t* counted, std::string& why)
{
    static const unsigned char zeros[header_bytes] = {};
    bool cleared = write_all(fd, zeros, header_bytes, 0, counted) && sync_data(fd);
    std::string clear_error = cleared ? "" : said("the journal beside the image could not be cleared");
    before_host_change();
    bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
    if (cleared || (removed && sync_folder_of(path)))
        return true;
    why = removed ? said("the journal beside the image could not be removed") : clear_error;
    return false;
}

// Ends the journal of a transaction whose image writes are synced: its
// header zeroed and its name removed, neither synced (see name_may_return).
// Should the name not go, the header is synced.
bool remove_committed_journal(int fd, const std::string& path, bool has_header, std::uint64_t* counted,
                              std::string& why)
{
    static const unsigned char zeros[header_bytes] = {};
    if (has_header && !write_all(fd, zeros, header_bytes, 0, counted)) {
        why = said("the journal beside the image could not be cleared");
        return false;
    }
    before_host_change();
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    return retire_journal(fd, path, counted, why);
}

// ------------------------------------------------------------ small parts

// Sectors as a set of runs [first, end): what a transaction journaled or
// wrote stays small however many sectors a file copy touches.
class sector_set {
public:
    bool contains(std::uint64_t s) const
    {
        auto it = runs_.upper_bound(s);
        if (it == runs_.begin())
            return false;
        --it;
        return s < it->second;
    }
    void insert(std::uint64_t s)
    {
        if (contains(s))
            return;
        auto next = runs_.upper_bound(s);
        bool joins_prev = next != runs_.begin() && std::prev(next)->second == s;
        bool joins_next = next != runs_.end() && next->first == s + 1;
        if (joins_prev && joins_next) {
            std::prev(next)->second = next->second;
            runs_.erase(next);
        } else if (joins_prev) {
            std::prev(next)->second = s + 1;
        } else if (joins_next) {
            std::uint64_t end = next->second;
            runs_.erase(next);
            runs_.emplace(s, end);
        } else {
            runs_.emplace(s, s + 1);
        }
    }
    void clear() { runs_.clear(); }

private:
    std::map<std::uint64_t, std::uint64_t> runs_;
};

using sector = std::array<unsigned char, sector_bytes>;

// The last sectors read from the image, for the many small reads of FAT
// and directory sectors. Always equal to the image: a sector written is
// forgotten, and a rollback forgets them all.
class clean_cache {
public:
    const unsigned char* find(std::uint64_t s)
    {
        auto it = where_.find(s);
        if (it == where_.end())
            return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second.data();
    }
    void put(std::uint64_t s, const unsigned char* bytes)
    {
        if (where_.count(s))
            return;
        if (order_.size() >= clean_sectors) {
            where_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(s, sector{});
        std::memcpy(order_.front().second.data(), bytes, sector_bytes);
        where_[s] = order_.begin();
    }
    void forget(std::uint64_t s)
    {
        auto it = where_.find(s);
        if (it == where_.end())
            return;
        order_.erase(it->second);
        where_.erase(it);
    }
    void clear()
    {
        order_.clear();
        where_.clear();
    }

private:
    std::list<std::pair<std::uint64_t, sector>> order_;
    std::unordered_map<std::uint64_t, std::list<std::pair<std::uint64_t, sector>>::iterator> where_;
};

// A thread of the store's own for host calls whose waiting may overlap the
// program's work: the host's writing to the disk of what the image took
// (started, never waited for), and the sync of a new journal's folder while
// the journal itself is synced. It takes no signal: they stay the program's.
// It is not waited for when the store goes: told to stop, it ends on its
// own, and what it shares with the store goes with the last of the two.
class side_thread {
public:
    explicit side_thread(int fd) : s_(std::make_shared<shared>())
    {
        s_->fd = fd;
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread([s = s_] { run(*s); }).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ~side_thread()
    {
        {
            std::lock_guard lock(s_->m);
            s_->stop = true;
        }
        s_->wake.notify_all();
    }
    side_thread(const side_thread&) = delete;
    side_thread& operator=(const side_thread&) = delete;

    // The host starts writing these bytes of the image to the disk.
    void write_out(std::uint64_t at, std::uint64_t n)
    {
        shared& s = *s_;
        std::lock_guard lock(s.m);
        s.out_at = s.out_end > s.out_at ? std::min(s.out_at, at) : at;
        s.out_end = std::max(s.out_end, at + n);
        s.wake.notify_one();
    }
    // The folder holding path is synced (the test hook was called already).
    void sync_folder(const std::string& path)
    {
        shared& s = *s_;
        std::string folder = folder_of(path);
        std::lock_guard lock(s.m);
        s.folder = std::move(folder);
        s.folder_asked = true;
        s.folder_done = false;
        s.wake.notify_one();
    }
    // That sync is over.
    bool folder_done()
    {
        std::lock_guard lock(s_->m);
        return s_->folder_done;
    }
    // Waits for that sync; false with errno set when it failed.
    bool folder_synced()
    {
        shared& s = *s_;
        std::unique_lock lock(s.m);
        s.done.wait(lock, [&] { return s.folder_done; });
        errno = s.folder_errno;
        return s.folder_ok;
    }

private:
    struct shared {
        int fd = -1;
        std::mutex m;
        std::condition_variable wake, done;
        bool stop = false;
        std::uint64_t out_at = 0, out_end = 0;  // bytes of the file to write out
        std::string folder;
        bool folder_asked = false, folder_done = true, folder_ok = true;
        int folder_errno = 0;
    };

    // A folder asked for is synced even after a stop; bytes to write out are
    // not: the image may be closed by then.
    static void run(shared& s)
    {
        std::unique_lock lock(s.m);
        for (;;) {
            s.wake.wait(lock, [&] { return s.stop || s.folder_asked || s.out_end > s.out_at; });
            if (s.folder_asked) {
                // Opened while the request is held: this thread takes no
                // memory of its own (the host's allocator would make it an
                // arena, at a cost the sync itself does not have).
                int fd = open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                s.folder_asked = false;
                lock.unlock();
                bool ok = fd >= 0 && sync_folder_fd(fd);
                int err = errno;
                if (fd >= 0)
                    close(fd);
                lock.lock();
                s.folder_ok = ok;
                s.folder_errno = err;
                s.folder_done = true;
                s.done.notify_all();
            } else if (s.stop) {
                return;
            } else {
                auto at = static_cast<off_t>(s.out_at), n = static_cast<off_t>(s.out_end - s.out_at);
                s.out_at = s.out_end = 0;
                lock.unlock();
                sync_file_range(s.fd, at, n, SYNC_FILE_RANGE_WRITE);
                lock.lock();
            }
        }
    }

    std::shared_ptr<shared> s_;
};

struct dirty_sector {
    sector bytes{};
    bool keep_old = true;  // its committed bytes go into the journal
    bool in_journal = false;  // they went in at this flush: it is written once the journal is synced
};

}  // namespace

std::string journal_path_for(const std::string& image_file, std::uint64_t offset)
{
    auto slash = image_file.rfind('/');
    std::string folder = slash == std::string::npos ? "" : image_file.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? image_file : image_file.substr(slash + 1);
    std::string path = folder + "." + name + ".install-journal";
    if (offset != 0)
        path += "-" + std::to_string(offset);
    return path;
}

bool roll_back_journal(int fd, const std::string& journal_path, bool& rolled_back, std::string& why)
{
    rolled_back = false;
    int journal = open(journal_path.c_str(), O_RDWR | O_CLOEXEC);
    if (journal < 0) {
        if (errno == ENOENT)
            return true;
        why = said("the journal beside the image could not be opened");
        return false;
    }
    // A journal without a valid header was never synced (or was cleared by
    // a commit): the image was not written after it, and it only goes.
    bool header_ok = false;
    bool ok = restore_records(fd, journal, nullptr, header_ok, rolled_back, why) &&
              retire_journal(journal, journal_path, nullptr, why);
    close(journal);
    return ok;
}

void set_image_write_hook(write_hook hook)
{
    image_write_hook = hook;
}

// ------------------------------------------------------------------ store

struct image_store::impl {
    impl(int fd, std::string journal_path, std::uint64_t offset, std::uint64_t length, bool writable,
         std::size_t memory_bound)
        : fd(fd), journal_path(std::move(journal_path)), offset(offset), length(length), writable(writable),
          max_dirty(std::max<std::size_t>(1, memory_bound / sector_bytes)), salt(new_salt())
    {
    }

    int fd;
    std::string journal_path;
    std::uint64_t offset, length;
    bool writable;
    std::size_t max_dirty;  // sectors

    // The changes not yet in the image, by sector; their nodes come from a
    // pool of their own, taken and given back by the thousand in a copy of
    // many small files.
    std::pmr::unsynchronized_pool_resource dirty_pool;
    std::pmr::map<std::uint64_t, dirty_sector> dirty{&dirty_pool};
    sector_set settled;      // sectors whose committed bytes are safe (journaled, or not wanted) and that may be in the image
    bool image_changed = false;  // a write of this transaction went to the image
    clean_cache cache;

    int journal_fd = -1;
    std::uint64_t journal_end = 0;
    std::uint64_t salt = 0;
    std::vector<unsigned char> batch;   // journal bytes not yet written
    std::vector<unsigned char> record;  // the record being gathered: its old bytes
    std::uint64_t record_first = 0;
    std::size_t record_sectors = 0;
    std::unique_ptr<side_thread> side;  // made at its first use
    bool folder_pending = false;  // the new journal's folder is being synced on it
    // A journal's name removed without a sync (by an earlier run too) may
    // come back after a power cut: the image takes no write until the
    // folder is synced.
    bool name_may_return = true;
    bool journal_grew = false;  // written in this flush: still to sync

    // Whole sectors of clusters free at the last commit, taken since they
    // last went out to the image, and where they lie.
    std::size_t fresh = 0;
    std::uint64_t fresh_first = UINT64_MAX, fresh_last = 0;

    std::string failure;  // why a spill failed: the transaction ended, told at commit
    bool stuck = false;   // the image could not be restored: its journal is left for the next start
    std::string stuck_why;
    std::uint64_t written = 0;

    std::vector<unsigned char> buffer = std::vector<unsigned char>(run_bytes_max);

    std::size_t size_of(std::uint64_t s) const
    {
        return static_cast<std::size_t>(std::min<std::uint64_t>(sector_bytes, length - s * sector_bytes));
    }
    std::size_t run_size(std::uint64_t first, std::size_t count) const
    {
        return static_cast<std::size_t>(std::min<std::uint64_t>((first + count) * sector_bytes, length) -
                                        first * sector_bytes);
    }

    bool load_sector(std::uint64_t s, unsigned char* into);
    bool read(std::uint64_t at, unsigned char* out, std::size_t n, byte_runs* untouched);
    using dirty_at = std::pmr::map<std::uint64_t, dirty_sector>::iterator;
    bool needs_journal(const dirty_at& it) const
    {
        return it->second.keep_old && !settled.contains(it->first);
    }
    bool journal_add(std::uint64_t s, const unsigned char* old, std::string& why);
    bool journal_close_record(std::string& why);
    bool make_journal(std::string& why);
    bool journal_write_batch(std::string& why);
    bool gather_old_bytes(std::string& why);
    side_thread& helper();
    bool journal_lasting(std::string& why);
    bool write_runs(std::uint64_t first, std::uint64_t last, const std::function<bool(const dirty_at&)>& pick,
                    bool forget, std::string& why);
    bool write_dirty(bool journaled, std::string& why);
    bool flush(std::string& why);
    bool write_out_fresh(std::string& why);
    bool spill(bool whole);
    bool undo(std::string& why);
    void end_transaction();
};

// The sector as this transaction sees it; into gets sector_bytes bytes
// (zeros past the volume's end).
bool image_store::impl::load_sector(std::uint64_t s, unsigned char* into)
{
    if (auto it = dirty.find(s); it != dirty.end()) {
        std::memcpy(into, it->second.bytes.data(), sector_bytes);
        return true;
    }
    if (const unsigned char* kept = cache.find(s)) {
        std::memcpy(into, kept, sector_bytes);
        return true;
    }
    std::memset(into, 0, sector_bytes);
    if (!read_all(fd, into, size_of(s), offset + s * sector_bytes))
        return false;
    cache.put(s, into);
    return true;
}

// Adds a sector's committed bytes to the record being gathered; a record
// holds consecutive sectors only.
bool image_store::impl::journal_add(std::uint64_t s, const unsigned char* old, std::string& why)
{
    if (record_sectors > 0 && (s != record_first + record_sectors || record_sectors == run_sectors) &&
        !journal_close_record(why))
        return false;
    if (record_sectors == 0) {
        record_first = s;
        record.clear();
    }
    record.insert(record.end(), old, old + size_of(s));
    ++record_sectors;
    return true;
}

bool image_store::impl::journal_close_record(std::string& why)
{
    if (record_sectors == 0)
        return true;
    unsigned char head[record_head_bytes];
    put_le(head, record_first * sector_bytes, 8);
    put_le(head + 8, record.size(), 4);
    put_le(head + 12, record_mark, 4);
    unsigned char tail[record_tail_bytes];
    put_le(tail, record_sum(salt, head, record.data(), record.size()), 8);
    batch.insert(batch.end(), head, head + record_head_bytes);
    batch.insert(batch.end(), record.begin(), record.end());
    batch.insert(batch.end(), tail, tail + record_tail_bytes);
    record_sectors = 0;
    return batch.size() < batch_bytes || journal_write_batch(why);
}

// Makes the transaction's journal, and starts the sync of its folder. One
// found there already was either cleared by a commit that could not remove
// it, and goes, or is hot: left by a run that did not end, and not yet
// rolled back. That one is kept, and no change is made until it is rolled
// back: writing over it would lose the only copy of the bytes the image had
// at its last commit.
bool image_store::impl::make_journal(std::string& why)
{
    for (int tries = 0; tries < 2; ++tries) {
        before_host_change();
        journal_fd = open(journal_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Its name is made lasting on the side thread while its records are
        // written and synced here.
        if (journal_fd >= 0) {
            before_host_change();
            helper().sync_folder(journal_path);
            folder_pending = true;
            return true;
        }
        if (errno != EEXIST)
            break;
        if (holds_a_journal(journal_path)) {
            why = "a journal beside the image is left by a run that did not end: it must be rolled back first";
            return false;
        }
        before_host_change();
        if (unlink(journal_path.c_str()) != 0 && errno != ENOENT)
            break;
    }
    why = said("the journal beside the image could not be made");
    return false;
}

// Appends the gathered records to the journal, making it (with its header)
// the first time in a transaction.
bool image_store::impl::journal_write_batch(std::string& why)
{
    if (batch.empty())
        return true;
    if (journal_fd < 0 && !make_journal(why))
        return false;
    if (journal_end == 0) {
        auto head = encode_header({offset, length, salt});
        if (!write_all(journal_fd, head.data(), head.size(), 0, &written)) {
            why = said("the journal beside the image could not be written");
            return false;
        }
        journal_end = header_bytes;
    }
    if (!write_all(journal_fd, batch.data(), batch.size(), journal_end, &written)) {
        why = said("the journal beside the image could not be written");
        return false;
    }
    journal_end += batch.size();
    journal_grew = true;
    batch.clear();
    return true;
}

// Gathers into the journal the committed bytes of every dirty sector that
// needs them and has not had them saved in this transaction (the last batch
// still in memory). A sector that did not change after all is dropped
// instead.
bool image_store::impl::gather_old_bytes(std::string& why)
{
    journal_grew = false;
    for (auto it = dirty.begin(); it != dirty.end();) {
        if (!needs_journal(it)) {
            ++it;
            continue;
        }
        std::uint64_t first = it->first;
        std::size_t count = 0;
        for (auto end = it; end != dirty.end() && end->first == first + count && count < run_sectors && needs_journal(end);
             ++end)
            ++count;
        if (!read_all(fd, buffer.data(), run_size(first, count), offset + first * sector_bytes)) {
            why = said("the image could not be read");
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const unsigned char* old = buffer.data() + i * sector_bytes;
            if (std::memcmp(old, it->second.bytes.data(), size_of(it->first)) == 0) {
                it = dirty.erase(it);
                continue;
            }
            if (!journal_add(it->first, old, why))
                return false;
            it->second.in_journal = true;
            ++it;
        }
    }
    return journal_close_record(why);
}

// The journal's records synced, and the folder of a new one (begun on the
// side thread): the image may take the sectors whose old bytes they hold.
bool image_store::impl::journal_lasting(std::string& why)
{
    bool synced = !journal_grew || sync_data(journal_fd);
    int sync_error = errno;
    bool had_folder = folder_pending;
    bool folder = !folder_pending || helper().folder_synced();
    folder_pending = false;
    if (had_folder && folder)
        name_may_return = false;
    if (synced && folder)
        return true;
    if (!synced)
        errno = sync_error;
    why = said("the journal beside the image could not be written");
    return false;
}

side_thread& image_store::impl::helper()
{
    if (!side)
        side = std::make_unique<side_thread>(fd);
    return *side;
}

// Writes into the image, in runs of consecutive sectors, the dirty sectors
// from first on (a run may go on past last) that pick chooses; forget: they
// leave memory.
bool image_store::impl::write_runs(std::uint64_t first, std::uint64_t last,
                                   const std::function<bool(const dirty_at&)>& pick, bool forget, std::string& why)
{
    for (auto it = dirty.lower_bound(first); it != dirty.end() && it->first <= last;) {
        if (!pick(it)) {
            ++it;
            continue;
        }
        auto run = it;
        std::uint64_t at = it->first;
        std::size_t count = 0;
        for (; it != dirty.end() && it->first == at + count && count < run_sectors && pick(it); ++it, ++count)
            std::memcpy(buffer.data() + count * sector_bytes, it->second.bytes.data(), sector_bytes);
        image_changed = true;
        if (!write_all(fd, buffer.data(), run_size(at, count), offset + at * sector_bytes, &written)) {
            why = said("the image could not be written");
            return false;
        }
        for (std::size_t i = 0; i < count; ++i)
            settled.insert(at + i);
        if (forget)
            dirty.erase(run, it);
    }
    return true;
}

// Writes the dirty sectors whose old bytes went into the journal at this
// flush (journaled), or all the others, into the image.
bool image_store::impl::write_dirty(bool journaled, std::string& why)
{
    return write_runs(0, UINT64_MAX, [&](const dirty_at& it) { return it->second.in_journal == journaled; }, false,
                      why);
}

// The dirty sectors into the image, through the journal, and out of memory.
// False with why: the image may then be partly written (undo puts it back).
bool image_store::impl::flush(std::string& why)
{
    fresh = 0;
    fresh_first = UINT64_MAX;
    fresh_last = 0;
    if (!gather_old_bytes(why))
        return false;
    if (dirty.empty())
        return true;
    // No journal to come and none begun: the folder alone is synced.
    if (name_may_return && journal_fd < 0 && batch.empty()) {
        if (!sync_folder_of(journal_path)) {
            why = said("the folder of the image could not be synced");
            return false;
        }
        name_may_return = false;
    }
    // What needs no old bytes kept (clusters free at the last commit, sectors
    // journaled at an earlier flush) goes first when it may, written out to
    // the disk while the journal is synced.
    std::size_t journaled = 0;
    for (const auto& [s, d] : dirty)
        journaled += d.in_journal;
    bool unjournaled_first = !name_may_return && journaled < dirty.size();
    if (unjournaled_first) {
        if (!write_dirty(false, why))
            return false;
        helper().write_out(offset, length);
    }
    if (!journal_write_batch(why) || !journal_lasting(why))
        return false;
    if ((!unjournaled_first && journaled < dirty.size() && !write_dirty(false, why)) ||
        (journaled > 0 && !write_dirty(true, why)))
        return false;
    dirty.clear();
    return true;
}

// The new sectors of free clusters go out to the image (they need no
// journal), and the side thread has the host write them to the disk while
// the copy goes on, so that the commit's sync does not wait for all of
// them; they leave memory.
bool image_store::impl::write_out_fresh(std::string& why)
{
    // The first waits for the journal's folder to be synced: the journal is
    // made early (journal_made_at), its folder synced on the side thread
    // meanwhile.
    if (name_may_return) {
        if (journal_fd < 0 && !make_journal(why))
            return false;
        if (fresh < write_out_sectors)
            return true;
        folder_pending = false;
        if (!helper().folder_synced()) {
            why = said("the journal beside the image could not be written");
            return false;
        }
        name_may_return = false;
    }
    if (fresh < write_out_sectors)
        return true;
    std::uint64_t first = fresh_first, last = fresh_last;
    fresh = 0;
    fresh_first = UINT64_MAX;
    fresh_last = 0;
    if (!write_runs(first, last, [&](const dirty_at& it) { return !needs_journal(it); }, true, why))
        return false;
    helper().write_out(offset + first * sector_bytes, (last - first + 1) * sector_bytes);
    return true;
}

// Makes room for more changes (whole: all of them, else the new sectors of
// free clusters). When that fails the transaction ends, rolled back, and
// commit tells why.
bool image_store::impl::spill(bool whole)
{
    std::string why;
    if (whole ? flush(why) : write_out_fresh(why))
        return true;
    std::string undo_why;
    if (!undo(undo_why))
        why += "; " + undo_why;
    failure = why;
    return false;
}

// Ends the transaction with the image as it was at the last commit: the
// changes dropped, whatever reached the image put back from the journal,
// the journal retired. False with why when that fails: the journal then
// stays for the next start to roll back, and the store takes no more
// changes (a new journal would take its place).
bool image_store::impl::undo(std::string& why)
{
    bool ok = true;
    if (journal_fd >= 0) {
        bool header_ok = false, wrote = false;
        ok = restore_records(fd, journal_fd, &written, header_ok, wrote, why) &&
             retire_journal(journal_fd, journal_path, &written, why);
        close(journal_fd);
        journal_fd = -1;
    }
    if (image_changed)
        cache.clear();
    end_transaction();
    if (!ok) {
        why += " (the journal beside it keeps the old bytes for the next start)";
        stuck = true;
        stuck_why = why;
    }
    return ok;
}

void image_store::impl::end_transaction()
{
    journal_end = 0;
    folder_pending = false;
    fresh = 0;
    fresh_first = UINT64_MAX;
    fresh_last = 0;
    dirty.clear();
    settled.clear();
    image_changed = false;
    batch.clear();
    record_sectors = 0;
    salt = new_salt();
}

image_store::image_store(int fd, std::string journal_path, std::uint64_t offset, std::uint64_t length, bool writable,
                         std::size_t memory_bound)
    : d(std::make_unique<impl>(fd, std::move(journal_path), offset, length, writable, memory_bound))
{
}

image_store::~image_store()
{
    std::string why;
    if (!d->stuck)
        d->undo(why);
}

std::uint64_t image_store::size() const
{
    return d->length;
}

bool image_store::read(std::uint64_t at, void* into, std::size_t n)
{
    return d->read(at, static_cast<unsigned char*>(into), n, nullptr);
}

bool image_store::read_over_zeros(std::uint64_t at, void* into, std::size_t n, byte_runs& untouched)
{
    untouched.clear();
    return d->read(at, static_cast<unsigned char*>(into), n, &untouched);
}

// untouched: the memory holds zeros already, and gets the runs left so.
bool image_store::impl::read(std::uint64_t at, unsigned char* out, std::size_t n, byte_runs* untouched)
{
    if (at > length || n > length - at)
        return false;
    if (n == 0)
        return true;
    std::uint64_t first = at / sector_bytes, last = (at + n - 1) / sector_bytes;
    if (first == last) {
        sector s;
        if (!load_sector(first, s.data()))
            return false;
        std::memcpy(out, s.data() + (at - first * sector_bytes), n);
        return true;
    }
    // Longer reads (a directory's cluster, a file's bytes, the FAT) go to the
    // image in one call, past its holes when they are long, then this
    // transaction's changes over them.
    bool read = n < sparse_read_bytes ? read_all(fd, out, n, offset + at)
                                      : read_skipping_holes(fd, out, n, offset + at, untouched);
    if (!read)
        return false;
    auto changed = dirty.lower_bound(first);
    // Changes put over a hole leave it untouched no more: none is told then.
    if (untouched && changed != dirty.end() && changed->first <= last)
        untouched->clear();
    for (auto it = changed; it != dirty.end() && it->first <= last; ++it) {
        std::uint64_t i = it->first;
        std::uint64_t from = std::max(at, i * sector_bytes), to = std::min(at + n, (i + 1) * sector_bytes);
        std::memcpy(out + (from - at), it->second.bytes.data() + (from - i * sector_bytes), to - from);
    }
    return true;
}

bool image_store::write(std::uint64_t at, const void* from, std::size_t n, bool keep_old)
{
    if (!d->writable || d->stuck || !d->failure.empty() || at > d->length || n > d->length - at)
        return false;
    const auto* in = static_cast<const unsigned char*>(from);
    for (std::uint64_t done = 0; done < n;) {
        std::uint64_t i = (at + done) / sector_bytes;
        std::size_t begin = static_cast<std::size_t>((at + done) % sector_bytes);
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(d->size_of(i) - begin, n - done));
        bool whole = begin == 0 && part == d->size_of(i);
        auto it = d->dirty.lower_bound(i);
        if (it == d->dirty.end() || it->first != i) {
            if (d->dirty.size() >= d->max_dirty) {
                if (!d->spill(true))
                    return false;
                it = d->dirty.end();
            }
            sector old;
            if (!whole && !d->load_sector(i, old.data()))
                return false;
            // Put in beside the one after it: the sectors of a file come in
            // order, each at the end.
            it = d->dirty.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(i), std::forward_as_tuple());
            if (!whole)
                it->second.bytes = old;
            // Old bytes not wanted count only for a whole sector: the rest
            // of a part-written one may be data.
            it->second.keep_old = keep_old || !whole;
            d->cache.forget(i);
            if (!it->second.keep_old) {
                ++d->fresh;
                d->fresh_first = std::min(d->fresh_first, i);
                d->fresh_last = std::max(d->fresh_last, i);
            }
        } else if (keep_old) {
            it->second.keep_old = true;
        }
        std::memcpy(it->second.bytes.data() + begin, in + done, part);
        done += part;
    }
    return d->fresh < journal_made_at || d->spill(false);
}

bool image_store::commit(std::string& why)
{
    if (d->stuck) {
        why = d->stuck_why;
        return false;
    }
    if (!d->failure.empty()) {
        why = std::move(d->failure);
        d->failure.clear();
        return false;
    }
    if (!has_changes())
        return true;
    std::string fail;
    bool ok = d->flush(fail);
    if (ok && d->image_changed && !sync_data(d->fd)) {
        fail = said("the image could not be written");
        ok = false;
    }
    if (ok && d->journal_fd >= 0) {
        ok = remove_committed_journal(d->journal_fd, d->journal_path, d->journal_end > 0, &d->written, fail);
        if (ok) {
            close(d->journal_fd);
            d->journal_fd = -1;
            d->name_may_return = true;
        }
    }
    if (ok) {
        d->end_transaction();
        return true;
    }
    why = fail;
    std::string undo_why;
    if (!d->undo(undo_why))
        why += "; " + undo_why;
    return false;
}

bool image_store::roll_back(std::string& why)
{
    if (d->stuck) {
        why = d->stuck_why;
        return false;
    }
    d->failure.clear();
    return d->undo(why);
}

bool image_store::has_changes() const
{
    return !d->dirty.empty() || d->journal_fd >= 0 || d->image_changed || !d->failure.empty();
}

std::uint64_t image_store::bytes_written() const
{
    return d->written;
}

}  // namespace dos::internal
