// The journal of changes: each folder and file the file services make,
// replace or remove, with its DOS and host paths and its size; a whole-file
// replacement as one entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "pc/dos_services.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

using dos::change_kind;

// An entry as "kind DOS-path size", for short comparisons.
std::string entry(const dos::change& c)
{
    return std::string(dos::change_kind_text(c.kind)) + " " + c.dos_path + " " + std::to_string(c.size);
}

std::vector<std::string> entries()
{
    std::vector<std::string> out;
    for (const dos::change& c : dos::changes())
        out.push_back(entry(c));
    return out;
}

std::string host(const fs::path& p)
{
    return fs::canonical(p).string();
}

class Journal : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override
    {
        pc.drive('B');
        pc.put('A', "SOURCE.DBF", "twelve bytes");
        pc.put('B', "OLD.TXT", "old");
        pc.boot();
    }

    void write_file(const char* name, const char* mode, const std::string& text)
    {
        dos::dos_file* f = dos::open_file(name, mode);
        ASSERT_NE(f, nullptr) << name;
        if (!text.empty())
            dos::write_text(f, text);
        dos::close_file(f);
    }
};

TEST_F(Journal, RecordsEachServiceThatChangesADisk)
{
    ASSERT_EQ(dos::make_directory("B:\\PRD"), 0);
    write_file("B:\\PRD\\NEW.TXT", "wb", "12345");
    write_file("B:OLD.TXT", "w", "a\n");  // text: CR LF
    ASSERT_EQ(dos::remove_file("B:\\PRD\\NEW.TXT"), 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"directory made B:\\PRD 0", "made B:\\PRD\\NEW.TXT 5",
                                                   "replaced B:\\OLD.TXT 3", "removed B:\\PRD\\NEW.TXT 0"}));
    const std::vector<dos::change>& c = dos::changes();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].host_path, host(pc.drive('B') / "PRD"));
    EXPECT_EQ(c[1].host_path, host(pc.drive('B') / "PRD") + "/NEW.TXT");
    EXPECT_EQ(c[2].host_path, host(pc.drive('B') / "OLD.TXT"));
}

// What leaves a disk as it was is no change: reads, a failed service, an
// append that adds nothing, the null device.
TEST_F(Journal, WhatChangesNothingIsNotRecorded)
{
    dos::dos_file* in = dos::open_file("A:SOURCE.DBF", "rb");
    char buffer[4];
    dos::read_block(in, buffer, sizeof buffer);
    dos::close_file(in);
    EXPECT_NE(dos::make_directory("B:OLD.TXT"), 0);
    EXPECT_NE(dos::remove_file("B:MISSING.TXT"), 0);
    EXPECT_EQ(dos::open_file("B:\\NO\\SUCH.TXT", "w"), nullptr);
    write_file("B:OLD.TXT", "a", "");
    write_file("NUL", "wb", "into nothing");
    EXPECT_EQ(dos::copy_file("A:SOURCE.DBF", "NUL", 512).failed_at, dos::copy_step::done);
    EXPECT_TRUE(dos::changes().empty()) << testing::PrintToString(entries());

    write_file("B:OLD.TXT", "a", "more");
    EXPECT_EQ(entries(), (std::vector<std::string>{"replaced B:\\OLD.TXT 7"}));
}

// A rename is the old name gone and the new one made or replaced.
TEST_F(Journal, ARenameIsARemovalAndAMaking)
{
    pc.put('B', "FROM.TXT", "from");
    pc.put('B', "TAKEN.TXT", "taken");
    ASSERT_EQ(dos::rename_file("B:FROM.TXT", "B:TO.TXT"), 0);
    ASSERT_EQ(dos::rename_file("B:TO.TXT", "B:TAKEN.TXT"), 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"removed B:\\FROM.TXT 0", "made B:\\TO.TXT 4",
                                                   "removed B:\\TO.TXT 0", "replaced B:\\TAKEN.TXT 4"}));
}

// The copier's target counts as any file written; a copy that fails never
// puts its target in place, and leaves no change behind.
TEST_F(Journal, ACopyIsItsTargetAndAFailedOneTakesItsTargetBack)
{
    EXPECT_EQ(dos::copy_file("A:SOURCE.DBF", "B:COPY.DBF", 512).failed_at, dos::copy_step::done);
    EXPECT_EQ(entries(), (std::vector<std::string>{"made B:\\COPY.DBF 12"}));
    int before = dos::file_operations();
    dos::fail_file_operation(4);  // open, open, read: the write fails
    dos::copy_result r = dos::copy_file("A:SOURCE.DBF", "B:SECOND.DBF", 512);
    dos::fail_file_operation(0);
    EXPECT_EQ(r.failed_at, dos::copy_step::write) << dos::file_operations() - before;
    EXPECT_EQ(entries(), (std::vector<std::string>{"made B:\\COPY.DBF 12"}));
    EXPECT_FALSE(pc.has('B', "SECOND.DBF"));
}

// A whole-file replacement is one entry for the file and none for its
// temporary; one that fails is none at all, wherever it stops.
TEST_F(Journal, AReplacementIsOneEntryForTheFile)
{
    ASSERT_EQ(dos::replace_file("B:OLD.TXT", "brand new").failed_at, dos::replace_step::done);
    ASSERT_EQ(dos::replace_file("B:DRVCFG.MEM", "mem").failed_at, dos::replace_step::done);
    EXPECT_EQ(entries(), (std::vector<std::string>{"replaced B:\\OLD.TXT 9", "made B:\\DRVCFG.MEM 3"}));
    sweep_tally tally = sweep_faults({}, [&](int n) {
        pc.boot();
        dos::replace_result r;
        bool faulted = fails_at(n, [&] { r = dos::replace_file("B:OLD.TXT", "newer"); });
        if (!faulted) {
            EXPECT_EQ(entries(), (std::vector<std::string>{"replaced B:\\OLD.TXT 5"}));
            return false;
        }
        EXPECT_NE(r.failed_at, dos::replace_step::done);
        EXPECT_TRUE(dos::changes().empty()) << testing::PrintToString(entries());
        return true;
    });
    EXPECT_TRUE(tally.got_through);
    EXPECT_GE(tally.faulted, 4);
}

// The command interpreter's COPY goes through the copier, and so is told.
TEST_F(Journal, TheInterpretersCopyIsRecorded)
{
    ASSERT_TRUE(dos::select_drive(1));
    dos::run_command("COPY A:SOURCE.DBF");
    EXPECT_EQ(entries(), (std::vector<std::string>{"made B:\\SOURCE.DBF 12"}));
}

}  // namespace
