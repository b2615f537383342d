// The PC's console: its own diskette swap keys, taken out of the key stream
// before the program reads it.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <vector>

#include "installer/prompts.h"
#include "pc/dos_services.h"
#include "pc/pc_keys.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

std::deque<dos::pc_key> backend_keys;
std::vector<int> shown_diskette;  // diskette in A: at each show of the screen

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
        dos::install_console_backend({next_backend_key, note_shown_diskette, nullptr, nullptr, true});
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

}  // namespace
