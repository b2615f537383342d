// The program's messages on a terminal of 80 x 24 (tmux): a reason longer
// than a row goes on in the next, ending on row 24, so the whole of it and
// the whole file name stay on the screen; a diskette screen says what it
// looked for; a write-protected drive is said as such, with its host file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "distribution.h"
#include "fat_image.h"
#include "terminal_session.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

const std::string crlf = "\r\n";

// The terminal's rows from..to (1-based) without their leading blanks, the
// ones not blank joined by one blank: a message wrapped at its blanks, as
// one line.
std::string joined_rows(const std::vector<std::string>& rows, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t r = from; r <= to && r <= rows.size(); ++r) {
        std::string row = rows[r - 1];
        row.erase(0, row.find_first_not_of(' '));
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty())
            text += (text.empty() ? "" : " ") + row;
    }
    return text;
}

bool some_row_holds(const std::vector<std::string>& rows, const std::string& text)
{
    for (const std::string& row : rows)
        if (row.find(text) != std::string::npos)
            return true;
    return false;
}

// A folder of the test PC whose full name has the given length: long, yet
// short enough to stand whole in one row with its drive's variable.
fs::path folder_of_length(const fs::path& root, std::size_t length)
{
    std::string base = (root / "").string();
    fs::path p = root / std::string(length > base.size() ? length - base.size() : 1, 'd');
    fs::create_directories(p);
    return p;
}

struct message_case {
    const char* name;
    // Makes the drives; returns the file or folder the message must name.
    std::function<std::string(test_pc&, session_options&)> set_up;
    std::vector<std::string> keys;  // from the menu to the message
    const char* error_line;         // the screen's own, right above the reason; nullptr: none
    std::string reason;             // with FILE standing for the host path it names
    const char* cursor = "57,11";   // where the screen waits; nullptr: the message ends the run, status 1
    bool needs_fat_tools = false;
};

void PrintTo(const message_case& c, std::ostream* os)
{
    *os << c.name;
}

// A two-floppy PC started in a boot folder with COMMAND.COM, B: as given.
std::string boot_pc_with_b(test_pc& pc, session_options& o, const std::string& b)
{
    fs::path boot = pc.root / "BOOT";
    fs::create_directories(boot);
    write_host_file(boot / "COMMAND.COM", "COMMAND.COM" + crlf);
    write_host_file(boot / "CONFIG.SYS", "FILES=20" + crlf + "BUFFERS=15" + crlf);
    o.env = {{"DOS_DRIVE_A", boot.string()}, {"DOS_DRIVE_B", b}};
    o.start_dir = boot.string();
    return b;
}

const std::vector<message_case> message_cases = {
    {"LongImagePath",
     [](test_pc& pc, session_options& o) {
         fs::path image = folder_of_length(pc.root, 36) / "not-a-fat-diskette.img";
         write_host_file(image, std::string(1474560, '\0'));
         return boot_pc_with_b(pc, o, image.string());
     },
     {"B", "x"}, nullptr, "B: is DOS_DRIVE_B=FILE, which is not a FAT diskette image: it has no FAT boot sector"},
    {"WrongImageSize",
     [](test_pc& pc, session_options& o) {
         fs::path image = folder_of_length(pc.root, 28) / "a-diskette-of-1000000-bytes.img";
         make_diskette(image, 1440);
         fs::resize_file(image, 1000000);
         return boot_pc_with_b(pc, o, image.string());
     },
     {"B", "x"}, nullptr,
     "B: is DOS_DRIVE_B=FILE, which is not a FAT diskette image: its size, 1000000 bytes, is no diskette size",
     "57,11", true},
    {"WriteProtectedC",
     [](test_pc& pc, session_options& o) {
         put_distribution(pc);
         fs::path image = folder_of_length(pc.root, 30) / "write-protected-hard-disk.img";
         make_hard_disk(image, 4, "HARDDISK");
         make_read_only(image);
         o.env = {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_C", image.string()}};
         o.start_dir = pc.drive('A').string();
         return image.string();
     },
     {"A", "c", "c", "y"}, nullptr, "C: is write-protected: DOS_DRIVE_C=FILE has no write permission", nullptr,
     true},
    {"WriteProtectedB",
     [](test_pc& pc, session_options& o) {
         fs::path b = folder_of_length(pc.root, 50) / "BLANK";
         fs::create_directories(b);
         make_read_only(b);
         return boot_pc_with_b(pc, o, b.string());
     },
     {"B", "x"}, nullptr, "B: is write-protected: DOS_DRIVE_B=FILE has no write permission"},
    {"BootFolderWithoutCommandCom",
     [](test_pc& pc, session_options& o) {
         put_distribution(pc);
         fs::path b = folder_of_length(pc.root, 30);
         o.env = {{"DOS_DRIVE_A", pc.drive('A').string()}, {"DOS_DRIVE_B", b.string()}};
         o.start_dir = pc.drive('A').string();
         return std::string("COMMAND.COM");
     },
     {"B", "x"}, " This is not the disk used to Start your Computer.", "A: holds no FILE"},
    {"BootDisketteInAForTheDataDisk",
     [](test_pc& pc, session_options& o) {
         fs::path b = folder_of_length(pc.root, 30);
         boot_pc_with_b(pc, o, b.string());
         return std::string("PRD.EXE");
     },
     {"C", "x"}, " The Disk in A: is not the Postrider Disk.", "A: holds no FILE", "57,9"},
};

class TerminalMessages : public terminal_fixture, public testing::WithParamInterface<message_case> {};

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalMessages, testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the reason is on the rows: whole, and, when the host path fits in a
// row, the path whole in one row; the file's own name always is.
void expect_reason_shown(const std::vector<std::string>& rows, std::size_t from, std::size_t to,
                         const std::string& reason, const std::string& file)
{
    std::string shown = joined_rows(rows, from, to);
    std::string whole = reason;
    std::erase(shown, ' ');
    std::erase(whole, ' ');
    EXPECT_EQ(shown, whole);
    EXPECT_TRUE(some_row_holds(rows, fs::path(file).filename().string()));
    if (file.size() <= 60) {
        EXPECT_TRUE(some_row_holds(rows, file)) << "the whole host path in one row";
        EXPECT_EQ(joined_rows(rows, from, to), reason);
    }
}

TEST_P(TerminalMessages, GiveTheWholeReasonAt80x24)
{
    const message_case& c = GetParam();
    if (c.needs_fat_tools)
        SKIP_WITHOUT_FAT_TOOLS();
    session_options o;
    o.width = 80;
    o.height = 24;
    std::string file = c.set_up(pc, o);
    std::string reason = c.reason;
    reason.replace(reason.find("FILE"), 4, file);
    ASSERT_NO_FATAL_FAILURE(start_at_menu(o));
    run.keys(c.keys);
    std::string last_word = reason.substr(reason.rfind(' ') + 1);
    ASSERT_TRUE(run.wait_until([&] { return some_row_holds(run.rows(), last_word); })) << screen();

    if (!c.cursor) {
        EXPECT_EQ(run.wait_for_status(), 1) << screen();
        std::vector<std::string> rows = run.rows();
        std::size_t status_row = 0;
        while (status_row < rows.size() && rows[status_row] != "[status 1]")
            ++status_row;
        ASSERT_LT(status_row, rows.size()) << screen();
        SCOPED_TRACE(screen());
        expect_reason_shown(rows, 1, status_row, reason, file);
        expect_default_colours(run.cells());
        return;
    }
    std::vector<std::string> rows = run.rows();
    ASSERT_EQ(rows.size(), 24u);
    SCOPED_TRACE(screen());
    // The reason ends on row 24, right under the error line when there is
    // one, and the prompts stand above (rows 7 to 11).
    EXPECT_NE(rows[23], "");
    std::size_t reason_from = 13;
    if (c.error_line) {
        std::size_t at = 13;
        while (at < 24 && rows[at - 1] != std::string(4, ' ') + c.error_line)
            ++at;
        ASSERT_LT(at, 24u) << "the error line";
        reason_from = at + 1;
        EXPECT_EQ(joined_rows(rows, 12, at - 1), "");
    }
    expect_reason_shown(rows, reason_from, 24, reason, file);
    EXPECT_EQ(run.cursor(), c.cursor);
    run.keys({"Escape"});
    EXPECT_EQ(run.wait_for_status(), 0);
}

}  // namespace
