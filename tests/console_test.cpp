// The PC's console: its own diskette swap keys, taken out of the key stream
// before the program reads it, and the words that tell the diskettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/prompts.h"
#include "pc/dos_services.h"
#include "pc/console/pc_keys.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

std::deque<dos::pc_key> backend_keys;
std::vector<int> shown_diskette;  // diskette in A: at each show of the screen
std::vector<std::string> changes;  // what each diskette change told

bool next_backend_key(dos::pc_key& key)
{
    if (backend_keys.empty())
        return false;
    key = backend_keys.front();
    backend_keys.pop_front();
    return true;
}

void note_shown_diskette()
{
    shown_diskette.push_back(dos::diskette_index(0));
}

void note_change(int drive)
{
    changes.push_back(dos::diskette_change_text(drive));
}

// A: holds two diskettes, B: one.
class Console : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override
    {
        fs::path first = pc.root / "FIRST", second = pc.root / "SECOND";
        fs::create_directories(first);
        fs::create_directories(second);
        setenv("DOS_DRIVE_A", (first.string() + ":" + second.string()).c_str(), 1);
        pc.drive('B');
        pc.boot(first);
        backend_keys.clear();
        shown_diskette.clear();
        changes.clear();
        dos::install_console_backend({next_backend_key, note_shown_diskette, nullptr, nullptr, true, note_change});
    }
};

// Ctrl-F4 with one diskette in B: would be read as 0 and then 97, an "a".
TEST_F(Console, SwapKeysTypedAheadChangeTheDisketteAndAreNeverRead)
{
    dos::type_ahead(dos::key_ctrl_f3);
    EXPECT_EQ(dos::diskette_index(0), 1);
    dos::type_ahead(dos::char_key('x'));
    dos::type_ahead(dos::key_ctrl_f4);
    dos::type_ahead(dos::char_key('y'));
    dos::type_ahead(dos::key_ctrl_f3);
    EXPECT_EQ(dos::diskette_index(0), 0);
    EXPECT_EQ(dos::diskette_index(1), 0);
    EXPECT_EQ(installer::read_console_key(), 'x');
    EXPECT_EQ(installer::read_console_key(), 'y');
    EXPECT_TRUE(backend_keys.empty());
    EXPECT_EQ(shown_diskette, (std::vector<int>{1, 1, 0}));  // after each swap key
}

// From the backend (the terminal) the same; the screen is shown again after
// the change, so that the terminal can tell which diskette is in now.
TEST_F(Console, SwapKeysFromTheBackendChangeTheDisketteAndTheScreenIsShownAgain)
{
    backend_keys = {dos::key_ctrl_f3, dos::key_ctrl_f4, dos::char_key('x'), dos::key_f1};
    EXPECT_EQ(installer::read_console_key(), 'x');
    EXPECT_EQ(dos::diskette_index(0), 1);
    EXPECT_EQ(shown_diskette, (std::vector<int>{0, 1, 1}));  // before the wait, after each swap key
    EXPECT_EQ(installer::read_key(), -dos::key_f1.scan);
}

// F3 and F4 are the second pair, for terminals and desktops that keep the
// Ctrl forms (the Linux console sends F3 for Ctrl-F3). A change is told,
// a key on a drive of one diskette changes nothing and tells nothing.
TEST_F(Console, PlainF3AndF4AreTheSecondPairAndEachChangeIsTold)
{
    backend_keys = {dos::key_f3, dos::key_f4, dos::char_key('x'), dos::key_f3, dos::key_f5};
    EXPECT_EQ(installer::read_console_key(), 'x');
    EXPECT_EQ(dos::diskette_index(0), 1);
    EXPECT_EQ(installer::read_key(), -dos::key_f5.scan);
    EXPECT_EQ(dos::diskette_index(0), 0);
    EXPECT_EQ(changes, (std::vector<std::string>{"A: now holds SECOND, 2 of 2", "A: now holds FIRST, 1 of 2"}));
}

TEST(SwapKeys, OnlyTheTwoPairsBelongToThePc)
{
    EXPECT_EQ(dos::swap_key_drive(dos::key_ctrl_f3), 0);
    EXPECT_EQ(dos::swap_key_drive(dos::key_f3), 0);
    EXPECT_EQ(dos::swap_key_drive(dos::key_ctrl_f4), 1);
    EXPECT_EQ(dos::swap_key_drive(dos::key_f4), 1);
    for (dos::pc_key other : {dos::key_shift_f3, dos::key_alt_f3, dos::key_f5, dos::key_shift_f4, dos::key_other,
                              dos::char_key('='), dos::char_key('>')})
        EXPECT_EQ(dos::swap_key_drive(other), -1) << int(other.ch) << "/" << int(other.scan);
}

struct status_case {
    const char* name;
    const char* a_list;  // folder names of A:, ':'-separated
    const char* b_list;
    std::size_t width;
    const char* expected;
};

class DisketteStatus : public ::testing::TestWithParam<status_case> {
protected:
    test_pc pc;
};

class DisketteStatusChanges : public ::testing::Test {
protected:
    test_pc pc;
};

std::string folders(const fs::path& root, const std::string& names)
{
    std::string list;
    std::size_t from = 0;
    while (from <= names.size()) {
        std::size_t to = std::min(names.find(':', from), names.size());
        fs::create_directories(root / names.substr(from, to - from));
        list += (list.empty() ? "" : ":") + (root / names.substr(from, to - from)).string();
        from = to + 1;
    }
    return list;
}

// The keys always fit; long diskette names are cut to make room for them.
TEST_P(DisketteStatus, TellsEachDriveOfSeveralAndItsKeys)
{
    const status_case& c = GetParam();
    setenv("DOS_DRIVE_A", folders(pc.root, c.a_list).c_str(), 1);
    setenv("DOS_DRIVE_B", folders(pc.root, c.b_list).c_str(), 1);
    pc.boot(pc.root);
    EXPECT_EQ(dos::diskette_status(c.width), c.expected);
    EXPECT_LE(dos::diskette_status(c.width).size(), c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Console, DisketteStatus,
    testing::Values(
        status_case{"BothDrives", "A-dist:A-boot", "B-blank1:B-blank2", 79,
                    "A: 1 of 2 A-dist  B: 1 of 2 B-blank1  (F3 or Ctrl-F3 A:, F4 or Ctrl-F4 B:)"},
        status_case{"OnlyA", "BOOT:DIST", "ONE", 79, "A: 1 of 2 BOOT  (F3 or Ctrl-F3 A:)"},
        status_case{"OnlyB", "ONE", "X:Y:Z", 79, "B: 1 of 3 X  (F4 or Ctrl-F4 B:)"},
        status_case{"NoneOfSeveral", "ONE", "TWO", 79, ""},
        status_case{"LongNamesCut", "a-very-long-distribution-folder:BOOT", "blank-diskette-number-one:TWO", 79,
                    "A: 1 of 2 a-very-lo  B: 1 of 2 blank-disk  (F3 or Ctrl-F3 A:, F4 or Ctrl-F4 B:)"},
        status_case{"NarrowCutsAtTheWidth", "DIST:BOOT", "ONE", 20, "A: 1 of 2 DIS  (F3 o"},
        status_case{"WhatTheDiskettesShareIsShortened", "postrider-distribution-diskette:boot-diskette-of-this-pc",
                    "blank-formatted-diskette-one:blank-formatted-diskette-two", 79,
                    "A: 1 of 2 postrider  B: 1 of 2 blank..one  (F3 or Ctrl-F3 A:, F4 or Ctrl-F4 B:)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each diskette of a drive shows as itself: the names of one drive are not
// cut to the same text, whichever of them is in.
TEST_F(DisketteStatusChanges, KeepTheDiskettesOfADriveApart)
{
    setenv("DOS_DRIVE_A", folders(pc.root, "postrider-distribution-diskette:boot-diskette-of-this-pc").c_str(), 1);
    setenv("DOS_DRIVE_B", folders(pc.root, "blank-formatted-diskette-one:blank-formatted-diskette-two").c_str(), 1);
    pc.boot(pc.root);
    std::set<std::string> shown;
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            std::string status = dos::diskette_status(79);
            EXPECT_LE(status.size(), 79u) << status;
            EXPECT_NE(status.find(b == 0 ? "one  (" : "two  ("), std::string::npos) << status;
            EXPECT_NE(status.find(a == 0 ? "A: 1 of 2 pos" : "A: 2 of 2 boo"), std::string::npos) << status;
            shown.insert(status);
            dos::next_diskette(1);
        }
        dos::next_diskette(0);
    }
    EXPECT_EQ(shown.size(), 4u);
}

}  // namespace
