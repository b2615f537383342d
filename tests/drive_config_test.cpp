// drvcfg.mem: its bytes for each install kind, the directory questions on the screen, and what is left on the disk, and said, when the file cannot be written.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "pc/dos_services.h"
#include "installer/drive_config.h"
#include "installer/common.h"
#include "fault_sweep.h"
#include "mem_layout.h"
#include "test_pc.h"

using namespace installer;

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// The console: keys one at a time from a script, the screen kept at every wait
// ---------------------------------------------------------------------------

std::deque<dos::pc_key> script;
std::vector<dos::text_screen> waits;
int beeps = 0;

// Keeps the screen as each key is waited for.
bool next_scripted_key(dos::pc_key& key)
{
    waits.push_back(dos::screen);
    if (script.empty())
        return false;
    key = script.front();
    script.pop_front();
    return true;
}

void count_beep() { ++beeps; }

// Should the program end (a script that ran out), standard error tells what
// it said on standard output, the status and the attribute it ended in.
void report_end(int status)
{
    std::fprintf(stderr, "[stdout:%s][status:%d][attr:%d]", dos::standard_output_record().c_str(), status, dos::screen.attr);
    std::fflush(stderr);
}

constexpr dos::pc_key up{0, 72}, esc{27, 1};

void keys(const std::string& s)
{
    for (char c : s)
        script.push_back({static_cast<std::uint8_t>(c), 0});
}

void key(dos::pc_key k) { script.push_back(k); }

std::string text(const dos::text_screen& s, int column, int row, int n)
{
    std::string out;
    for (int c = column; c < column + n; ++c)
        out.push_back(static_cast<char>(s.cells[row - 1][c - 1].ch));
    return out;
}

bool all_attr(const dos::text_screen& s, std::uint8_t a)
{
    for (const auto& row : s.cells)
        for (const dos::cell& c : row)
            if (c.attr != a)
                return false;
    return true;
}

bool all_blank(const dos::text_screen& s)
{
    for (int row = 1; row <= dos::screen_rows; ++row)
        if (text(s, 1, row, dos::screen_columns) != std::string(dos::screen_columns, ' '))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// The file as the application reads it
// ---------------------------------------------------------------------------

struct mem_variable {
    std::string name;
    char type = 0;
    std::string value;
    bool operator==(const mem_variable&) const = default;
};

struct restored_file {
    std::vector<mem_variable> variables;
    bool readable = true;       // every header and value was there in full
    std::size_t left_over = 0;  // bytes behind the last record
};

// The application's memory-variable restore: a 32-byte header per record,
// the name up to a NUL or blank (at most 10, upper-cased), the type in the
// low seven bits of byte 11, a character value of as many bytes as the word
// at 16 says, its last byte dropped. It stops when less than a header is left.
restored_file restore_variables(const std::string& bytes)
{
    restored_file r;
    std::size_t pos = 0;
    while (bytes.size() - pos >= 32) {
        const char* h = bytes.data() + pos;
        mem_variable v;
        for (int i = 0; i < 10 && h[i] != '\0' && h[i] != ' '; ++i)
            v.name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(h[i]))));
        v.type = static_cast<char>(h[11] & 0x7F);
        std::size_t size = 0;
        if (v.type == 'C')
            size = static_cast<unsigned char>(h[16]) | static_cast<unsigned char>(h[17]) << 8;
        else if (v.type == 'N' || v.type == 'D')
            size = 8;
        else if (v.type == 'L')
            size = 1;
        if (size == 0 || bytes.size() - pos - 32 < size) {
            r.readable = false;
            return r;
        }
        if (v.type == 'C')
            v.value = bytes.substr(pos + 32, size - 1);
        r.variables.push_back(v);
        pos += 32 + size;
    }
    r.left_over = bytes.size() - pos;
    return r;
}

void expect_variables(const std::string& bytes, const std::string& dosdrv, const std::string& recdrv,
                      const std::string& wpdrv)
{
    restored_file r = restore_variables(bytes);
    EXPECT_TRUE(r.readable);
    EXPECT_EQ(r.left_over, 0u);
    std::vector<mem_variable> expected = {
        {"DOSDRV", 'C', dosdrv}, {"RECDRV", 'C', recdrv}, {"BAKDRV", 'C', "A:"}, {"WPDRV", 'C', wpdrv}};
    EXPECT_EQ(r.variables, expected);
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.back(), '\x1A');
}

const std::string no_wp(19, ' ');

// The file of a two-floppy or file-disk installation, written out byte by byte.
const std::string floppy_file =
    "DOSDRV\0" "0000" "\xC3" "0000" "\x03\x00" "00000000000000" "A:\0"
    "RECDRV\0" "0000" "\xC3" "0000" "\x03\x00" "00000000000000" "B:\0"
    "BAKDRV\0" "0000" "\xC3" "0000" "\x03\x00" "00000000000000" "A:\0"
    "WPDRV\0" "00000" "\xC3" "0000" "\x14\x00" "00000000000000" "                   \0"s;

// C:\DOS, C:\PRD, no WordPerfect: the hard-disk file of the common case.
const std::string hard_disk_file =
    "DOSDRV\0" "0000" "\xC3" "0000" "\x07\x00" "00000000000000" "C:\\DOS\0"
    "RECDRV\0" "0000" "\xC3" "0000" "\x07\x00" "00000000000000" "C:\\PRD\0"
    "BAKDRV\0" "0000" "\xC3" "0000" "\x03\x00" "00000000000000" "A:\0"
    "WPDRV\0" "00000" "\xC3" "0000" "\x14\x00" "00000000000000" "                   \0"s;

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

class DriveConfigTest : public ::testing::Test {
protected:
    std::unique_ptr<test_pc> machine;
    char folder_drive = 'A';
    std::string folder;  // the current directory, relative to its drive

    void SetUp() override { new_pc(); }

    // A PC of its own, with nothing typed and the shared record zeroed, for
    // each case of a table.
    void new_pc()
    {
        machine.reset();
        machine = std::make_unique<test_pc>();
        script.clear();
        waits.clear();
        beeps = 0;
        install_settings = {};
    }
    test_pc& pc() const { return *machine; }

    // write_drive_config for the keys typed, none of which can end the run:
    // why the file was not written.
    dos::dos_error write_config()
    {
        dos::dos_error why = dos::dos_error::none;
        EXPECT_EQ(write_drive_config(why).kind, ending::none);
        return why;
    }

    // Boots the PC with a folder of a drive as the current directory.
    void boot_in(char drive, const std::string& dir = "")
    {
        pc().drive('A');
        folder_drive = drive;
        folder = dir;
        fs::path p = pc().drive(drive);
        if (!dir.empty())
            fs::create_directories(p /= dir);
        pc().boot(p);
        dos::install_console_backend({next_scripted_key, nullptr, count_beep, report_end, true});
    }

    // A hard-drive installation, with \PRD of the install drive as the
    // current directory (where the file goes does not depend on the name typed).
    void hard_drive(const char* install, const char* boot, const char* typed_dir = nullptr)
    {
        install_settings.install_kind = 'A';
        std::strcpy(install_settings.install_drive, install);
        std::strcpy(install_settings.boot_drive, boot);
        if (typed_dir) {
            std::strcpy(install_settings.program_dir_name, typed_dir);
            install_settings.custom_dir = 1;
        }
        boot_in(install[0], "PRD");
    }

    std::string relative(const std::string& name) const { return folder.empty() ? name : folder + "/" + name; }
    std::string config() const { return pc().get(folder_drive, relative("DRVCFG.MEM")); }
    fs::path folder_path() { return pc().path(folder_drive, folder); }

    std::set<std::string> folder_entries() { return host_names(folder_path()); }
};

// ---------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------

TEST_F(DriveConfigTest, FloppyAndFileDiskKindsWriteTheFixedFileWithoutAsking)
{
    ASSERT_EQ(floppy_file.size(), 157u);
    for (char kind : {'B', 'b', 'C', 'c'}) {
        SCOPED_TRACE(kind);
        new_pc();
        install_settings.install_kind = kind;
        boot_in('B');
        write_config();
        EXPECT_EQ(config(), floppy_file);
        expect_variables(config(), "A:", "B:", no_wp);
        EXPECT_EQ(folder_entries(), std::set<std::string>{"DRVCFG.MEM"});
        EXPECT_TRUE(waits.empty());  // no key was asked for
        EXPECT_TRUE(all_blank(dos::screen));
        EXPECT_TRUE(all_attr(dos::screen, 31));
        EXPECT_EQ(dos::standard_output_record(), "");
    }
}

TEST_F(DriveConfigTest, HardDiskWithDefaultDirectoryAndNoWordPerfect)
{
    ASSERT_EQ(hard_disk_file.size(), 165u);
    hard_drive("C:", "C:");
    keys("DOS\r\ry");
    write_config();
    EXPECT_EQ(config(), hard_disk_file);
    expect_variables(config(), "C:\\DOS", "C:\\PRD", no_wp);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"DRVCFG.MEM"});
    EXPECT_FALSE(pc().has('C', "DRVCFG.MEM"));  // into the current directory, not the root
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(all_attr(dos::screen, 31));
}

struct hard_drive_case {
    const char* what;
    const char* install;
    const char* boot;
    const char* typed_dir;  // nullptr: the default \PRD
    std::string dos_keys;   // with whatever ends the field
    std::string wp_keys;
    std::string dosdrv, recdrv, wpdrv;
};

TEST_F(DriveConfigTest, HardDiskValuesAndTheirLengthWords)
{
    const std::string dos20 = "DOS\\TOOLS\\VERSION622";  // 20: fills the field
    const std::string wp19 = "WP51\\MERGE\\LETTERS1";    // 19: fills the field
    const std::string dir19 = "INSTALLED_PRD_FILES";
    const hard_drive_case cases[] = {
        {"boot drive not the install drive", "D:", "C:", nullptr, "DOS\r", "WP51\r", "C:\\DOS", "D:\\PRD", "D:\\WP51"},
        {"typed directory of 5", "C:", "C:", "ABCDE", "DOS\r", "\r", "C:\\DOS", "C:\\ABCDE", no_wp},
        {"typed directory of 6 gets a blank", "C:", "C:", "ABCDEF", "DOS\r", "\r", "C:\\DOS", "C:\\ABCDEF ", no_wp},
        {"typed directory of 7", "C:", "C:", "ABCDEFG", "DOS\r", "\r", "C:\\DOS", "C:\\ABCDEFG", no_wp},
        {"typed directory of 8", "C:", "C:", "ABCDEFGH", "DOS\r", "\r", "C:\\DOS", "C:\\ABCDEFGH", no_wp},
        {"typed directory on D:", "D:", "C:", "MAIL", "DOS\r", "W\r", "C:\\DOS", "D:\\MAIL", "D:\\W"},
        {"DOS and WordPerfect of 6 get no blank", "C:", "C:", nullptr, "DOS622\r", "WPMAIL\r", "C:\\DOS622", "C:\\PRD",
         "C:\\WPMAIL"},
        {"empty DOS directory", "C:", "C:", nullptr, "\r", "\r", "C:\\", "C:\\PRD", no_wp},
        {"WordPerfect of blanks is used", "C:", "C:", nullptr, "DOS\r", "   \r", "C:\\DOS", "C:\\PRD", "C:\\   "},
        {"as typed, no case change", "C:", "C:", "mail", "dos\r", "wp\r", "C:\\dos", "C:\\mail", "C:\\wp"},
        {"longest values, whole", "C:", "E:", dir19.c_str(), dos20, wp19, "E:\\" + dos20, "C:\\" + dir19,
         "C:\\" + wp19},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        new_pc();
        hard_drive(t.install, t.boot, t.typed_dir);
        install_settings_record before = install_settings;
        keys(t.dos_keys + t.wp_keys + "y");
        write_config();
        EXPECT_EQ(config(), layout_file(t.dosdrv, t.recdrv, t.wpdrv));
        expect_variables(config(), t.dosdrv, t.recdrv, t.wpdrv);
        EXPECT_TRUE(script.empty());
        EXPECT_EQ(std::memcmp(&before, &install_settings, sizeof before), 0);  // the record is not changed
    }
}

TEST_F(DriveConfigTest, NineCharacterDosValueHasLengthTenAndTheRestStandsAtItsOffsets)
{
    hard_drive("C:", "C:");
    keys("DOS622\rWP\ry");
    write_config();
    std::string f = config();
    ASSERT_EQ(f.size(), 32u + 10 + 32 + 7 + 32 + 3 + 32 + 6);
    EXPECT_EQ(f.substr(16, 2), "\x0A\x00"s);
    EXPECT_EQ(f.substr(32, 10), "C:\\DOS622\0"s);
    EXPECT_EQ(f.substr(42, 11), "RECDRV\0" "0000"s);
    EXPECT_EQ(f.substr(42 + 16, 2), "\x07\x00"s);
    EXPECT_EQ(f.substr(42 + 32, 7), "C:\\PRD\0"s);
    EXPECT_EQ(f.substr(81, 11), "BAKDRV\0" "0000"s);
    EXPECT_EQ(f.substr(116, 11), "WPDRV\0" "00000"s);
    EXPECT_EQ(f.substr(116 + 32), "C:\\WP\0"s);
}

TEST_F(DriveConfigTest, AnExistingFileIsReplacedWholeAndKeepsItsName)
{
    boot_in('B');
    pc().put('B', "drvcfg.mem", std::string(600, 'x') + "\x1A");
    install_settings.install_kind = 'C';
    write_config();
    EXPECT_EQ(pc().get('B', "drvcfg.mem"), floppy_file);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"drvcfg.mem"});
}

TEST_F(DriveConfigTest, ASecondCallLeavesTheSecondContent)
{
    hard_drive("C:", "C:");
    keys("DOS\rWP\ry");
    write_config();
    install_settings.install_kind = 'b';
    write_config();
    EXPECT_EQ(config(), floppy_file);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"DRVCFG.MEM"});
}

// ---------------------------------------------------------------------------
// The screen
// ---------------------------------------------------------------------------

const std::string dos_prompt = "In which directory are your DOS files? ";
const std::string wp_prompt = "Directory of your WordPerfect files? ENTER if not used. ";
const std::string confirm_prompt = "Is your data correct?(y/n) ";

void expect_at(const dos::text_screen& s, int column, int row)
{
    EXPECT_EQ(s.cursor_column, column);
    EXPECT_EQ(s.cursor_row, row);
}

// The screen at the first key of a pass: both prompts, the prefixes, and
// both fields empty.
void expect_pass_start(const dos::text_screen& s, const std::string& boot_prefix)
{
    expect_at(s, 43, 5);
    EXPECT_EQ(text(s, 1, 5, 39), dos_prompt);
    EXPECT_EQ(text(s, 40, 5, 3), boot_prefix);
    EXPECT_EQ(text(s, 43, 5, 38), std::string(38, ' '));  // the DOS field and the rest of its row
    EXPECT_EQ(text(s, 60, 7, 21), std::string(21, ' '));  // the WordPerfect field and the rest of its row
    EXPECT_TRUE(all_attr(s, 31));
}

TEST_F(DriveConfigTest, PromptsStandAtTheirPlacesWithTheBootDrivePrefixForDos)
{
    hard_drive("D:", "C:");
    keys("DOS\rWP\ry");
    write_config();
    ASSERT_EQ(waits.size(), 8u);  // one wait per key
    expect_pass_start(waits[0], "C:\\");
    EXPECT_EQ(text(waits[0], 1, 7, 56), std::string(56, ' '));  // the second question comes after the first
    const dos::text_screen& wp = waits[4];
    expect_at(wp, 60, 7);
    EXPECT_EQ(text(wp, 1, 5, 45), dos_prompt + "C:\\DOS");
    EXPECT_EQ(text(wp, 1, 7, 59), wp_prompt + "D:\\");
    EXPECT_EQ(text(wp, 1, 9, 27), std::string(27, ' '));
    const dos::text_screen& confirm = waits[7];
    expect_at(confirm, 28, 9);
    EXPECT_EQ(text(confirm, 1, 7, 61), wp_prompt + "D:\\WP");
    EXPECT_EQ(text(confirm, 1, 9, 28), confirm_prompt + " ");
    EXPECT_EQ(text(dos::screen, 28, 9, 1), " ");  // the answer is not shown
    EXPECT_TRUE(all_attr(dos::screen, 31));
    EXPECT_EQ(beeps, 0);
}

TEST_F(DriveConfigTest, FullFieldsMoveOnAndEveryPassStartsEmpty)
{
    const std::string dos20(20, 'D'), wp19(19, 'W');
    hard_drive("C:", "C:");
    keys(dos20 + wp19 + "n");  // no Enter: full fields end themselves
    keys("\r\r");
    key(esc);          // Esc at the question is an ordinary no
    keys("DOS\r\ry");
    write_config();
    ASSERT_EQ(waits.size(), 20u + 19 + 1 + 3 + 6);
    expect_pass_start(waits[0], "C:\\");
    expect_at(waits[20], 60, 7);  // the 21st key is read in the WordPerfect field
    EXPECT_EQ(text(waits[20], 43, 5, 20), dos20);
    expect_at(waits[39], 28, 9);
    EXPECT_EQ(text(waits[39], 60, 7, 19), wp19);
    expect_pass_start(waits[40], "C:\\");  // after 'n'
    expect_at(waits[41], 60, 7);
    EXPECT_EQ(text(waits[41], 57, 7, 3), "C:\\");
    expect_pass_start(waits[43], "C:\\");  // after Esc
    expect_variables(config(), "C:\\DOS", "C:\\PRD", no_wp);
}

TEST_F(DriveConfigTest, EveryKeyButYAtTheQuestionAsksBothAgain)
{
    for (dos::pc_key no : {dos::pc_key{'n', 0}, {'N', 0}, {'\r', 28}, esc, {'x', 0}, {' ', 57}}) {
        SCOPED_TRACE(int(no.ch));
        new_pc();
        hard_drive("C:", "C:");
        keys("OLD\rOLDWP\r");
        key(no);
        keys("NEW\r\rY");
        write_config();
        ASSERT_EQ(waits.size(), 11u + 6);
        expect_pass_start(waits[11], "C:\\");
        expect_variables(config(), "C:\\NEW", "C:\\PRD", no_wp);
    }
}

TEST_F(DriveConfigTest, HowAFieldEndsDoesNotMatterItsTextIsTaken)
{
    hard_drive("C:", "C:");
    keys("DO");
    key(esc);  // ends the DOS field, does not end the program
    keys("W");
    key(up);   // ends the WordPerfect field
    keys("y");
    write_config();
    ASSERT_EQ(waits.size(), 6u);
    expect_at(waits[3], 60, 7);
    expect_at(waits[5], 28, 9);
    expect_variables(config(), "C:\\DO", "C:\\PRD", "C:\\W");
}

// ---------------------------------------------------------------------------
// When the file cannot be written
// ---------------------------------------------------------------------------

// write_drive_config says why the file was not written and leaves the
// telling to the flow's closing message, with whatever else failed: it says
// nothing itself and does not end the program.
class DriveConfigFailure : public DriveConfigTest {
protected:
    std::size_t said_before = 0;
    dos::dos_error write_and_keep_quiet()
    {
        said_before = dos::standard_output_record().size();
        dos::dos_error why = write_config();
        EXPECT_EQ(dos::standard_output_record().size(), said_before) << "said something itself";
        return why;
    }
};

TEST_F(DriveConfigFailure, AReadOnlyFileInTheWayIsLeftAsItWas)
{
    // Also as root: the read-only bit is what counts.
    for (char kind : {'A', 'C'}) {
        SCOPED_TRACE(kind);
        new_pc();
        if (kind == 'A')
            hard_drive("C:", "C:");
        else {
            install_settings.install_kind = kind;
            boot_in('B');
        }
        const std::string old = "old configuration";
        pc().put(folder_drive, relative("DRVCFG.MEM"), old);
        fs::permissions(pc().path(folder_drive, relative("DRVCFG.MEM")), fs::perms::owner_read | fs::perms::group_read);
        keys("DOS\r\ry");
        EXPECT_EQ(write_and_keep_quiet(), dos::dos_error::access_denied);
        EXPECT_EQ(config(), old);
        EXPECT_EQ(folder_entries(), std::set<std::string>{"DRVCFG.MEM"});
        EXPECT_EQ(fs::status(pc().path(folder_drive, relative("DRVCFG.MEM"))).permissions() & fs::perms::owner_write,
                  fs::perms::none);
    }
}

TEST_F(DriveConfigFailure, ADirectoryOfThatNameCannotBeReplaced)
{
    boot_in('B');
    fs::create_directory(pc().path('B', "DRVCFG.MEM"));
    install_settings.install_kind = 'B';
    EXPECT_EQ(write_and_keep_quiet(), dos::dos_error::access_denied);
    EXPECT_TRUE(fs::is_directory(pc().path('B', "DRVCFG.MEM")));
    EXPECT_EQ(folder_entries(), std::set<std::string>{"DRVCFG.MEM"});
}

TEST_F(DriveConfigFailure, AWriteProtectedOrFullDiskGetsNothingWritten)
{
    for (bool full : {false, true}) {
        for (bool with_old_file : {false, true}) {
            SCOPED_TRACE(std::string(full ? "full" : "write-protected") + (with_old_file ? ", old file" : ""));
            new_pc();
            boot_in('B');
            if (with_old_file)
                pc().put('B', "DRVCFG.MEM", "old");
            if (full)
                dos::fill_disk(1);
            else
                fs::permissions(pc().drive('B'), fs::perms::owner_read | fs::perms::owner_exec);
            install_settings.install_kind = 'c';
            EXPECT_EQ(write_and_keep_quiet(), full ? dos::dos_error::insufficient_disk_space : dos::dos_error::write_protected);
            EXPECT_EQ(folder_entries(), with_old_file ? std::set<std::string>{"DRVCFG.MEM"} : std::set<std::string>{});
            if (with_old_file) {
                EXPECT_EQ(config(), "old");
            }
        }
    }
}

// Fails each host file operation of the write in turn (the temporary's
// creation, its write, its close, the rename): every run says why, leaving
// the old file or none, never a part, and no temporary.
TEST_F(DriveConfigFailure, AFailureAtAnyFileOperationLeavesNoPartOfTheFile)
{
    const dos::dos_error expected[] = {dos::dos_error::access_denied, dos::dos_error::write_fault,
                                       dos::dos_error::write_fault, dos::dos_error::write_fault};
    for (bool with_old_file : {false, true}) {
        SCOPED_TRACE(with_old_file);
        new_pc();
        install_settings.install_kind = 'C';
        boot_in('B');
        const int operations = static_cast<int>(std::size(expected));
        const std::string old = "the old file";
        sweep_tally tally = sweep_faults({}, [&](int n) {
            fs::remove(pc().path('B', "DRVCFG.MEM"));
            if (with_old_file)
                pc().put('B', "DRVCFG.MEM", old);
            dos::dos_error error = dos::dos_error::none;
            bool faulted = fails_at(n, [&] { error = write_and_keep_quiet(); });
            if (faulted) {
                EXPECT_LE(n, operations) << "an operation more than the creation, write, close and rename";
                EXPECT_EQ(error, n <= operations ? expected[n - 1] : dos::dos_error::none);
                EXPECT_EQ(folder_entries(),
                          with_old_file ? std::set<std::string>{"DRVCFG.MEM"} : std::set<std::string>{});
                if (with_old_file) {
                    EXPECT_EQ(config(), old);
                }
            } else {
                EXPECT_EQ(error, dos::dos_error::none);
            }
            return faulted;
        });
        EXPECT_TRUE(tally.got_through);
        EXPECT_EQ(config(), floppy_file);
        EXPECT_EQ(folder_entries(), std::set<std::string>{"DRVCFG.MEM"});
    }
}

}  // namespace
