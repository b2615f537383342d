// The in-place store of an image volume and its rollback journal, on real
// files: changes seen before their commit and in the file after it, spills
// to the image undone by a rollback, the process killed at every host write
// and sync (the file is then always as it was at one commit), writes that
// the host refuses, hot journals cut short or broken, a real FAT volume
// trashed and restored, and what a commit costs on a large sparse image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fat_image.h"
#include "fault_sweep.h"
#include "full_disk.h"
#include "pc/media/image_store.h"
#include "test_pc.h"

namespace fs = std::filesystem;
using dos::internal::image_store;
using dos::internal::journal_path_for;
using dos::internal::roll_back_journal;
using dos::internal::set_image_write_hook;

namespace {

std::string random_bytes(std::size_t n, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

// An image file open for the store, closed at the end.
struct open_file {
    int fd = -1;
    explicit open_file(const fs::path& p, int flags = O_RDWR) : fd(open(p.c_str(), flags | O_CLOEXEC, 0644)) {}
    ~open_file()
    {
        if (fd >= 0)
            close(fd);
    }
};

// The host write hook's count, and the call at which it ends the process.
int hook_calls = 0;
int kill_at = 0;

void count_host_change()
{
    ++hook_calls;
}

void kill_at_nth()
{
    if (++hook_calls == kill_at)
        _exit(9);
}

// What a child process ended with: its status (128 + signal when killed by
// one) and what it wrote to its pipe.
struct child_end {
    int status = -1;
    std::string said;
};

child_end in_child(const std::function<int(int)>& body)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        _exit(body(pipe_fds[1]));
    }
    close(pipe_fds[1]);
    child_end end;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            end.said.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return end;
}

void tell(int out, const std::string& text)
{
    if (write(out, text.data(), text.size()) < 0) {
    }
}

std::string volume_of(const std::string& file, std::uint64_t offset, std::uint64_t length)
{
    return file.substr(offset, length);
}

class ImageStore : public testing::Test {
protected:
    void TearDown() override { set_image_write_hook(nullptr); }

    test_pc pc;
    fs::path image = pc.root / "disk.img";
    std::string journal = journal_path_for(image.string(), 0);

    bool journal_exists() const { return fs::exists(fs::symlink_status(journal)); }
};

// ------------------------------------------------------------------ basics

TEST_F(ImageStore, ChangesAreReadBackBeforeCommitAndAreInTheFileAfter)
{
    const std::uint64_t offset = 4096, length = 32 * 1024 + 100;  // a last sector cut short
    const std::string original = random_bytes(64 * 1024, 1);
    write_host_file(image, original);
    open_file f(image);
    image_store store(f.fd, journal, offset, length, true);
    std::string model = volume_of(original, offset, length);

    struct change {
        std::uint64_t at;
        std::size_t n;
    };
    const change changes[] = {
        {0, 1},           // the first byte
        {100, 20},        // inside a sector
        {500, 30},        // across two sectors
        {1024, 512},      // one whole sector
        {3000, 5000},     // many, cut at both ends
        {1100, 10},       // again inside one changed before
        {length - 50, 50},  // the volume's last bytes, in its short sector
    };
    std::uint64_t seed = 10;
    for (const change& c : changes) {
        std::string bytes = random_bytes(c.n, seed++);
        ASSERT_TRUE(store.write(c.at, bytes.data(), bytes.size()));
        model.replace(c.at, c.n, bytes);
        std::string seen(length, '\0');
        ASSERT_TRUE(store.read(0, seen.data(), seen.size()));
        EXPECT_TRUE(seen == model);
        char part[40];
        ASSERT_TRUE(store.read(c.at + c.n / 2, part, std::min<std::uint64_t>(40, length - c.at - c.n / 2)));
        EXPECT_EQ(0, std::memcmp(part, model.data() + c.at + c.n / 2, std::min<std::uint64_t>(40, length - c.at - c.n / 2)));
    }
    char byte = 0;
    EXPECT_FALSE(store.write(length, &byte, 1));
    EXPECT_FALSE(store.read(length - 1, &byte, 2));
    EXPECT_TRUE(store.has_changes());
    EXPECT_TRUE(read_host_file(image) == original);
    EXPECT_FALSE(journal_exists());

    std::string why;
    ASSERT_TRUE(store.commit(why)) << why;
    std::string expected = original;
    expected.replace(offset, length, model);
    EXPECT_TRUE(read_host_file(image) == expected);
    EXPECT_FALSE(journal_exists());
    EXPECT_FALSE(store.has_changes());
    EXPECT_GT(store.bytes_written(), 0u);
}

// A sparse image: long reads skip its holes, which read as zeros, and
// give its data and this transaction's changes where they are, whether a
// read starts, ends or lies wholly in a hole or in data; so do reads into
// memory that holds zeros already.
TEST_F(ImageStore, ASparseImageReadsAsItsBytesWithItsHolesAsZeros)
{
    const std::uint64_t offset = 512, length = 8u << 20;
    {
        open_file f(image, O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_EQ(ftruncate(f.fd, static_cast<off_t>(offset + length)), 0);
    }
    std::string model(length, '\0');
    const std::uint64_t data_at[] = {0, 300000, 2u << 20, length - 5000};
    std::uint64_t seed = 40;
    for (std::uint64_t at : data_at) {
        std::string bytes = random_bytes(5000, seed++);
        open_file f(image);
        ASSERT_EQ(pwrite(f.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset + at)),
                  static_cast<ssize_t>(bytes.size()));
        model.replace(at, bytes.size(), bytes);
    }
    open_file f(image);
    image_store store(f.fd, journal, offset, length, true);
    std::string changed = random_bytes(3000, seed++);
    ASSERT_TRUE(store.write(1u << 20, changed.data(), changed.size()));
    model.replace(1u << 20, changed.size(), changed);
    struct range {
        std::uint64_t at, n;
    };
    const range reads[] = {
        {0, length},                  // all of it
        {4000, 1u << 20},             // from data into a hole, over the change
        {310000, 400000},             // in a hole only
        {(2u << 20) - 300000, 301000},  // from a hole into data
        {length - 300000, 300000},    // to the end
    };
    for (const range& r : reads) {
        std::string seen(r.n, 'x');
        ASSERT_TRUE(store.read(r.at, seen.data(), seen.size()));
        EXPECT_TRUE(seen == model.substr(r.at, r.n)) << "at " << r.at;
        // Over memory that holds zeros already, the holes are left to them,
        // and told: runs in order, of zeros only.
        std::string over_zeros(r.n, '\0');
        dos::internal::byte_runs untouched;
        ASSERT_TRUE(store.read_over_zeros(r.at, over_zeros.data(), over_zeros.size(), untouched));
        EXPECT_TRUE(over_zeros == model.substr(r.at, r.n)) << "over zeros at " << r.at;
        std::size_t left = 0, after = 0;
        for (const auto& [from, to] : untouched) {
            EXPECT_TRUE(from >= after && from < to && to <= r.n) << "at " << r.at;
            EXPECT_EQ(model.substr(r.at + from, to - from), std::string(to - from, '\0')) << "at " << r.at;
            left += to - from;
            after = to;
        }
        // None over the change, which is no hole any more.
        bool over_change = r.at < (1u << 20) + changed.size() && r.at + r.n > (1u << 20);
        EXPECT_EQ(left > 0, !over_change) << "at " << r.at;
    }
}

TEST_F(ImageStore, ATransactionWithoutChangesWritesNothing)
{
    const std::string original = random_bytes(64 * 1024, 2);
    write_host_file(image, original);
    open_file f(image);
    hook_calls = 0;
    set_image_write_hook(count_host_change);
    std::string why;
    {
        image_store store(f.fd, journal, 0, original.size(), true);
        EXPECT_TRUE(store.commit(why)) << why;
        // Bytes written over with what they were already are no change.
        ASSERT_TRUE(store.write(700, original.data() + 700, 3000));
        ASSERT_TRUE(store.write(9000, original.data() + 9000, 512, false));
        std::string seen(3000, '\0');
        ASSERT_TRUE(store.read(700, seen.data(), seen.size()));
        EXPECT_EQ(seen, original.substr(700, 3000));
        ASSERT_TRUE(store.roll_back(why)) << why;
        ASSERT_TRUE(store.write(700, original.data() + 700, 3000));
        EXPECT_TRUE(store.commit(why)) << why;
        EXPECT_EQ(store.bytes_written(), 0u);
    }
    {
        image_store read_only(f.fd, journal, 0, original.size(), false);
        char byte = 1;
        EXPECT_FALSE(read_only.write(5, &byte, 1));
        EXPECT_FALSE(read_only.has_changes());
        EXPECT_TRUE(read_only.commit(why)) << why;
    }
    EXPECT_EQ(hook_calls, 0);
    EXPECT_TRUE(read_host_file(image) == original);
    EXPECT_FALSE(journal_exists());
}

TEST(ImageStoreJournal, IsAHiddenNameBesideTheImage)
{
    struct row {
        std::string image;
        std::uint64_t offset;
        std::string journal;
    };
    const row rows[] = {
        {"/srv/pc/hd.img", 0, "/srv/pc/.hd.img.install-journal"},
        {"/srv/pc/hd.img", 1048576, "/srv/pc/.hd.img.install-journal-1048576"},
        {"hd.img", 0, ".hd.img.install-journal"},
        {"/disk.img", 32256, "/.disk.img.install-journal-32256"},
    };
    for (const row& r : rows)
        EXPECT_EQ(journal_path_for(r.image, r.offset), r.journal) << r.image << " at " << r.offset;
}

// ------------------------------------------------------------------ spills

enum class ending { commit, roll_back, drop };

TEST_F(ImageStore, ASpillReachesTheImageAndIsUndoneByARollback)
{
    const std::size_t file_size = 4 << 20;
    const std::string original = random_bytes(file_size, 3);
    for (ending end : {ending::roll_back, ending::drop, ending::commit}) {
        SCOPED_TRACE(static_cast<int>(end));
        write_host_file(image, original);
        open_file f(image);
        auto store = std::make_unique<image_store>(f.fd, journal, 0, file_size, true, 4096);
        std::string model = original;
        std::mt19937_64 random(4);
        for (int i = 0; i < 256; ++i) {  // 1 MiB of changes
            std::uint64_t at = random() % (file_size - 4096);
            std::string bytes = random_bytes(4096, random());
            ASSERT_TRUE(store->write(at, bytes.data(), bytes.size()));
            model.replace(at, bytes.size(), bytes);
        }
        EXPECT_TRUE(read_host_file(image) != original);
        EXPECT_TRUE(journal_exists());
        std::string seen(file_size, '\0');
        ASSERT_TRUE(store->read(0, seen.data(), seen.size()));
        EXPECT_TRUE(seen == model);
        // Small reads of changes already in the image, kept for reads again.
        const std::uint64_t spots[] = {0, 4096, file_size / 2, file_size - 700};
        for (std::uint64_t at : spots) {
            char bytes[600];
            ASSERT_TRUE(store->read(at, bytes, sizeof bytes));
            EXPECT_EQ(0, std::memcmp(bytes, model.data() + at, sizeof bytes));
        }
        std::string why;
        if (end == ending::commit) {
            ASSERT_TRUE(store->commit(why)) << why;
        } else if (end == ending::roll_back) {
            ASSERT_TRUE(store->roll_back(why)) << why;
        }
        const std::string& now = end == ending::commit ? model : original;
        if (end != ending::drop)
            for (std::uint64_t at : spots) {
                char bytes[600];
                ASSERT_TRUE(store->read(at, bytes, sizeof bytes));
                EXPECT_EQ(0, std::memcmp(bytes, now.data() + at, sizeof bytes)) << "read at " << at;
            }
        store.reset();
        EXPECT_TRUE(read_host_file(image) == now);
        EXPECT_FALSE(journal_exists());
    }
}

TEST_F(ImageStore, OldBytesNotWantedAreNotJournaledUnlessWantedOnce)
{
    const std::size_t file_size = 256 * 1024;
    const std::string original = random_bytes(file_size, 5);
    write_host_file(image, original);
    open_file f(image);
    image_store store(f.fd, journal, 0, file_size, true, 4096);
    std::string why;

    // Free clusters filled: straight into the image, no journal.
    const std::string fill = random_bytes(64 * 1024, 6);
    ASSERT_TRUE(store.write(0, fill.data(), fill.size(), false));
    ASSERT_TRUE(store.commit(why)) << why;
    EXPECT_EQ(store.bytes_written(), fill.size());
    std::string state = original;
    state.replace(0, fill.size(), fill);
    EXPECT_TRUE(read_host_file(image) == state);

    // Wanted once, then written as not wanted; not wanted for part of a
    // sector only: both come back whole. Not wanted for whole sectors:
    // whatever they hold after the rollback, nothing else changed.
    const std::uint64_t wanted = 80 * 1024, partly = 120 * 1024 + 100, unwanted = 160 * 1024, later = 200 * 1024;
    ASSERT_TRUE(store.write(wanted, fill.data(), 16 * 1024, true));
    ASSERT_TRUE(store.write(wanted, fill.data() + 100, 16 * 1024, false));
    ASSERT_TRUE(store.write(partly, fill.data(), 300, false));
    ASSERT_TRUE(store.write(unwanted, fill.data(), 32 * 1024, false));
    ASSERT_TRUE(store.write(wanted + 8 * 1024, fill.data(), 4, false));
    for (int i = 0; i < 4; ++i) {  // not wanted, then wanted before any spill
        ASSERT_TRUE(store.write(later + 1024 * i, fill.data() + 10, 512, false));
        ASSERT_TRUE(store.write(later + 1024 * i + 7, fill.data() + 20, 9, true));
    }
    ASSERT_TRUE(store.write(later + 8192, fill.data(), 8192, true));  // spills them
    EXPECT_TRUE(read_host_file(image).substr(wanted, 16 * 1024) != state.substr(wanted, 16 * 1024));
    ASSERT_TRUE(store.roll_back(why)) << why;
    std::string after = read_host_file(image);
    after.replace(unwanted, 32 * 1024, state.substr(unwanted, 32 * 1024));
    EXPECT_TRUE(after == state);
    EXPECT_FALSE(journal_exists());
}

// ------------------------------------------------------------- kill tests

struct change {
    std::uint64_t at;
    std::string bytes;
    bool keep_old = true;
};

struct transaction {
    std::vector<change> changes;
    ending end = ending::commit;
};

// A fixed workload over a volume of `length` bytes: small and large
// transactions (spilling with a 4 KiB bound), rewrites, free space filled,
// a rollback, a dropped store, a transaction of no change.
std::vector<transaction> workload(const std::string& start, std::uint64_t length)
{
    std::mt19937_64 random(7);
    std::string state = start;
    std::vector<transaction> all;
    auto add = [&](transaction& t, std::uint64_t at, std::size_t n, bool keep_old = true) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - at));
        t.changes.push_back({at, random_bytes(n, random()), keep_old});
    };
    auto scattered = [&](std::size_t count, std::size_t most, ending end) {
        transaction t;
        t.end = end;
        for (std::size_t i = 0; i < count; ++i)
            add(t, random() % length, 1 + random() % most);
        return t;
    };
    all.push_back(scattered(5, 700, ending::commit));
    transaction big = scattered(40, 1200, ending::commit);
    add(big, 64 * 1024, 8 * 1024, false);  // free clusters
    for (std::size_t i = 0; i < 6; ++i)    // rewrites after the spills
        big.changes.push_back({big.changes[i].at, random_bytes(big.changes[i].bytes.size(), random())});
    all.push_back(big);
    all.push_back(scattered(12, 1500, ending::roll_back));
    all.push_back(scattered(16, 1500, ending::commit));
    all.push_back({{}, ending::commit});
    all.push_back(scattered(8, 1500, ending::drop));
    transaction same;  // bytes written over with the committed ones
    for (const transaction& t : all)
        if (t.end == ending::commit)
            for (const change& c : t.changes)
                state.replace(c.at, c.bytes.size(), c.bytes);
    for (std::uint64_t at : {std::uint64_t{300}, std::uint64_t{20000}, length - 10})
        same.changes.push_back({at, state.substr(at, 10)});
    all.push_back(same);
    all.push_back(scattered(30, 1500, ending::commit));
    return all;
}

// A copy of many small files as the FAT volume makes one, with a bound
// that holds it all: file after file in free space, each 2 KiB, gathered
// and sent out to the image as they come, with the slots and FAT entries
// that name them changed (their old bytes kept) now and then; then some of
// them rewritten with their old bytes kept, and more free space filled.
std::vector<transaction> files_workload(std::uint64_t length)
{
    std::mt19937_64 random(17);
    transaction copy, more;
    std::uint64_t at = 64 * 1024;
    for (int file = 0; file < 300 && at + 2048 <= length; ++file, at += 2048) {
        copy.changes.push_back({at, random_bytes(2048, random()), false});
        if (file % 16 == 0) {
            copy.changes.push_back({std::uint64_t(file) * 2, random_bytes(32, random())});
            copy.changes.push_back({8192 + std::uint64_t(file) * 2, random_bytes(4, random())});
        }
    }
    for (std::uint64_t rewrite : {64 * 1024 + 100, 200 * 1024 + 7, 500 * 1024 + 512})
        more.changes.push_back({rewrite, random_bytes(3000, random())});
    for (; at + 4096 <= length; at += 4096)
        more.changes.push_back({at, random_bytes(4096, random()), false});
    return {copy, more};
}

// What a run of the workload in a child does; its exit status.
int run_workload(int fd, const std::string& journal, std::uint64_t offset, std::uint64_t length,
                 const std::vector<transaction>& all, std::size_t bound)
{
    auto store = std::make_unique<image_store>(fd, journal, offset, length, true, bound);
    for (const transaction& t : all) {
        for (const change& c : t.changes)
            if (!store->write(c.at, c.bytes.data(), c.bytes.size(), c.keep_old))
                return 3;
        std::string why;
        if (t.end == ending::commit && !store->commit(why))
            return 4;
        if (t.end == ending::roll_back && !store->roll_back(why))
            return 5;
        if (t.end == ending::drop)
            store = std::make_unique<image_store>(fd, journal, offset, length, true, bound);
    }
    return 0;
}

// A file state the kill tests accept: the file at a commit, or the one
// before it but for the free space (not journaled) that this commit filled.
struct commit_state {
    std::string file;
    std::vector<std::pair<std::uint64_t, std::size_t>> unjournaled;  // file offsets
};

// The index of the commit state the file is in, or -1: the latest that fits.
int state_of(const std::string& file, const std::vector<commit_state>& states)
{
    for (int i = static_cast<int>(states.size()) - 1; i >= 0; --i) {
        if (file == states[i].file)
            return i;
        if (i > 0 && !states[i].unjournaled.empty()) {
            std::string masked = file;
            for (auto [at, n] : states[i].unjournaled)
                masked.replace(at, n, states[i - 1].file.substr(at, n));
            if (masked == states[i - 1].file)
                return i - 1;
        }
    }
    return -1;
}

TEST_F(ImageStore, AKillAtAnyHostWriteLeavesTheFileAsAtACommit)
{
    struct plan {
        const char* what;
        std::uint64_t offset, length, file_size;
        std::size_t bound;
        bool files;
    };
    const plan plans[] = {
        {"spills of a 4 KiB bound", 8192, 160 * 1024 + 300, 192 * 1024, 4096, false},
        {"free space sent out as it comes", 8192, 1024 * 1024 + 300, 1040 * 1024, std::size_t{8} << 20, true},
    };
    for (const plan& p : plans) {
        SCOPED_TRACE(p.what);
        const std::uint64_t offset = p.offset, length = p.length;
        const std::string original = random_bytes(p.file_size, 8);
        const std::vector<transaction> all =
            p.files ? files_workload(length) : workload(volume_of(original, offset, length), length);
        std::vector<commit_state> states = {{original, {}}};
        for (const transaction& t : all) {
            if (t.end != ending::commit)
                continue;
            commit_state next = states.back();
            next.unjournaled.clear();
            for (const change& c : t.changes) {
                next.file.replace(offset + c.at, c.bytes.size(), c.bytes);
                if (!c.keep_old)
                    next.unjournaled.emplace_back(offset + c.at, c.bytes.size());
            }
            states.push_back(next);
        }

        int last_state = 0;
        fault_sweep sweep;
        sweep.what = "killed at host write or sync";
        sweep_tally tally = sweep_faults(sweep, [&](int n) {
            write_host_file(image, original);
            child_end end = in_child([&](int) {
                open_file f(image);
                hook_calls = 0;
                kill_at = n;
                set_image_write_hook(kill_at_nth);
                return run_workload(f.fd, journal, offset, length, all, p.bound);
            });
            EXPECT_TRUE(end.status == 9 || end.status == 0) << "the workload ended with " << end.status;
            bool completed = end.status == 0;

            open_file f(image);
            bool rolled_back = false;
            std::string why;
            EXPECT_TRUE(roll_back_journal(f.fd, journal, rolled_back, why)) << why;
            EXPECT_FALSE(journal_exists());
            int state = state_of(read_host_file(image), states);
            EXPECT_GE(state, 0) << "the file is in no commit state";
            EXPECT_GE(state, last_state) << "an earlier commit state than at a kill before";
            last_state = state;
            if (completed) {
                EXPECT_EQ(state, static_cast<int>(states.size()) - 1);
            }
            return !completed;
        });
        EXPECT_TRUE(tally.got_through) << "the workload never completes";
    }
}

// A hot journal made by a child that spilled changes and then died (killed
// by the hook, or as if: status 9 or 0), with the file's bytes before; the
// file is left as the child left it.
std::string make_hot_journal(const fs::path& image, const std::string& journal, std::uint64_t seed,
                             void (*hook)() = nullptr, int* status = nullptr)
{
    const std::string original = random_bytes(256 * 1024, seed);
    write_host_file(image, original);
    child_end end = in_child([&](int) {
        open_file f(image);
        set_image_write_hook(hook);
        image_store store(f.fd, journal, 0, original.size(), true, 4096);
        std::mt19937_64 random(seed + 1);
        for (int i = 0; i < 32; ++i) {
            std::string bytes = random_bytes(1024, random());
            store.write(random() % (original.size() - bytes.size()), bytes.data(), bytes.size());
        }
        _exit(0);  // as killed: the destructor does not run
        return 0;
    });
    if (status)
        *status = end.status;
    return original;
}

TEST_F(ImageStore, AKillWhileAJournalIsRolledBackIsRolledBackAtTheNextStart)
{
    const std::string original = make_hot_journal(image, journal, 11);
    const std::string hot_image = read_host_file(image), hot_journal = read_host_file(journal);
    ASSERT_NE(hot_image, original);
    ASSERT_FALSE(hot_journal.empty());
    fault_sweep sweep;
    sweep.what = "killed at host write or sync";
    sweep.limit = 1000;
    sweep_tally tally = sweep_faults(sweep, [&](int n) {
        write_host_file(image, hot_image);
        write_host_file(journal, hot_journal);
        child_end end = in_child([&](int) {
            open_file f(image);
            hook_calls = 0;
            kill_at = n;
            set_image_write_hook(kill_at_nth);
            bool rolled_back = false;
            std::string why;
            return roll_back_journal(f.fd, journal, rolled_back, why) && rolled_back ? 0 : 3;
        });
        EXPECT_TRUE(end.status == 9 || end.status == 0) << "the rollback ended with " << end.status;
        open_file f(image);
        bool rolled_back = false;
        std::string why;
        EXPECT_TRUE(roll_back_journal(f.fd, journal, rolled_back, why)) << why;
        EXPECT_TRUE(read_host_file(image) == original);
        EXPECT_FALSE(journal_exists());
        return end.status != 0;
    });
    EXPECT_TRUE(tally.got_through);
}

// ------------------------------------------------------------ hot journals

// The journal file's size at the last hook call, how often it grew, and the
// call at which the child is to die: the one after the journal was seen to
// grow for the growth_to_kill-th time. Only the journal's next write or its
// sync can come between, so its last batch never reached the image.
std::string watched_journal;
off_t journal_size_seen = 0;
int journal_growths = 0, growth_to_kill = 0;

void kill_after_journal_growth()
{
    ++hook_calls;
    if (hook_calls == kill_at)
        _exit(9);
    struct stat st{};
    if (stat(watched_journal.c_str(), &st) == 0 && st.st_size > journal_size_seen) {
        journal_size_seen = st.st_size;
        if (++journal_growths == growth_to_kill)
            kill_at = hook_calls + 1;
    }
}

TEST_F(ImageStore, AJournalCutShortIsRolledBackUpToItsLastWholeRecord)
{
    enum class damage { none, cut_3_bytes, cut_100_bytes, garbage_after, last_record_wrong };
    for (damage d : {damage::none, damage::cut_3_bytes, damage::cut_100_bytes, damage::garbage_after,
                     damage::last_record_wrong}) {
        SCOPED_TRACE(static_cast<int>(d));
        watched_journal = journal;
        journal_size_seen = 0;
        journal_growths = 0;
        growth_to_kill = 5;  // the header, then four batches: three of them in the image
        kill_at = 0;
        hook_calls = 0;
        int status = -1;
        const std::string original = make_hot_journal(image, journal, 12, kill_after_journal_growth, &status);
        ASSERT_EQ(status, 9) << "not killed before the fourth batch reached the image";
        ASSERT_TRUE(read_host_file(image) != original) << "no batch reached the image";
        std::string hot = read_host_file(journal);
        ASSERT_GT(hot.size(), 200u);
        if (d == damage::cut_3_bytes)
            hot.resize(hot.size() - 3);
        else if (d == damage::cut_100_bytes)
            hot.resize(hot.size() - 100);
        else if (d == damage::garbage_after)
            hot += random_bytes(40, 13);
        else if (d == damage::last_record_wrong)
            hot[hot.size() - 20] ^= 0x40;  // one of its old bytes, as a torn write leaves it
        write_host_file(journal, hot);

        open_file f(image);
        bool rolled_back = false;
        std::string why;
        ASSERT_TRUE(roll_back_journal(f.fd, journal, rolled_back, why)) << why;
        EXPECT_TRUE(rolled_back);
        EXPECT_TRUE(read_host_file(image) == original);
        EXPECT_FALSE(journal_exists());
    }
}

TEST_F(ImageStore, AJournalWithABadHeaderIsRemovedAndTheImageLeftAlone)
{
    struct row {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const row rows[] = {
        {"its mark", [](std::string& j) { j[0] ^= 1; }},
        {"its version", [](std::string& j) { j[8] ^= 1; }},
        {"the volume's offset", [](std::string& j) { j[17] ^= 1; }},
        {"the volume's length", [](std::string& j) { j[25] ^= 1; }},
        {"its checksum", [](std::string& j) { j[41] ^= 1; }},
        {"cut inside the header", [](std::string& j) { j.resize(30); }},
        {"empty", [](std::string& j) { j.clear(); }},
        {"zeroed as by a commit", [](std::string& j) { std::fill(j.begin(), j.begin() + 64, '\0'); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        make_hot_journal(image, journal, 14);
        const std::string hot_image = read_host_file(image);
        std::string hot = read_host_file(journal);
        r.damage(hot);
        write_host_file(journal, hot);
        open_file f(image);
        bool rolled_back = true;
        std::string why;
        ASSERT_TRUE(roll_back_journal(f.fd, journal, rolled_back, why)) << why;
        EXPECT_FALSE(rolled_back);
        EXPECT_TRUE(read_host_file(image) == hot_image);
        EXPECT_FALSE(journal_exists());
    }
    open_file f(image);
    bool rolled_back = true;
    std::string why;
    EXPECT_TRUE(roll_back_journal(f.fd, journal, rolled_back, why)) << "no journal at all: " << why;
    EXPECT_FALSE(rolled_back);
}

// ------------------------------------------------------------ failed writes

// Changes over a whole 1 MiB volume: half of them in its first half, half
// in its second, one after the other.
void change_both_halves(image_store& store, bool& all_kept)
{
    std::mt19937_64 random(15);
    all_kept = true;
    for (int i = 0; i < 64; ++i) {
        std::uint64_t at = (i % 2 ? 512 * 1024 : 0) + random() % (500 * 1024);
        std::string bytes = random_bytes(2048, random());
        all_kept = store.write(at, bytes.data(), bytes.size()) && all_kept;
    }
}

TEST_F(ImageStore, AnImageThatCannotBeWrittenStaysAsItWas)
{
    struct row {
        const char* what;
        std::size_t memory_bound;
        const char* said;
    };
    // The second half of the file lies beyond the size limit of the
    // process: writes there fail after those in the first half went in.
    const row rows[] = {
        {"at the commit", 8 << 20, "the image could not be written: File too large"},
        {"at a spill", 16 * 1024, "the image could not be written: File too large"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string original = random_bytes(1 << 20, 16);
        write_host_file(image, original);
        child_end end = in_child([&](int out) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{512 * 1024, 512 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            open_file f(image);
            image_store store(f.fd, journal, 0, original.size(), true, r.memory_bound);
            bool all_kept = false;
            change_both_halves(store, all_kept);
            std::string why;
            bool committed = store.commit(why);
            tell(out, why);
            return (all_kept ? 0 : 1) + (committed ? 2 : 0) + (store.has_changes() ? 4 : 0);
        });
        EXPECT_EQ(end.status, r.memory_bound < (1 << 20) ? 1 : 0) << "1: a write refused; 2: committed; 4: changes left";
        EXPECT_EQ(end.said, r.said);
        EXPECT_TRUE(read_host_file(image) == original);
        EXPECT_FALSE(journal_exists());
    }
}

TEST_F(ImageStore, AnImageOpenForReadingOnlyStaysAsItWas)
{
    const std::string original = random_bytes(1 << 20, 17);
    write_host_file(image, original);
    open_file f(image, O_RDONLY);
    image_store store(f.fd, journal, 0, original.size(), true);
    bool all_kept = false;
    change_both_halves(store, all_kept);
    EXPECT_TRUE(all_kept);
    std::string why;
    EXPECT_FALSE(store.commit(why));
    EXPECT_EQ(why, "the image could not be written: Bad file descriptor");
    EXPECT_FALSE(store.has_changes());
    EXPECT_TRUE(read_host_file(image) == original);
    EXPECT_FALSE(journal_exists());
}

// A small tmpfs mounted over folder, in a mount namespace of this process's
// own, unmounted at the end; filled to its last byte by fill().
struct small_disk {
    fs::path folder;
    bool mounted = false;

    small_disk(const fs::path& at, const char* size) : folder(at)
    {
        fs::create_directories(folder);
        mounted = own_mount_namespace() &&
                  mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("size=") + size).c_str()) == 0;
    }
    ~small_disk()
    {
        if (mounted)
            umount2(folder.c_str(), MNT_DETACH);
    }
    void fill() const
    {
        open_file filler(folder / ".filler", O_WRONLY | O_CREAT);
        std::string block(4096, 'x');
        while (write(filler.fd, block.data(), block.size()) > 0) {
        }
    }
};

TEST_F(ImageStore, AJournalThatCannotBeWrittenLeavesTheImageUntouched)
{
    struct row {
        const char* what;
        bool full_disk;  // else beyond the file size limit of the process
        const char* said;
    };
    const row rows[] = {
        {"beyond the size limit", false, "the journal beside the image could not be written: File too large"},
        {"on a full disk", true, "the journal beside the image could not be written: No space left on device"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        small_disk disk(pc.root / "full", "64k");
        if (r.full_disk && !disk.mounted)
            continue;  // only where the machine lets the test mount one
        if (r.full_disk)
            disk.fill();
        const std::string beside = r.full_disk ? (disk.folder / ".disk.img.install-journal").string() : journal;
        const std::string original = random_bytes(1 << 20, 18);
        write_host_file(image, original);
        child_end end = in_child([&](int out) {
            if (!r.full_disk) {
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{4096, 4096};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            open_file f(image);
            image_store store(f.fd, beside, 0, original.size(), true);
            bool all_kept = false;
            change_both_halves(store, all_kept);
            std::string why;
            bool committed = store.commit(why);
            tell(out, why);
            return (all_kept ? 0 : 1) + (committed ? 2 : 0) + (store.has_changes() ? 4 : 0);
        });
        EXPECT_EQ(end.status, 0) << "1: a write refused; 2: committed; 4: changes left";
        EXPECT_EQ(end.said, r.said);
        EXPECT_TRUE(read_host_file(image) == original);
        EXPECT_FALSE(fs::exists(beside));
    }
}

// The image in a small tmpfs filled to its last byte, and sparse: the
// writes into its holes find no room while those over its written part go
// in.
TEST_F(ImageStore, AnImageOnAFullDiskStaysAsItWas)
{
    small_disk disk(pc.root / "full", "256k");
    if (!disk.mounted)
        GTEST_SKIP() << "no mount namespace of the test's own here";
    fs::path sparse = disk.folder / "disk.img";
    const std::string written = random_bytes(64 * 1024, 19);
    write_host_file(sparse, written);
    fs::resize_file(sparse, 1 << 20);
    disk.fill();
    const std::string original = read_host_file(sparse);
    std::string why;
    {
        open_file f(sparse);
        image_store store(f.fd, journal, 0, original.size(), true);
        const std::string bytes = random_bytes(200 * 1024, 20);
        ASSERT_TRUE(store.write(0, bytes.data(), bytes.size()));  // over the written part, then into holes
        EXPECT_FALSE(store.commit(why));
    }
    EXPECT_EQ(why, "the image could not be written: No space left on device");
    EXPECT_TRUE(read_host_file(sparse) == original);
    EXPECT_FALSE(journal_exists());
}

TEST_F(ImageStore, AJournalLeftByARunThatDidNotEndIsNeitherOverwrittenNorLost)
{
    const std::string original = make_hot_journal(image, journal, 23);
    const std::string hot_image = read_host_file(image), hot_journal = read_host_file(journal);
    open_file f(image);
    std::string why;
    {
        image_store store(f.fd, journal, 0, original.size(), true);
        ASSERT_TRUE(store.write(1000, "changed", 7));
        EXPECT_FALSE(store.commit(why));
    }
    EXPECT_EQ(why, "a journal beside the image is left by a run that did not end: it must be rolled back first");
    EXPECT_TRUE(read_host_file(image) == hot_image);
    EXPECT_TRUE(read_host_file(journal) == hot_journal);
    bool rolled_back = false;
    ASSERT_TRUE(roll_back_journal(f.fd, journal, rolled_back, why)) << why;
    EXPECT_TRUE(read_host_file(image) == original);

    // One whose header a commit cleared is only in the way.
    write_host_file(journal, std::string(64, '\0') + hot_journal.substr(64));
    image_store store(f.fd, journal, 0, original.size(), true);
    ASSERT_TRUE(store.write(1000, "changed", 7));
    ASSERT_TRUE(store.commit(why)) << why;
    EXPECT_EQ(read_host_file(image).substr(1000, 7), "changed");
    EXPECT_FALSE(journal_exists());
}

// The journal as it was at the last host change that found it with its
// header: at a commit's end, the one whose header and name the commit
// clears and removes.
std::string journal_seen;
std::string journal_kept;

void keep_the_journal()
{
    std::error_code ec;
    if (!fs::exists(journal_seen, ec))
        return;
    std::string now = read_host_file(journal_seen);
    if (now.size() >= 8 && now.compare(0, 8, "INSTJRNL") == 0)
        journal_kept = now;
}

// A power cut can bring back a journal whose header and name the commit
// cleared and removed without a sync: it then rolls back that one commit,
// whole, to the one before.
TEST_F(ImageStore, AJournalNameThatComesBackAfterItsCommitRollsBackThatCommitWhole)
{
    const std::string original = random_bytes(96 * 1024, 31);
    write_host_file(image, original);
    open_file f(image);
    std::string why, before, after;
    {
        image_store store(f.fd, journal, 0, original.size(), true, 4096);
        ASSERT_TRUE(store.write(5000, random_bytes(3000, 32).data(), 3000));
        ASSERT_TRUE(store.commit(why)) << why;
        before = read_host_file(image);
        journal_seen = journal;
        journal_kept.clear();
        set_image_write_hook(keep_the_journal);
        // Scattered changes past the memory bound (a spill), and a run of free
        // space whose old bytes are not kept.
        for (std::uint64_t at : {std::uint64_t{700}, std::uint64_t{20000}, std::uint64_t{50000}, std::uint64_t{90000}})
            ASSERT_TRUE(store.write(at, random_bytes(2500, at).data(), 2500));
        ASSERT_TRUE(store.write(64 * 1024, random_bytes(8192, 33).data(), 8192, false));
        ASSERT_TRUE(store.commit(why)) << why;
        set_image_write_hook(nullptr);
        after = read_host_file(image);
    }
    ASSERT_FALSE(journal_exists());
    ASSERT_FALSE(journal_kept.empty()) << "no journal was seen";
    ASSERT_NE(after, before);

    write_host_file(journal, journal_kept);
    bool rolled_back = false;
    ASSERT_TRUE(roll_back_journal(f.fd, journal, rolled_back, why)) << why;
    EXPECT_TRUE(rolled_back);
    EXPECT_FALSE(journal_exists());
    std::string now = read_host_file(image);
    // The free space keeps what the commit wrote there: nothing refers to it.
    now.replace(64 * 1024, 8192, before.substr(64 * 1024, 8192));
    EXPECT_TRUE(now == before) << "not the image of the commit before";
}

// ------------------------------------------------------- a real FAT volume

TEST_F(ImageStore, AVolumeTrashedInPlaceComesBackWhole)
{
    SKIP_WITHOUT_FAT_TOOLS();
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed, rolled back at the next start" : "rolled back");
        std::vector<fat_image> parts = make_partitioned_disk(image, {{8, 0x06, "FIRST"}});
        ASSERT_EQ(parts.size(), 1u);
        const fat_image& volume = parts[0];
        put_file(volume, "CONFIG.SYS", "FILES=30\r\n");
        make_directory_on(volume, "PRD");
        put_file(volume, "PRD/DATA.TXT", random_bytes(20000, 21));
        const auto files = files_on(volume);
        const std::string original = read_host_file(image);
        const std::string beside = journal_path_for(image.string(), volume.offset);
        EXPECT_EQ(fs::path(beside).filename(), ".disk.img.install-journal-1048576");

        child_end end = in_child([&](int) {
            open_file f(image);
            image_store store(f.fd, beside, volume.offset, volume.size, true, 16 * 1024);
            // The boot sector, both FATs and the root directory, overwritten.
            const std::string junk = random_bytes(256 * 1024, 22);
            if (!store.write(0, junk.data(), junk.size()))
                return 3;
            if (read_host_file(image).substr(volume.offset, junk.size()) == original.substr(volume.offset, junk.size()) ||
                !fs::exists(beside))
                return 4;
            if (killed)
                _exit(0);
            std::string why;
            return store.roll_back(why) ? 0 : 5;
        });
        ASSERT_EQ(end.status, 0);
        if (killed) {
            EXPECT_FALSE(passes_fsck(volume));
            open_file f(image);
            bool rolled_back = false;
            std::string why;
            ASSERT_TRUE(roll_back_journal(f.fd, beside, rolled_back, why)) << why;
            EXPECT_TRUE(rolled_back);
        }
        EXPECT_FALSE(fs::exists(beside));
        EXPECT_TRUE(read_host_file(image) == original);
        EXPECT_TRUE(passes_fsck(volume));
        EXPECT_EQ(files_on(volume), files);
        fs::remove(image);
    }
}

// ------------------------------------------------------------------- cost

TEST_F(ImageStore, ACommitWritesInProportionToTheChangeNotToTheImage)
{
    const std::uint64_t size = std::uint64_t{2} << 30;  // 2 GiB, sparse
    for (std::size_t bound : {std::size_t{8} << 20, std::size_t{256} << 10}) {
        SCOPED_TRACE("memory bound " + std::to_string(bound));
        {
            open_file create(image, O_RDWR | O_CREAT | O_TRUNC);
            ASSERT_EQ(ftruncate(create.fd, static_cast<off_t>(size)), 0);
        }
        open_file f(image);
        image_store store(f.fd, journal, 0, size, true, bound);
        const std::size_t changes = 2048;  // 1 MiB in all, a sector every MiB
        std::vector<std::string> written;
        for (std::size_t i = 0; i < changes; ++i) {
            written.push_back(random_bytes(512, 100 + i));
            ASSERT_TRUE(store.write(i * (size / changes) + 512 * (i % 7), written.back().data(), 512));
        }
        std::string why;
        ASSERT_TRUE(store.commit(why)) << why;
        const std::uint64_t mib = 1 << 20;
        EXPECT_GE(store.bytes_written(), 2 * mib);                  // the image's MiB and the journal's
        EXPECT_LE(store.bytes_written(), 2 * mib + 2 * mib / 10);  // and little more
        EXPECT_FALSE(journal_exists());
        struct stat st{};
        ASSERT_EQ(fstat(f.fd, &st), 0);
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 64 * mib);
        image_store again(f.fd, journal, 0, size, false);
        for (std::size_t i = 0; i < changes; i += 97) {
            char sector[512];
            ASSERT_TRUE(again.read(i * (size / changes) + 512 * (i % 7), sector, sizeof sector));
            EXPECT_EQ(std::string(sector, sizeof sector), written[i]);
        }
    }
}

}  // namespace
