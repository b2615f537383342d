// The data diskette: the file set, copy_file in this process, and menu choice C run as a fresh installer process.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "installer/data_disk.h"
#include "distribution.h"
#include "fault_sweep.h"
#include "full_disk.h"
#include "pc/dos_services.h"
#include "scenario.h"
#include "test_pc.h"

using namespace installer;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t mib = 1024 * 1024;
const std::string prompt_row_7 = " Insert Formatted Diskette in Drive B: ";
const std::string prompt_row_9 = " Press Escape to cancel. Any other key to start. ";

// Bytes that differ from file to file, with CR, LF, Ctrl-Z and NUL among them
// so that any translation would show.
std::string sample_bytes(int seed, std::size_t size)
{
    static const char special[] = {'\r', '\n', '\x1a', '\0'};
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = i % 5 == 4 ? special[(i / 5) % 4] : static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7 + 1) & 0xFF);
    return s;
}

std::string name_of(int i)
{
    return data_file_names[i];
}

std::set<std::string> set_names_and_drvcfg()
{
    std::set<std::string> names{"DRVCFG.MEM"};
    for (int i = 0; i < data_file_count; ++i)
        names.insert(name_of(i));
    return names;
}

// Puts the 32 data files on A:, file i with size_of(i) bytes, and PRD.EXE,
// which makes it the Postrider Disk; returns the contents of the 32.
template <typename SizeOf>
std::vector<std::string> put_data_files(test_pc& pc, SizeOf size_of)
{
    pc.put('A', "PRD.EXE", "the program of the Postrider Disk");
    std::vector<std::string> bodies;
    for (int i = 0; i < data_file_count; ++i) {
        bodies.push_back(sample_bytes(i, size_of(i)));
        pc.put('A', name_of(i), bodies.back());
    }
    pc.drive('B');
    return bodies;
}

// The sizes around the copy buffer, and one large file, spread over the set.
std::size_t mixed_size(int i)
{
    static const std::size_t sizes[] = {0, 1, 2047, 2048, 2049, 4096, 700};
    return i == 1 ? 3 * mib + 5 : sizes[i % 7];
}

std::size_t small_size(int i)
{
    return static_cast<std::size_t>(10 + i);
}

const std::string not_complete = "Copy NOT complete. These files are not on the diskette in B:\n";

struct reported_file {
    std::string name;
    std::string why;  // empty when no reason was given
};

// The files a closing report names, with their reasons: after the heading,
// rows "  Reason: NAME NAME", continued in rows indented by four blanks.
// Each row must fit the screen.
std::vector<reported_file> reported_files(const std::string& output)
{
    std::vector<reported_file> files;
    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line + "\n", not_complete);
    std::string why;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 79u) << line;
        if (line.rfind("    ", 0) != 0) {
            EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
            std::size_t colon = line.find(": ");
            why = colon == std::string::npos ? "" : line.substr(2, colon - 2);
            line = colon == std::string::npos ? line : line.substr(colon + 1);
        }
        std::istringstream names(line);
        for (std::string n; names >> n;)
            files.push_back({n, why});
    }
    return files;
}

// A whole screen row holding text from the given column, blank elsewhere.
std::string padded_row(int column, const std::string& text)
{
    std::string row(80, ' ');
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    return row;
}

void expect_diskette_prompt(const screen_capture& s)
{
    EXPECT_EQ(s.text(7, 7, static_cast<int>(prompt_row_7.size())), prompt_row_7);
    EXPECT_EQ(s.text(7, 9, static_cast<int>(prompt_row_9.size())), prompt_row_9);
    EXPECT_EQ(s.rows[6], padded_row(7, prompt_row_7));
    EXPECT_EQ(s.rows[8], padded_row(7, prompt_row_9));
    for (int row = 1; row <= 25; ++row) {
        if (row != 7 && row != 9) {
            EXPECT_EQ(s.line(row), "") << "row " << row;
        }
    }
    EXPECT_EQ(s.cursor_column, 57);
    EXPECT_EQ(s.cursor_row, 9);
    EXPECT_TRUE(s.all_attr(31));
}

// The closing screen: the given lines from the top left, the rest blank,
// all in the normal attribute.
void expect_closing_screen(const screen_capture& s, const std::string& output)
{
    std::istringstream lines(output);
    std::string line;
    int row = 1;
    while (std::getline(lines, line))
        EXPECT_EQ(s.line(row++), line);
    for (; row <= 25; ++row)
        EXPECT_EQ(s.line(row), "") << "row " << row;
    EXPECT_TRUE(s.all_attr(7));
}

void expect_copied(test_pc& pc, const std::vector<std::string>& bodies, int except = -1)
{
    for (int i = 0; i < data_file_count; ++i) {
        if (i == except)
            continue;
        ASSERT_TRUE(pc.has('B', name_of(i))) << name_of(i);
        EXPECT_TRUE(pc.get('B', name_of(i)) == bodies[static_cast<std::size_t>(i)]) << name_of(i) << " differs";
    }
}

// ===================================================================
// The file set
// ===================================================================

TEST(DataFiles, AreTheThirtyTwoInCopyingOrder)
{
    for (int i = 0; i < data_file_count; ++i)
        EXPECT_EQ(std::string(data_file_names[i]), sample_data_files[i]) << i;
    EXPECT_EQ(data_file_on('B', data_file_names[0]), "B:COMPANY.DBF");
}

// ===================================================================
// copy_file
// ===================================================================

struct copy_case {
    const char* what;
    std::string bytes;
};

TEST(CopyFile, CopiesEveryByteUnchangedWhateverTheSize)
{
    const copy_case cases[] = {
        {"empty", ""},
        {"one byte", sample_bytes(1, 1)},
        {"one short of the buffer", sample_bytes(2, 2047)},
        {"exactly the buffer", sample_bytes(3, 2048)},
        {"one past the buffer", sample_bytes(4, 2049)},
        {"two buffers", sample_bytes(5, 4096)},
        {"a few MiB", sample_bytes(6, 3 * mib + 17)},
        {"CR LF and Ctrl-Z", "line one\r\nline two\n\r\x1a after the end mark\x1a"},
        {"NUL bytes", std::string("\0\0A\0\r\0\n\0", 9)},
        {"a lone Ctrl-Z", "\x1a"},
    };
    test_pc pc;
    pc.drive('B');
    pc.boot();
    for (const copy_case& c : cases) {
        pc.put('A', "DATA.DBF", c.bytes);
        EXPECT_EQ(copy_file("A:DATA.DBF", "B:DATA.DBF"), 1) << c.what;
        ASSERT_TRUE(pc.has('B', "DATA.DBF")) << c.what;
        EXPECT_EQ(pc.get('B', "DATA.DBF").size(), c.bytes.size()) << c.what;
        EXPECT_TRUE(pc.get('B', "DATA.DBF") == c.bytes) << c.what;
    }
}

TEST(CopyFile, ReplacesAFileOfTheSameNameKeepingItsHostNameAndLeavesOthersAlone)
{
    test_pc pc;
    pc.put('A', "COMPANY.DBF", "new");
    pc.put('B', "company.dbf", sample_bytes(9, 10000));
    pc.put('B', "OTHER.TXT", "other file");
    pc.put('B', "CUSTOMER.DBF", "not in this copy");
    pc.boot();
    EXPECT_EQ(copy_file("A:COMPANY.DBF", "B:COMPANY.DBF"), 1);
    EXPECT_EQ(host_names(pc.drive('B')), (std::set<std::string>{"company.dbf", "OTHER.TXT", "CUSTOMER.DBF"}));
    EXPECT_EQ(pc.get('B', "company.dbf"), "new");
    EXPECT_EQ(pc.get('B', "OTHER.TXT"), "other file");
    EXPECT_EQ(pc.get('B', "CUSTOMER.DBF"), "not in this copy");
}

TEST(CopyFile, AMissingSourceGivesZeroAndLeavesTheDestinationAlone)
{
    test_pc pc;
    pc.drive('A');
    pc.put('B', "TEST2.DBF", "old table");
    pc.boot();
    EXPECT_EQ(copy_file("A:TEST2.DBF", "B:TEST2.DBF"), 0);
    EXPECT_EQ(dos::last_error(), dos::dos_error::file_not_found);
    EXPECT_EQ(pc.get('B', "TEST2.DBF"), "old table");
    EXPECT_EQ(copy_file("A:TEST2.DBF", "B:NEW.DBF"), 0);
    EXPECT_FALSE(pc.has('B', "NEW.DBF"));
}

TEST(CopyFile, ADestinationThatCannotBeCreatedGivesZero)
{
    test_pc pc;
    pc.put('A', "LG.DBF", "table");
    pc.put('B', "LG.DBF", "read-only table");
    make_read_only(pc.path('B', "LG.DBF"));
    pc.put('C', "KEEP.TXT", "x");
    make_read_only(pc.drive('C'));
    pc.boot();

    EXPECT_EQ(copy_file("A:LG.DBF", "B:LG.DBF"), 0);
    EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied);
    EXPECT_EQ(pc.get('B', "LG.DBF"), "read-only table");

    EXPECT_EQ(copy_file("A:LG.DBF", "C:LG.DBF"), 0);
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    EXPECT_EQ(host_names(pc.drive('C')), std::set<std::string>{"KEEP.TXT"});
}

// Fails the 1st, 2nd, 3rd ... file operation of one copy until a copy runs
// without a fault. Each time the destination must be the whole new file
// (result 1) or no file or the old one untouched (result 0): never a part.
void check_every_fault(bool destination_there_before)
{
    const std::string body = sample_bytes(7, 5000);  // three blocks
    const std::string old = "old contents that must not be half-replaced";
    test_pc pc;
    pc.put('A', "VENDOR.DBF", body);
    pc.drive('B');
    pc.boot();
    int failures = 0;
    int faults_passed_over = 0;
    fault_sweep sweep;
    sweep.limit = 1000;
    sweep_tally tally = sweep_faults(sweep, [&](int n) {
        if (destination_there_before)
            pc.put('B', "VENDOR.DBF", old);
        else
            fs::remove(pc.path('B', "VENDOR.DBF"));
        std::int16_t result = 0;
        bool fault_happened = fails_at(n, [&] { result = copy_file("A:VENDOR.DBF", "B:VENDOR.DBF"); });
        std::string after = pc.get('B', "VENDOR.DBF");
        if (result == 1) {
            EXPECT_TRUE(after == body);
            faults_passed_over += fault_happened;
        } else {
            EXPECT_TRUE(fault_happened);
            ++failures;
            if (pc.has('B', "VENDOR.DBF")) {
                EXPECT_TRUE(destination_there_before && after == old) << "a partial file";
            }
        }
        if (!fault_happened) {
            EXPECT_EQ(result, 1);
        }
        return fault_happened;
    });
    EXPECT_TRUE(tally.got_through);
    // Faults at the reads and writes of each block, not just at the opens.
    EXPECT_GT(failures, 4);
    // Only closing the source, after all of it was read, may fail harmlessly.
    EXPECT_LE(faults_passed_over, 1);
    EXPECT_TRUE(dos::file_exists("A:VENDOR.DBF"));
}

TEST(CopyFile, AFaultAtAnyFileOperationLeavesTheWholeFileOrNone)
{
    check_every_fault(false);
}

TEST(CopyFile, AFaultAtAnyFileOperationNeverLeavesHalfOfAReplacedFile)
{
    check_every_fault(true);
}

// ===================================================================
// Menu choice C, each run a fresh installer process
// ===================================================================

TEST(MakeDataDisk, CopiesAllThirtyTwoFilesWritesDrvcfgAndEndsWithCopyComplete)
{
    test_pc pc;
    std::vector<std::string> bodies = put_data_files(pc, mixed_size);
    scenario_result r = run_scenario(pc, "C<F1>");

    ASSERT_EQ(r.at_key.size(), 2u);  // the menu, then the diskette prompt only
    expect_diskette_prompt(r.at_key[1]);
    EXPECT_FALSE(r.ran_out_of_keys);
    expect_copied(pc, bodies);
    EXPECT_EQ(host_names(pc.drive('B')), set_names_and_drvcfg());
    EXPECT_EQ(pc.get('B', "DRVCFG.MEM").size(), 157u);
    EXPECT_EQ(pc.get('B', "DRVCFG.MEM").substr(0, 6), "DOSDRV");
    EXPECT_EQ(host_names(pc.drive('A')).size(), 33u);  // nothing written on A:
    EXPECT_EQ(r.standard_output, "Copy Complete\n");
    expect_closing_screen(r.final_screen, "Copy Complete\n");
    EXPECT_EQ(r.final_screen.cursor_column, 1);
    EXPECT_EQ(r.final_screen.cursor_row, 2);
    EXPECT_EQ(r.current_drive, 'A');
    EXPECT_EQ(r.status, 0);
}

TEST(MakeDataDisk, AnyKeyButEscStartsTheCopy)
{
    for (const char* key : {"<F1>", "x", " ", "<Enter>", "<Up>", "<AltX>"}) {
        test_pc pc;
        std::vector<std::string> bodies = put_data_files(pc, small_size);
        scenario_result r = run_scenario(pc, std::string("c") + key);
        EXPECT_EQ(r.status, 0) << key;
        EXPECT_EQ(r.standard_output, "Copy Complete\n") << key;
        EXPECT_EQ(r.at_key.size(), 2u) << key;
        expect_copied(pc, bodies);
    }
}

TEST(MakeDataDisk, EscAtTheKeyWaitWritesNothingOnB)
{
    test_pc pc;
    put_data_files(pc, small_size);
    scenario_result r = run_scenario(pc, "C<Esc>");
    ASSERT_EQ(r.at_key.size(), 2u);
    expect_diskette_prompt(r.at_key[1]);
    EXPECT_TRUE(host_names(pc.drive('B')).empty());
    EXPECT_EQ(r.standard_output, "");
    expect_closing_screen(r.final_screen, "");
    EXPECT_EQ(r.comspec, "A:\\COMMAND.COM");
    EXPECT_EQ(r.status, 0);
}

// A diskette with any file of the set is a data diskette in use: nothing is
// copied onto it. The error line stays under the prompt; a key after the
// diskette change tests again. Other files on B: are no reason to refuse.
TEST(MakeDataDisk, ADisketteThatHoldsDataFilesIsRefusedUntilAnotherIsIn)
{
    test_pc pc;
    std::vector<std::string> bodies = put_data_files(pc, small_size);
    fs::path in_use = pc.root / "IN-USE", blank = pc.root / "BLANK";
    fs::create_directories(in_use);
    fs::create_directories(blank);
    write_host_file(in_use / "person.dbf", "the records of the working diskette");
    write_host_file(blank / "LETTER.TXT", "keep me");
    setenv("DOS_DRIVE_B", (in_use.string() + ":" + blank.string()).c_str(), 1);
    scenario_result r = run_scenario(pc, "C<F1>x<SwapB>x");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.standard_output, "Copy Complete\n");
    ASSERT_EQ(r.at_key.size(), 4u);  // the menu, the prompt, the prompt again twice
    for (std::size_t i = 2; i < 4; ++i) {
        const screen_capture& again = r.at_key[i];
        EXPECT_EQ(again.text(7, 7, static_cast<int>(prompt_row_7.size())), prompt_row_7);
        EXPECT_EQ(again.line(23), "     The Disk in B: already holds data files.");
        EXPECT_EQ(again.cursor_column, 57);
        EXPECT_EQ(again.cursor_row, 9);
        EXPECT_EQ(again.beeps, static_cast<int>(i) - 1);
    }
    EXPECT_EQ(host_names(in_use), std::set<std::string>{"person.dbf"});
    EXPECT_EQ(read_host_file(in_use / "person.dbf"), "the records of the working diskette");
    EXPECT_EQ(read_host_file(blank / "LETTER.TXT"), "keep me");
    EXPECT_EQ(read_host_file(blank / "PERSON.DBF"), bodies[3]);
    EXPECT_EQ(host_names(blank).size(), 34u);  // the set, DRVCFG.MEM and LETTER.TXT
}

// The boot diskette left in A: is refused as the two-floppy flow refuses
// it, saying what was looked for, before anything is written to B:; the
// Postrider Disk put in is taken.
TEST(MakeDataDisk, AWrongDisketteInAIsRefusedBeforeAnythingIsWritten)
{
    test_pc pc;
    std::vector<std::string> bodies = put_data_files(pc, small_size);
    fs::path boot = pc.root / "BOOT";
    fs::create_directories(boot);
    write_host_file(boot / "COMMAND.COM", "the boot diskette's");
    setenv("DOS_DRIVE_A", (boot.string() + ":" + pc.drive('A').string()).c_str(), 1);
    scenario_options o;
    o.start_dir = boot.string();
    scenario_result esc = run_scenario(pc, "C<F1><Esc>", o);
    EXPECT_EQ(esc.status, 0);
    ASSERT_EQ(esc.at_key.size(), 3u);
    const screen_capture& refused = esc.at_key[2];
    EXPECT_EQ(refused.line(23), "     The Disk in A: is not the Postrider Disk.");
    EXPECT_EQ(refused.line(24), "     A: holds no PRD.EXE");
    EXPECT_EQ(refused.text(7, 7, static_cast<int>(prompt_row_7.size())), prompt_row_7);
    EXPECT_EQ(refused.beeps, 1);
    EXPECT_TRUE(host_names(pc.drive('B')).empty()) << "no DRVCFG.MEM, no data file";
    EXPECT_EQ(host_names(boot), std::set<std::string>{"COMMAND.COM"});

    scenario_result r = run_scenario(pc, "C<F1><SwapA>x", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.standard_output, "Copy Complete\n");
    expect_copied(pc, bodies);
}

TEST(MakeDataDisk, EscAtTheRefusedDisketteLeavesItAsItWas)
{
    test_pc pc;
    put_data_files(pc, small_size);
    pc.put('B', "LBL3.LBL", "a label of the working diskette");
    scenario_result r = run_scenario(pc, "C<F1><Esc>");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    EXPECT_EQ(r.beeps, 1);
    EXPECT_EQ(host_names(pc.drive('B')), std::set<std::string>{"LBL3.LBL"});
    EXPECT_EQ(pc.get('B', "LBL3.LBL"), "a label of the working diskette");
    expect_closing_screen(r.final_screen, "");
}

TEST(MakeDataDisk, AFileMissingOnAIsNamedAndTheOtherThirtyOneStillArrive)
{
    test_pc pc;
    std::vector<std::string> bodies = put_data_files(pc, small_size);
    fs::remove(pc.path('A', "TEST2.DBF"));
    scenario_result r = run_scenario(pc, "C<F1>");

    std::string expected = not_complete + "  File not found: TEST2.DBF\n";
    EXPECT_EQ(r.standard_output, expected);
    expect_copied(pc, bodies, 5);
    EXPECT_FALSE(pc.has('B', "TEST2.DBF"));
    EXPECT_EQ(pc.get('B', "DRVCFG.MEM").size(), 157u);
    expect_closing_screen(r.final_screen, expected);
    EXPECT_EQ(r.current_drive, 'A');
    EXPECT_EQ(r.status, 1);
}

TEST(MakeDataDisk, EveryFileNotCopiedIsNamedUnderItsReason)
{
    test_pc pc;
    std::vector<std::string> bodies = put_data_files(pc, small_size);
    fs::remove(pc.path('A', "COMPANY.DBF"));
    fs::remove(pc.path('A', "LBL3.LBL"));
    fs::create_directories(pc.path('B', "LG.DBF"));  // a directory: no data file, yet in the way
    scenario_result r = run_scenario(pc, "C<F1>");

    std::string expected = not_complete + "  File not found: COMPANY.DBF LBL3.LBL\n" + "  Access denied: LG.DBF\n";
    EXPECT_EQ(r.standard_output, expected);
    expect_closing_screen(r.final_screen, expected);
    EXPECT_TRUE(fs::is_directory(pc.path('B', "LG.DBF")));
    EXPECT_EQ(pc.get('B', "CUSTOMER.DBF"), bodies[1]);
    EXPECT_EQ(pc.get('B', "LBL2.LBL"), bodies[30]);
    EXPECT_EQ(r.status, 1);
}

// A write-protected diskette is said as such at its screen, with the host
// folder that protects it, before anything is copied; another diskette put
// in is taken.
TEST(MakeDataDisk, AWriteProtectedDisketteIsRefusedUntilAWritableOneIsIn)
{
    test_pc pc;
    std::vector<std::string> bodies = put_data_files(pc, small_size);
    fs::path locked = pc.root / "LOCKED", blank = pc.root / "BLANK";
    fs::create_directories(locked);
    fs::create_directories(blank);
    make_read_only(locked);
    setenv("DOS_DRIVE_B", (locked.string() + ":" + blank.string()).c_str(), 1);
    scenario_result r = run_scenario(pc, "C<F1><SwapB>x");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.standard_output, "Copy Complete\n");
    ASSERT_EQ(r.at_key.size(), 3u);
    const screen_capture& refused = r.at_key[2];
    EXPECT_EQ(refused.joined(13, 25),
              "B: is write-protected: " + locked.string() + " (1 of 2 in DOS_DRIVE_B) has no write permission");
    EXPECT_EQ(refused.line(23).substr(0, 28), "     B: is write-protected: ") << "no error line above it";
    EXPECT_EQ(refused.line(22), "");
    EXPECT_EQ(refused.beeps, 1);
    EXPECT_TRUE(host_names(locked).empty());
    EXPECT_EQ(read_host_file(blank / "PERSON.DBF"), bodies[3]);
    EXPECT_EQ(host_names(blank).size(), 33u);
}

// A full diskette: every file and drvcfg.mem named, as DOS names a full
// disk, in rows that keep the heading on the screen; nothing half written.
TEST(MakeDataDisk, AFullDisketteIsInsufficientDiskSpaceForEveryFile)
{
    const std::string expected = not_complete +
        "  Insufficient disk space: COMPANY.DBF CUSTOMER.DBF LG.DBF PERSON.DBF TEST1.DBF\n"
        "    TEST2.DBF VENDOR.DBF CNUMDEX.NDX CUSTDEX.NDX CUSTZIP.NDX PERDEX.NDX\n"
        "    PERZIP.NDX PNUMDEX.NDX VENDEX.NDX VENDZIP.NDX VNUMDEX.NDX COLOR.MEM\n"
        "    CUST.MEM LABCFG.MEM MONO.MEM NUM.MEM PER.MEM RET.MEM VEND.MEM COMP.LBL\n"
        "    COMP1.LBL COMP2.LBL COMP3.LBL LBL.LBL LBL1.LBL LBL2.LBL LBL3.LBL DRVCFG.MEM\n";
    // The file layer's full disk: its room is not known beforehand, so the
    // failure comes as the files are written. (A disk filled for real is
    // refused before anything is written: room_test.cpp.)
    for (bool may_mount : {false}) {
        test_pc pc;
        put_data_files(pc, small_size);
        scenario_options o;
        full_disk b(pc.drive('B'), 'B', o, may_mount);
        SCOPED_TRACE(b.what());
        scenario_result r = run_scenario(pc, "C<F1>", o);
        EXPECT_EQ(r.standard_output, expected);
        expect_closing_screen(r.final_screen, expected);
        EXPECT_EQ(r.status, 1);
        std::set<std::string> left = host_names(pc.drive('B'));
        left.erase(".filler");
        EXPECT_EQ(left, std::set<std::string>{});
    }
}

TEST(CopyFile, ASourceThatIsItsOwnTargetIsLeftWhole)
{
    test_pc pc;
    pc.put('A', "LG.DBF", "table");
    setenv("DOS_DRIVE_B", pc.drive('A').c_str(), 1);  // one folder for both drives
    pc.boot();
    EXPECT_EQ(copy_file("A:LG.DBF", "B:LG.DBF"), 0);
    EXPECT_EQ(pc.get('A', "LG.DBF"), "table");
}

TEST(MakeDataDisk, WithoutADriveBNothingLandsOnTheDistributionDiskette)
{
    test_pc pc;
    std::vector<std::string> bodies = put_data_files(pc, small_size);
    setenv("DOS_DRIVE_B", (pc.root / "no-such-folder").c_str(), 1);
    std::set<std::string> before = host_names(pc.drive('A'));
    scenario_result r = run_scenario(pc, "C<F1><Esc>");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.ran_out_of_keys);
    EXPECT_EQ(host_names(pc.drive('A')), before);
    for (int i = 0; i < data_file_count; ++i)
        EXPECT_EQ(pc.get('A', name_of(i)), bodies[static_cast<std::size_t>(i)]);
    // The screen says what is wrong with B: and waits.
    ASSERT_EQ(r.at_key.size(), 3u);
    EXPECT_EQ(r.at_key[2].joined(13, 25),
              "B: is DOS_DRIVE_B=" + (pc.root / "no-such-folder").string() + ", which does not exist");
    EXPECT_EQ(r.at_key[2].beeps, 1);
    EXPECT_EQ(r.standard_output, "");
}

// The file operations the copying makes, counted by running it here.
int copy_operations(test_pc& pc)
{
    pc.boot();
    int before = dos::file_operations();
    for (const char* name : data_file_names)
        copy_file(data_file_on('A', name).c_str(), data_file_on('B', name).c_str());
    int count = dos::file_operations() - before;
    for (int i = 0; i < data_file_count; ++i)
        fs::remove(pc.path('B', name_of(i)));
    return count;
}

// One run with one failing file operation: every file on B: is whole or
// absent, no temporary is left, and exactly the absent ones are named, with
// a reason. True when the fault came within the run.
bool check_run_with_one_fault(test_pc& pc, const std::vector<std::string>& bodies, int n,
                              int& company_write_faults, int& read_faults)
{
    scenario_options options;
    options.fail_file_operation = n;
    scenario_result r = run_scenario(pc, "C<F1>", options);
    std::vector<std::string> missing;
    for (int i = 0; i < data_file_count; ++i) {
        if (!pc.has('B', name_of(i))) {
            missing.push_back(name_of(i));
            continue;
        }
        EXPECT_TRUE(pc.get('B', name_of(i)) == bodies[static_cast<std::size_t>(i)])
            << name_of(i) << " is partial after operation " << n;
    }
    if (!pc.has('B', "DRVCFG.MEM"))
        missing.push_back("DRVCFG.MEM");
    std::set<std::string> allowed = set_names_and_drvcfg();
    for (const std::string& name : host_names(pc.drive('B')))
        EXPECT_EQ(allowed.count(name), 1u) << name << " left after operation " << n;
    if (missing.empty()) {
        EXPECT_EQ(r.standard_output, "Copy Complete\n") << "operation " << n;
        EXPECT_EQ(r.status, 0) << "operation " << n;
    } else {
        std::vector<std::string> named;
        for (const reported_file& f : reported_files(r.standard_output)) {
            named.push_back(f.name);
            EXPECT_FALSE(f.why.empty()) << f.name << " without a reason after operation " << n;
        }
        EXPECT_EQ(named, missing) << r.standard_output << "after operation " << n;
        EXPECT_EQ(r.status, 1) << "operation " << n;
    }
    company_write_faults += r.standard_output == not_complete + "  Write fault: COMPANY.DBF\n";
    read_faults += r.standard_output.find("  Read fault: ") != std::string::npos;
    for (int i = 0; i < data_file_count; ++i)
        fs::remove(pc.path('B', name_of(i)));
    fs::remove(pc.path('B', "DRVCFG.MEM"));
    return fault_happened(r, options);
}

TEST(MakeDataDisk, AFaultAtAnyFileOperationOfTheCopyLeavesNoPartialFileAndNamesTheFile)
{
    test_pc pc;
    std::vector<std::string> bodies =
        put_data_files(pc, [](int i) { return i == 0 ? std::size_t{5000} : std::size_t{0}; });
    int operations = copy_operations(pc);
    ASSERT_GT(operations, 0);
    int company_write_faults = 0, read_faults = 0;
    fault_sweep sweep;
    sweep.last = operations;
    sweep_faults(sweep, [&](int n) { return check_run_with_one_fault(pc, bodies, n, company_write_faults, read_faults); });
    // COMPANY.DBF is three blocks: a write fault after a block already went
    // out is a fault in the middle of the file.
    EXPECT_GE(company_write_faults, 2);
    EXPECT_GT(read_faults, 0);
}

}  // namespace
