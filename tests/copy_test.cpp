// The PC's whole-file services: the copier every copy goes through, and the
// replacement that leaves a file either old or new.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "fault_sweep.h"
#include "pc/dos_services.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

std::string sample_bytes(std::size_t length)
{
    std::string s;
    for (std::size_t i = 0; i < length; ++i)
        s.push_back(static_cast<char>((i * 13 + i / 251) & 0xFF));
    return s;
}

class WholeFiles : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override
    {
        pc.drive('A');
        pc.drive('B');
    }
};

// -------------------------------------------------------------------
// copy_file
// -------------------------------------------------------------------

struct block_case {
    std::size_t length;
    std::size_t block_size;
};

class CopyBlockSizes : public WholeFiles, public ::testing::WithParamInterface<block_case> {};

// Each block is one host read and one write, and a last read finds the end:
// open the source and the temporary, ceil(length / block) reads and writes,
// one read more, close both, and the rename that gives the copy its name.
// The bound catches a copy that moves less than a block at a time (through
// a small buffer, or byte by byte: thousands of operations for a diskette's
// file); that it holds no more than a block is the interpreter's large-file
// test's to see.
TEST_P(CopyBlockSizes, MovesEveryByteOneBlockAtATime)
{
    const block_case c = GetParam();
    const std::string body = sample_bytes(c.length);
    pc.put('A', "DATA.BIN", body);
    pc.boot();
    int before = dos::file_operations();
    dos::copy_result r = dos::copy_file("A:DATA.BIN", "B:DATA.BIN", c.block_size);
    EXPECT_EQ(r.failed_at, dos::copy_step::done);
    EXPECT_EQ(r.error, dos::dos_error::none);
    EXPECT_TRUE(pc.get('B', "DATA.BIN") == body);
    int blocks = static_cast<int>((c.length + c.block_size - 1) / c.block_size);
    EXPECT_LE(dos::file_operations() - before, 2 + blocks + 1 + blocks + 2 + 1);
    EXPECT_EQ(host_names(pc.drive('B')), std::set<std::string>{"DATA.BIN"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyBlockSizes,
                         ::testing::Values(block_case{0, 2048}, block_case{1, 2048}, block_case{2048, 2048},
                                           block_case{5000, 2048}, block_case{5000, 1}, block_case{70000, 65536},
                                           block_case{70000, 7}, block_case{131072, 65536}));

TEST_F(WholeFiles, SaysWhereItStoppedAndLeavesTheTargetAsItWas)
{
    pc.put('A', "SRC.DAT", "source");
    pc.put('B', "LOCKED.DAT", "read-only");
    make_read_only(pc.path('B', "LOCKED.DAT"));
    pc.put('C', "KEEP.DAT", "x");
    make_read_only(pc.drive('C'));
    pc.boot();
    struct row {
        const char* from;
        const char* to;
        dos::copy_step step;
        dos::dos_error error;
    };
    const row rows[] = {
        {"A:SRC.DAT", "A:src.dat", dos::copy_step::onto_itself, dos::dos_error::onto_itself},
        {"A:NONE.DAT", "B:NONE.DAT", dos::copy_step::open_source, dos::dos_error::file_not_found},
        {"A:SRC.DAT", "B:LOCKED.DAT", dos::copy_step::create_target, dos::dos_error::access_denied},
        {"A:SRC.DAT", "C:NEW.DAT", dos::copy_step::create_target, dos::dos_error::write_protected},
        {"A:SRC.DAT", "Q:NEW.DAT", dos::copy_step::create_target, dos::dos_error::invalid_drive},
        {"A:SRC.DAT", "B:NO\\NEW.DAT", dos::copy_step::create_target, dos::dos_error::path_not_found},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
        dos::copy_result result = dos::copy_file(r.from, r.to, 2048);
        EXPECT_EQ(result.failed_at, r.step);
        EXPECT_EQ(result.error, r.error);
    }
    EXPECT_EQ(pc.get('A', "SRC.DAT"), "source");
    EXPECT_EQ(pc.get('B', "LOCKED.DAT"), "read-only");
    EXPECT_EQ(host_names(pc.drive('B')), std::set<std::string>{"LOCKED.DAT"});
    EXPECT_EQ(host_names(pc.drive('C')), std::set<std::string>{"KEEP.DAT"});
}

// Three blocks: the operations go open source, create the temporary, then
// read and write by turns, the read that finds the end, the two closes and
// the rename. A fault at any of them leaves the target as it was (an old
// one whole, a new one not there) and no temporary; only the source's
// close, once all of it was read, may fail without harm.
TEST_F(WholeFiles, AFaultAtEachOperationStopsAtItsStepAndLeavesNoPartOfTheTarget)
{
    const std::string body = sample_bytes(5000);
    pc.put('A', "SRC.DAT", body);
    pc.boot();
    using step = dos::copy_step;
    using error = dos::dos_error;
    struct expected {
        step failed_at;
        error why;
    };
    const expected at[] = {
        {step::open_source, error::access_denied}, {step::create_target, error::access_denied},
        {step::read, error::read_fault},           {step::write, error::write_fault},
        {step::read, error::read_fault},           {step::write, error::write_fault},
        {step::read, error::read_fault},           {step::write, error::write_fault},
        {step::read, error::read_fault},           {step::done, error::none},
        {step::write, error::write_fault},         {step::rename, error::write_fault},
    };
    for (bool target_there : {false, true}) {
        SCOPED_TRACE(target_there ? "old target" : "no target");
        sweep_tally tally = sweep_faults({}, [&](int n) {
            fs::remove(pc.path('B', "DST.DAT"));
            if (target_there)
                pc.put('B', "DST.DAT", "old");
            dos::copy_result r;
            bool faulted = fails_at(n, [&] { r = dos::copy_file("A:SRC.DAT", "B:DST.DAT", 2048); });
            if (n <= static_cast<int>(std::size(at))) {
                EXPECT_EQ(r.failed_at, at[n - 1].failed_at);
                EXPECT_EQ(r.error, at[n - 1].why);
            }
            if (r.failed_at == step::done)
                EXPECT_TRUE(pc.get('B', "DST.DAT") == body);
            else if (target_there)
                EXPECT_EQ(pc.get('B', "DST.DAT"), "old");
            else
                EXPECT_FALSE(pc.has('B', "DST.DAT"));
            EXPECT_EQ(host_names(pc.drive('B')).size(), r.failed_at == step::done || target_there ? 1u : 0u);
            EXPECT_TRUE(pc.get('A', "SRC.DAT") == body);
            return faulted;
        });
        EXPECT_TRUE(tally.got_through);
        EXPECT_GT(tally.runs, static_cast<int>(std::size(at)));
    }
}

TEST_F(WholeFiles, ToNulReadsTheWholeSourceAndKeepsNothing)
{
    pc.put('A', "SRC.DAT", sample_bytes(5000));
    pc.boot();
    int before = dos::file_operations();
    dos::copy_result r = dos::copy_file("A:SRC.DAT", "B:NUL", 2048);
    EXPECT_EQ(r.failed_at, dos::copy_step::done);
    // No more than the source's open, its three blocks and the read that
    // finds the end, and its close: NUL is no host file, and one made for
    // it would add its creation, writes, close and rename.
    EXPECT_LE(dos::file_operations() - before, 1 + 4 + 1);
    EXPECT_TRUE(host_names(pc.drive('B')).empty());
}

// -------------------------------------------------------------------
// replace_file
// -------------------------------------------------------------------

TEST_F(WholeFiles, AReplacedFileKeepsItsHostNameAndPermissions)
{
    pc.put('B', "config.sys", "FILES=8\r\n");
    fs::permissions(pc.path('B', "config.sys"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    pc.boot();
    dos::replace_result r = dos::replace_file("B:CONFIG.SYS", "w", [](dos::dos_file* f) {
        return dos::write_text(f, "FILES=20\n") && dos::write_text(f, "BUFFERS=15\n");
    });
    EXPECT_EQ(r.failed_at, dos::replace_step::done);
    EXPECT_EQ(host_names(pc.drive('B')), std::set<std::string>{"config.sys"});
    EXPECT_EQ(pc.get('B', "config.sys"), "FILES=20\r\nBUFFERS=15\r\n");
    EXPECT_EQ(fs::status(pc.path('B', "config.sys")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(WholeFiles, AMissingFileIsMadeInUpperCaseInItsOwnDirectory)
{
    fs::create_directories(pc.path('B', "PRD"));
    pc.boot();
    const std::string image = "\0\x01\xC3 bytes\n"s;
    dos::replace_result r = dos::replace_file("B:\\PRD\\drvcfg.mem", image);
    EXPECT_EQ(r.failed_at, dos::replace_step::done);
    EXPECT_EQ(host_names(pc.path('B', "PRD")), std::set<std::string>{"DRVCFG.MEM"});
    EXPECT_EQ(pc.get('B', "PRD/DRVCFG.MEM"), image);
}

TEST_F(WholeFiles, AReplacementThatFailsSaysWhereAndLeavesTheOldFile)
{
    pc.put('B', "LOCKED.MEM", "old locked");
    make_read_only(pc.path('B', "LOCKED.MEM"));
    pc.put('B', "PLAIN.MEM", "old plain");
    pc.put('C', "PROT.MEM", "old protected");
    make_read_only(pc.drive('C'));
    pc.boot();
    auto refuse = [](dos::dos_file*) { return false; };  // the writer met an error of its own

    dos::replace_result r = dos::replace_file("C:PROT.MEM", "new");
    EXPECT_EQ(r.failed_at, dos::replace_step::create);
    EXPECT_EQ(r.error, dos::dos_error::write_protected);
    r = dos::replace_file("B:LOCKED.MEM", "new");
    EXPECT_EQ(r.failed_at, dos::replace_step::create);
    EXPECT_EQ(r.error, dos::dos_error::access_denied);
    r = dos::replace_file("B:PLAIN.MEM", "wb", refuse);
    EXPECT_EQ(r.failed_at, dos::replace_step::write);
    EXPECT_EQ(r.error, dos::dos_error::write_fault);

    EXPECT_EQ(pc.get('B', "LOCKED.MEM"), "old locked");
    EXPECT_EQ(pc.get('B', "PLAIN.MEM"), "old plain");
    EXPECT_EQ(pc.get('C', "PROT.MEM"), "old protected");
    EXPECT_EQ(host_names(pc.drive('B')), (std::set<std::string>{"LOCKED.MEM", "PLAIN.MEM"}));
    EXPECT_EQ(host_names(pc.drive('C')), std::set<std::string>{"PROT.MEM"});
}

// Create, one write, close, rename: a fault at each leaves the old file and
// no temporary; past them the new file is in place.
TEST_F(WholeFiles, AFaultAtEachOperationOfAReplacementLeavesTheOldFile)
{
    using step = dos::replace_step;
    const step at[] = {step::create, step::write, step::write, step::rename, step::done};
    pc.boot();
    sweep_tally tally = sweep_faults({}, [&](int n) {
        pc.put('B', "DRVCFG.MEM", "old");
        dos::replace_result r;
        bool faulted = fails_at(n, [&] { r = dos::replace_file("B:DRVCFG.MEM", "the new file"); });
        if (n <= static_cast<int>(std::size(at))) {
            EXPECT_EQ(r.failed_at, at[n - 1]);
        }
        EXPECT_EQ(pc.get('B', "DRVCFG.MEM"), r.failed_at == step::done ? "the new file" : "old");
        EXPECT_EQ(host_names(pc.drive('B')), std::set<std::string>{"DRVCFG.MEM"});
        return faulted;
    });
    EXPECT_TRUE(tally.got_through);
    EXPECT_GE(tally.runs, static_cast<int>(std::size(at)));
}

}  // namespace
