// DOS file streams: text and binary modes, protection, devices, renames and injected faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "pc/console/pc_keys.h"
#include "pc/dos_services.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

// Reads a stream to its end one character at a time, so a test can compare this path with the
// block reads of read_with_blocks. A failed open comes back as a marker text, so the caller's
// comparison fails instead of a null stream being used.
std::string read_with_chars(const char* name, const char* mode)
{
    dos::dos_file* f = dos::open_file(name, mode);
    if (!f)
        return "<open failed>";
    std::string out;
    // A negative value ends the loop, so c must stay an int: the byte 0xFF has to arrive as 255
    // and not be taken for the end.
    for (int c; (c = dos::read_char(f)) >= 0;)
        out.push_back(static_cast<char>(c));
    // A read fault also ends the loop, so the stream's failure flag is checked to tell a real end
    // from a broken read.
    EXPECT_FALSE(dos::file_failed(f));
    EXPECT_EQ(dos::close_file(f), 0);
    return out;
}

// Reads through read_block with a buffer of the given size. The size is the test's way to move the
// borders between calls, and the result must not depend on it.
std::string read_with_blocks(const char* name, const char* mode, std::size_t block)
{
    dos::dos_file* f = dos::open_file(name, mode);
    if (!f)
        return "<open failed>";
    std::string out;
    std::string buffer(block, '\0');
    for (std::size_t n; (n = dos::read_block(f, buffer.data(), block)) > 0;)
        out.append(buffer, 0, n);
    EXPECT_EQ(dos::close_file(f), 0);
    return out;
}

// Opens, writes in one call and closes, and is true only if all three succeeded. In text mode the
// count is still compared with bytes.size(), so write_block must count the caller's bytes and not
// the carriage returns added on the way out.
bool write_whole(const char* name, const char* mode, const std::string& bytes)
{
    dos::dos_file* f = dos::open_file(name, mode);
    if (!f)
        return false;
    bool ok = dos::write_block(f, bytes.data(), bytes.size()) == bytes.size();
    // The close stands first in the condition so that it runs even after a short write; with ok
    // first, the stream would be left open.
    return dos::close_file(f) == 0 && ok;
}

// Makes test data in which each full run of 256 bytes holds every byte value once, because 7 and
// 256 share no factor. The i / 256 term shifts each run by one: index 0 gives 0, index 1 gives 7,
// and index 256 gives 1793 & 0xFF = 1. Neighbouring runs therefore differ, and a block lost,
// repeated or swapped shows up.
std::string every_byte(std::size_t length)
{
    std::string s;
    for (std::size_t i = 0; i < length; ++i)
        s.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return s;
}

// Each test starts with PRD.EXE on A:, an empty PRD folder on C:, and C: as the current drive.
// Tests that count directory entries or host operations rely on exactly this start.
class FilesTest : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override
    {
        pc.put('A', "PRD.EXE", "exe");
        fs::create_directories(pc.path('C', "PRD"));
        pc.boot();
        // Drives count from zero, so 2 is C:, and names without a drive letter refer to it from
        // here on.
        ASSERT_TRUE(dos::select_drive(2));
    }
};

// -------------------------------------------------------------------
// Text and binary modes
// -------------------------------------------------------------------

TEST_F(FilesTest, TextReadDropsEveryCrAndEndsAtCtrlZ)
{
    // The text covers the separate cases: a lone CR vanishes without becoming a line end, a lone
    // LF stays, a zero byte is ordinary data, CR CR LF shrinks to one LF, and nothing after Ctrl-Z
    // (0x1a) is seen. The s suffix is needed because a plain literal would be cut at the zero
    // byte.
    pc.put('C', "T.TXT", "ONE\r\nTWO\rTHREE\n\0NUL\r\r\nFOUR\x1aHIDDEN\r\n"s);
    std::string expected = "ONE\nTWOTHREE\n\0NUL\nFOUR"s;
    EXPECT_EQ(read_with_chars("T.TXT", "r"), expected);
    // Blocks of 5 split the text over several calls while 2048 takes it in one, so CR removal and
    // the Ctrl-Z end must work across call borders too.
    EXPECT_EQ(read_with_blocks("T.TXT", "r", 5), expected);
    EXPECT_EQ(read_with_blocks("T.TXT", "r", 2048), expected);
}

TEST_F(FilesTest, BinaryReadTakesBytesAsTheyAre)
{
    // The 14 bytes in front hold what text mode would change or stop at. With the 5000 that
    // follow, blocks of 2048 arrive as 2048, 2048 and 918, which covers full blocks and a short
    // last one.
    std::string bytes = "ONE\r\nTWO\r\x1a\0END"s + every_byte(5000);
    pc.put('C', "B.DAT", bytes);
    EXPECT_EQ(read_with_chars("B.DAT", "rb"), bytes);
    EXPECT_EQ(read_with_blocks("B.DAT", "rb", 2048), bytes);
    EXPECT_EQ(read_with_blocks("B.DAT", "rb", 1), bytes);
}

TEST_F(FilesTest, TextWriteSendsLineFeedAsCrLf)
{
    // Only LF is translated, whatever stands before it: the CR LF in the input becomes CR CR LF,
    // while a lone CR, Ctrl-Z and a zero byte go out unchanged. The literal is split after \x1a
    // because the D would otherwise be read as part of the hex escape.
    ASSERT_TRUE(write_whole("T.TXT", "w", "A\nB\rC\x1a" "D\0E\r\n\n"s));
    EXPECT_EQ(pc.get('C', "T.TXT"), "A\r\nB\rC\x1a" "D\0E\r\r\n\r\n"s);
}

TEST_F(FilesTest, RoundTrips)
{
    std::string text = "FILES=20\nBUFFERS=15\n\nDEVICE=X.SYS\n";
    ASSERT_TRUE(write_whole("CONFIG.SYS", "w", text));
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "FILES=20\r\nBUFFERS=15\r\n\r\nDEVICE=X.SYS\r\n");
    EXPECT_EQ(read_with_chars("CONFIG.SYS", "r"), text);

    // Data that text mode would damage at both ends: line ends and Ctrl-Z at the start, and a
    // Ctrl-Z as the last byte, which a binary read must still deliver.
    std::string bytes = "\r\n\r\x1a\0\n"s + every_byte(4096) + "\x1a";
    ASSERT_TRUE(write_whole("PRD\\DATA.DBF", "wb", bytes));
    EXPECT_EQ(pc.get('C', "PRD/DATA.DBF"), bytes);
    EXPECT_EQ(read_with_blocks("PRD\\DATA.DBF", "rb", 2048), bytes);
}

TEST_F(FilesTest, WriteTextReportsSuccess)
{
    dos::dos_file* f = dos::open_file("W.TXT", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(dos::write_text(f, "FILES=20\n"));
    // An empty text counts as written, so callers need no special case for it.
    EXPECT_TRUE(dos::write_text(f, ""));
    EXPECT_FALSE(dos::file_failed(f));
    EXPECT_EQ(dos::close_file(f), 0);
    EXPECT_EQ(pc.get('C', "W.TXT"), "FILES=20\r\n");
}

TEST_F(FilesTest, RewindReadsAgainAfterTheEnd)
{
    // The C behind the Ctrl-Z must stay out of reach; the literal is split so that it is not
    // swallowed by the hex escape.
    pc.put('C', "T.TXT", "AB\x1a" "C");
    dos::dos_file* f = dos::open_file("T.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos::read_char(f), 'A');
    EXPECT_EQ(dos::read_char(f), 'B');
    EXPECT_EQ(dos::read_char(f), -1);
    // The end is remembered: a second read after Ctrl-Z must not go on to the C. Only the rewind
    // below clears it.
    EXPECT_EQ(dos::read_char(f), -1);
    dos::rewind_file(f);
    EXPECT_EQ(dos::read_char(f), 'A');
    EXPECT_EQ(dos::close_file(f), 0);
}

TEST_F(FilesTest, WriteCreatesInUpperCaseOrTruncatesKeepingTheHostName)
{
    pc.put('C', "config.sys", "OLD CONTENTS\r\n");
    ASSERT_TRUE(write_whole("CONFIG.SYS", "w", "NEW\n"));
    // The lookup ignores case and finds the existing host file, which is truncated under the name
    // it has. A second file differing only in case would leave DOS with two entries of one name.
    EXPECT_EQ(pc.get('C', "config.sys"), "NEW\r\n");
    EXPECT_FALSE(pc.has('C', "CONFIG.SYS"));
    ASSERT_TRUE(write_whole("drvcfg.mem", "wb", "m"));
    EXPECT_EQ(pc.get('C', "DRVCFG.MEM"), "m");
    EXPECT_FALSE(pc.has('C', "drvcfg.mem"));
    // The three entries are the PRD folder, config.sys and DRVCFG.MEM; a stray duplicate would
    // make it four.
    EXPECT_EQ(std::distance(fs::directory_iterator(pc.drive('C')), fs::directory_iterator()), 3);
}

TEST_F(FilesTest, AppendCreatesOrAddsAtTheEnd)
{
    ASSERT_TRUE(write_whole("config.sys", "a", "FILES=20\n"));
    ASSERT_TRUE(write_whole("config.sys", "a", "BUFFERS=15\n"));
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "FILES=20\r\nBUFFERS=15\r\n");
}

// A file's size as a listing of C: tells it; -1 when it is not listed.
std::int64_t size_of(const char* name)
{
    // The comparison is exact, so the name must be given in upper case as the listing shows it.
    for (const dos::dir_entry& e : dos::list_directory("C:*.*"))
        if (e.name == name)
            return static_cast<std::int64_t>(e.size);
    return -1;
}

// The diskettes held (as by a copy and its listings): each file is looked at
// once, but what the program writes is seen at once, while it writes and
// after, however it writes it.
TEST_F(FilesTest, SizesListedWhileTheDiskettesAreHeldFollowTheProgramsWrites)
{
    pc.put('C', "GROW.TXT", "1234");
    pc.put('C', "SAME.TXT", "12");
    // The hold lasts as long as this object, here to the end of the test, so all the listings
    // below are made under it.
    dos::holding_diskettes held;
    // This first listing makes the sizes known, so the later ones would repeat 4 and 2 if the
    // program's own writes were not taken into account.
    EXPECT_EQ(size_of("GROW.TXT"), 4);
    EXPECT_EQ(size_of("SAME.TXT"), 2);
    dos::dos_file* f = dos::open_file("GROW.TXT", "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(dos::write_block(f, "56", 2), 2u);
    // The stream is still open here: the size must follow after the write itself, 4 + 2 = 6, not
    // only after the close.
    EXPECT_EQ(size_of("GROW.TXT"), 6);
    ASSERT_EQ(dos::write_block(f, "78", 2), 2u);
    EXPECT_EQ(size_of("GROW.TXT"), 8);
    ASSERT_EQ(dos::close_file(f), 0);
    EXPECT_EQ(size_of("GROW.TXT"), 8);
    ASSERT_EQ(dos::copy_file("C:GROW.TXT", "C:SAME.TXT", 4096).failed_at, dos::copy_step::done);
    EXPECT_EQ(size_of("SAME.TXT"), 8);
    // Removing and creating the file anew under the same name must not bring back the size 8 known
    // from before.
    ASSERT_EQ(dos::remove_file("C:SAME.TXT"), 0);
    ASSERT_TRUE(write_whole("SAME.TXT", "wb", "1"));
    EXPECT_EQ(size_of("SAME.TXT"), 1);
}

// A console backend that answers each request for a key at once with x, so a test can pass through
// a key wait without a user.
bool key_x(dos::pc_key& key)
{
    key = dos::char_key('x');
    return true;
}

// Held across a key wait (a room check, a question, then the copy): what
// the user changed on the host meanwhile is seen after the key.
TEST_F(FilesTest, AKeyWaitWhileTheDiskettesAreHeldShowsWhatChangedMeanwhile)
{
    pc.put('C', "GROW.TXT", "1234");
    dos::install_console_backend({key_x});
    dos::holding_diskettes held;
    EXPECT_EQ(size_of("GROW.TXT"), 4);
    // Written straight to the host folder, as a user would do it, and not through the DOS
    // services, so nothing tells the held listing about the change.
    pc.put('C', "GROW.TXT", "123456");
    pc.put('C', "NEW.TXT", "1");
    EXPECT_EQ(size_of("GROW.TXT"), 4);  // nothing changes between two keys
    // The key wait is what ends the validity of the sizes looked up so far; the listings after it
    // look at the host again.
    EXPECT_EQ(dos::bios_read_key(), dos::char_key('x'));
    EXPECT_EQ(size_of("GROW.TXT"), 6);
    EXPECT_EQ(size_of("NEW.TXT"), 1);
}

TEST_F(FilesTest, TextAppendDropsAFinalCtrlZSoTheNewLinesCanBeRead)
{
    // A text read stops at Ctrl-Z, so lines added behind it would be in the file but invisible.
    // The append has to overwrite or cut that last byte first.
    pc.put('C', "CONFIG.SYS", "DEVICE=X.SYS\r\n\x1a");
    ASSERT_TRUE(write_whole("CONFIG.SYS", "a", "FILES=20\n"));
    EXPECT_EQ(read_with_chars("CONFIG.SYS", "r"), "DEVICE=X.SYS\nFILES=20\n");
    // Opened and closed with nothing written, the file stays as it was.
    pc.put('C', "AUTOEXEC.BAT", "PATH C:\\DOS\r\n\x1a");
    dos::dos_file* f = dos::open_file("AUTOEXEC.BAT", "a");
    ASSERT_NE(f, nullptr);
    // The Ctrl-Z may therefore be dropped only when something is written, not already at the open.
    EXPECT_EQ(dos::close_file(f), 0);
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), "PATH C:\\DOS\r\n\x1a");
    // Binary append keeps every byte.
    pc.put('C', "B.DAT", "X\x1a");
    ASSERT_TRUE(write_whole("B.DAT", "ab", "Y"));
    EXPECT_EQ(pc.get('C', "B.DAT"), "X\x1aY");
}

TEST_F(FilesTest, OpenFailuresSayWhy)
{
    EXPECT_EQ(dos::open_file("NOSUCH.TXT", "r"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::dos_error::file_not_found);
    EXPECT_EQ(dos::open_file("NOSUCH\\X.TXT", "w"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::dos_error::path_not_found);
    // A folder exists but cannot be opened as a file, so the error is access denied and not file
    // not found. The same holds for writing, and for the name in lower case.
    EXPECT_EQ(dos::open_file("PRD", "r"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied);
    EXPECT_EQ(dos::open_file("prd", "w"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied);
    EXPECT_TRUE(fs::is_directory(pc.path('C', "PRD")));
    // Modes outside the supported set are refused before anything is created, which the check for
    // X.TXT confirms.
    EXPECT_EQ(dos::open_file("X.TXT", "r+"), nullptr);
    EXPECT_EQ(dos::open_file("X.TXT", "q"), nullptr);
    EXPECT_FALSE(pc.has('C', "X.TXT"));
}

// -------------------------------------------------------------------
// Devices
// -------------------------------------------------------------------

TEST_F(FilesTest, NulSwallowsWritesAndReadsNothing)
{
    // The device is recognised with an extension, behind a folder and behind a drive letter, so
    // none of these names may create a file.
    for (const char* name : {"NUL", "nul.txt", "PRD\\NUL", "A:NUL"}) {
        SCOPED_TRACE(name);
        dos::dos_file* f = dos::open_file(name, "w");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(dos::write_block(f, "report\n", 7), 7u);
        EXPECT_TRUE(dos::write_text(f, "more\n"));
        EXPECT_EQ(dos::close_file(f), 0);
        EXPECT_EQ(read_with_chars(name, "r"), "");
        EXPECT_EQ(read_with_blocks(name, "rb", 16), "");
    }
    // Only the PRD folder from the set-up is there.
    EXPECT_EQ(std::distance(fs::directory_iterator(pc.drive('C')), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(pc.path('C', "PRD")), fs::directory_iterator()), 0);
    // Not one host operation: NUL is no file anywhere, so no fault can hit it.
    EXPECT_EQ(dos::file_operations(), 0);
}

// Only plain files and directories are seen: a fifo (whose open would wait
// for a writer for ever) and a socket are not there for DOS, and no file
// service or copy waits on them.
TEST_F(FilesTest, FifosAndSocketsAreNotSeen)
{
    ASSERT_EQ(mkfifo(pc.path('C', "PIPE.TXT").c_str(), 0666), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string sock_path = pc.path('C', "SOCK.TXT").string();
    // The socket address holds the path in a fixed array. Strictly less leaves room for the
    // closing zero, which the zeroed structure already supplies.
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const char* name : {"PIPE.TXT", "SOCK.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(dos::file_exists(name));
        EXPECT_EQ(dos::open_file(name, "rb"), nullptr);
        EXPECT_EQ(dos::last_error(), dos::dos_error::file_not_found);
        // Opening for writing must fail too, rather than create a file over the fifo or socket.
        EXPECT_EQ(dos::open_file(name, "wb"), nullptr);
        EXPECT_NE(dos::copy_file(name, "C:COPY.TXT", 2048).failed_at, dos::copy_step::done);
        EXPECT_NE(dos::copy_file("A:PRD.EXE", std::string("C:") + name, 2048).failed_at, dos::copy_step::done);
    }
    // The PRD folder is on the drive as well, so this also shows that the listing leaves out
    // subfolders. With nothing to match, the COPY below has to report failure.
    EXPECT_TRUE(dos::list_directory("C:*.*").empty());
    EXPECT_NE(dos::run_command("COPY C:*.* A:"), 0);
    close(sock);
    // The two special files are still there and no COPY.TXT was left behind by the refused copies.
    EXPECT_EQ(host_names(pc.drive('C')), (std::set<std::string>{"PIPE.TXT", "PRD", "SOCK.TXT"}));
}

// Only NUL is the device; a name that merely begins with it goes to the disk.
TEST_F(FilesTest, NullIsAnOrdinaryFile)
{
    ASSERT_TRUE(write_whole("NULL", "w", "1 file(s) copied\n"));
    EXPECT_EQ(pc.get('C', "NULL"), "1 file(s) copied\r\n");
    EXPECT_EQ(dos::remove_file("NULL"), 0);
    EXPECT_FALSE(pc.has('C', "NULL"));
}

// -------------------------------------------------------------------
// Read-only files and write-protected folders (also as root)
// -------------------------------------------------------------------

TEST_F(FilesTest, ReadOnlyFileCannotBeChanged)
{
    pc.put('C', "ro.txt", "keep");
    make_read_only(pc.path('C', "ro.txt"));
    for (const char* mode : {"w", "wb", "a"}) {
        EXPECT_EQ(dos::open_file("RO.TXT", mode), nullptr) << mode;
        EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied) << mode;
    }
    pc.put('C', "OTHER.TXT", "other");
    EXPECT_EQ(dos::remove_file("RO.TXT"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied);
    EXPECT_EQ(dos::rename_file("RO.TXT", "NEW.TXT"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied);
    // Renaming onto a read-only file would destroy its contents just as writing does, so it is
    // refused and the source keeps its name.
    EXPECT_EQ(dos::rename_file("OTHER.TXT", "RO.TXT"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied);
    EXPECT_EQ(pc.get('C', "ro.txt"), "keep");
    EXPECT_EQ(pc.get('C', "OTHER.TXT"), "other");
    EXPECT_FALSE(pc.has('C', "NEW.TXT"));
    EXPECT_EQ(read_with_chars("RO.TXT", "r"), "keep");
}

TEST_F(FilesTest, WriteProtectedFolderTakesNoChange)
{
    pc.put('C', "PRD/OLD.TXT", "old");
    make_read_only(pc.path('C', "PRD"));
    // Checks the result and the reason together. It must run directly on each call's result, since
    // last_error tells of the latest failure.
    auto refused = [](int result) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    };
    for (const char* name : {"PRD\\NEW.TXT", "PRD\\OLD.TXT"})
        for (const char* mode : {"w", "wb", "a"}) {
            EXPECT_EQ(dos::open_file(name, mode), nullptr) << name << " " << mode;
            EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
        }
    refused(dos::make_directory("PRD\\SUB"));
    refused(dos::remove_file("PRD\\OLD.TXT"));
    refused(dos::rename_file("PRD\\OLD.TXT", "PRD\\NEW.TXT"));
    pc.put('C', "OUT.TXT", "out");
    // A rename changes the folders at both ends, so it is refused when the protected folder is the
    // target and, in the next call, when it is the source.
    refused(dos::rename_file("OUT.TXT", "PRD\\OLD.TXT"));
    refused(dos::rename_file("PRD\\OLD.TXT", "MOVED.TXT"));
    EXPECT_EQ(pc.get('C', "PRD/OLD.TXT"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(pc.path('C', "PRD")), fs::directory_iterator()), 1);
    EXPECT_EQ(read_with_chars("PRD\\OLD.TXT", "r"), "old");
    // The rest of the disk is not protected.
    EXPECT_TRUE(write_whole("FREE.TXT", "w", "free"));
}

// A write-protected folder protects the folders below it too, as a
// write-protect tab protects the whole diskette.
TEST_F(FilesTest, WriteProtectionCoversEverythingBelowTheFolder)
{
    pc.put('C', "PRD/SUB/OLD.TXT", "old");
    // Only PRD itself is made read-only; SUB is not, so the refusals below must come from looking
    // at the folders above the file.
    make_read_only(pc.path('C', "PRD"));
    EXPECT_EQ(dos::open_file("PRD\\SUB\\NEW.TXT", "w"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    EXPECT_EQ(dos::remove_file("PRD\\SUB\\OLD.TXT"), -1);
    EXPECT_EQ(dos::make_directory("PRD\\SUB\\DEEP"), -1);
    EXPECT_EQ(dos::rename_file("PRD\\SUB\\OLD.TXT", "PRD\\SUB\\NEW.TXT"), -1);
    EXPECT_EQ(pc.get('C', "PRD/SUB/OLD.TXT"), "old");
    EXPECT_FALSE(pc.has('C', "PRD/SUB/NEW.TXT"));
}

TEST_F(FilesTest, WriteProtectedDisketteRoot)
{
    make_read_only(pc.drive('A'));
    EXPECT_EQ(dos::open_file("A:NEW.TXT", "w"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    EXPECT_EQ(dos::remove_file("A:PRD.EXE"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_protected);
    EXPECT_EQ(pc.get('A', "PRD.EXE"), "exe");
    // Protection stops changes only; reading from the diskette still works.
    EXPECT_EQ(read_with_blocks("A:PRD.EXE", "rb", 2048), "exe");
}

// -------------------------------------------------------------------
// Removing and renaming
// -------------------------------------------------------------------

TEST_F(FilesTest, RemoveFile)
{
    pc.put('C', "gone.txt", "x");
    EXPECT_EQ(dos::remove_file("GONE.TXT"), 0);
    EXPECT_FALSE(pc.has('C', "gone.txt"));
    EXPECT_EQ(dos::remove_file("GONE.TXT"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::file_not_found);
    EXPECT_EQ(dos::remove_file("PRD"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied);
    EXPECT_TRUE(fs::is_directory(pc.path('C', "PRD")));
}

TEST_F(FilesTest, RenameReplacesTheTargetKeepingItsHostName)
{
    pc.put('C', "config.sys", "old");
    // Owner-only permissions, set explicitly so that the check after the rename can tell the old
    // file's permissions from those of the new one.
    fs::permissions(pc.path('C', "config.sys"), fs::perms::owner_read | fs::perms::owner_write);
    pc.put('C', "CONFIG.NEW", "new");
    EXPECT_EQ(dos::rename_file("CONFIG.NEW", "CONFIG.SYS"), 0);
    EXPECT_EQ(pc.get('C', "config.sys"), "new");
    EXPECT_EQ(fs::status(pc.path('C', "config.sys")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);  // as the replaced file was
    EXPECT_FALSE(pc.has('C', "CONFIG.NEW"));
    EXPECT_FALSE(pc.has('C', "CONFIG.SYS"));
    // There is no target to take a name from here, so the moved file gets an upper-case host name.
    EXPECT_EQ(dos::rename_file("config.sys", "prd\\moved.sys"), 0);
    EXPECT_EQ(pc.get('C', "PRD/MOVED.SYS"), "new");
    // Source and target are the same file in different case. Removing the target first, as for a
    // replacement, would lose the contents.
    EXPECT_EQ(dos::rename_file("PRD\\MOVED.SYS", "PRD\\moved.sys"), 0);
    EXPECT_EQ(pc.get('C', "PRD/MOVED.SYS"), "new");
}

TEST_F(FilesTest, RenameRefusals)
{
    pc.put('C', "A.TXT", "a");
    EXPECT_EQ(dos::rename_file("NOSUCH.TXT", "B.TXT"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::file_not_found);
    // A rename cannot carry a file to another drive; the checks at the end show that A.TXT stayed
    // and nothing appeared on A:.
    EXPECT_EQ(dos::rename_file("A.TXT", "A:B.TXT"), -1);
    EXPECT_EQ(dos::rename_file("A.TXT", "PRD"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::access_denied);
    EXPECT_EQ(dos::rename_file("A.TXT", "B C.TXT"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::invalid_name);
    EXPECT_EQ(dos::rename_file("PRD", "X"), -1);
    EXPECT_EQ(pc.get('C', "A.TXT"), "a");
    EXPECT_FALSE(pc.has('A', "B.TXT"));
}

// -------------------------------------------------------------------
// Injected faults
// -------------------------------------------------------------------

// The count is the fault tests' clock: the n-th operation is made to fail
// by it. One not counted could never be failed, one counted twice would be
// failed twice over, so the numbers here are exact on purpose.
TEST_F(FilesTest, EveryHostOperationIsCounted)
{
    // The set-up does its work without counted operations, so the numbers below start from zero.
    EXPECT_EQ(dos::file_operations(), 0);
    dos::dos_file* f = dos::open_file("X.DAT", "wb");
    ASSERT_NE(f, nullptr);
    dos::write_block(f, "abc", 3);
    dos::write_block(f, "def", 3);
    dos::close_file(f);
    // One open, two writes and one close. Each write_block reaches the host by itself; writes
    // gathered in a buffer would give a smaller count.
    EXPECT_EQ(dos::file_operations(), 4);
    EXPECT_EQ(read_with_blocks("X.DAT", "rb", 2048), "abcdef");  // open, read, read (empty), close
    EXPECT_EQ(dos::file_operations(), 8);
    dos::rename_file("X.DAT", "Y.DAT");
    dos::make_directory("D");
    dos::remove_file("Y.DAT");
    // Rename, make directory and remove count as one operation each: 8 + 3 = 11.
    EXPECT_EQ(dos::file_operations(), 11);
}

TEST_F(FilesTest, AFailedWriteGivesAShortCount)
{
    dos::dos_file* f = dos::open_file("X.DAT", "wb");
    ASSERT_NE(f, nullptr);
    std::string block = every_byte(2048);
    // The count starts from this call, not from the open before it: the first write is operation 1
    // and succeeds, the second is operation 2 and fails.
    dos::fail_file_operation(2);
    EXPECT_EQ(dos::write_block(f, block.data(), block.size()), block.size());
    EXPECT_FALSE(dos::file_failed(f));
    EXPECT_LT(dos::write_block(f, block.data(), block.size()), block.size());
    EXPECT_TRUE(dos::file_failed(f));
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_fault);
    // One fault only: the stream goes on, and remembers the failure.
    EXPECT_EQ(dos::write_block(f, "z", 1), 1u);
    EXPECT_TRUE(dos::file_failed(f));
    // The close succeeds in spite of the earlier failure, so a caller must look at the write
    // counts or file_failed and not at the close alone.
    EXPECT_EQ(dos::close_file(f), 0);
    // The failed block left nothing in the file: 2048 bytes from the first write, then the z.
    EXPECT_EQ(pc.get('C', "X.DAT"), block + "z");
}

TEST_F(FilesTest, AFailedTextWriteIsReported)
{
    dos::dos_file* f = dos::open_file("X.TXT", "w");
    ASSERT_NE(f, nullptr);
    dos::fail_file_operation(1);
    EXPECT_FALSE(dos::write_text(f, "FILES=20\n"));
    EXPECT_TRUE(dos::file_failed(f));
    dos::close_file(f);
}

TEST_F(FilesTest, FailedOpenReadAndClose)
{
    pc.put('C', "S.DAT", "source");
    dos::fail_file_operation(1);
    EXPECT_EQ(dos::open_file("S.DAT", "rb"), nullptr);
    EXPECT_NE(dos::last_error(), dos::dos_error::none);
    dos::fail_file_operation(1);
    EXPECT_EQ(dos::open_file("NEW.DAT", "wb"), nullptr);
    // The fault comes in place of the host's open, so no empty file is left behind.
    EXPECT_FALSE(pc.has('C', "NEW.DAT"));

    dos::dos_file* f = dos::open_file("S.DAT", "rb");
    ASSERT_NE(f, nullptr);
    char buffer[16];
    // Armed after the open, so that the read is the first operation to come.
    dos::fail_file_operation(1);
    EXPECT_EQ(dos::read_block(f, buffer, sizeof buffer), 0u);
    EXPECT_TRUE(dos::file_failed(f));
    EXPECT_EQ(dos::last_error(), dos::dos_error::read_fault);
    dos::close_file(f);

    f = dos::open_file("T.DAT", "wb");
    ASSERT_NE(f, nullptr);
    dos::fail_file_operation(1);
    // Nothing was written, yet the failed close must be reported, as a write fault: it is the last
    // chance to learn that data did not reach the disk.
    EXPECT_EQ(dos::close_file(f), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::write_fault);
}

TEST_F(FilesTest, FailedDirectoryOperationsChangeNothing)
{
    pc.put('C', "A.TXT", "a");
    dos::fail_file_operation(1);
    EXPECT_EQ(dos::make_directory("NEWDIR"), -1);
    EXPECT_FALSE(pc.has('C', "NEWDIR"));
    // Each fault fires once, so it has to be armed again before each call.
    dos::fail_file_operation(1);
    EXPECT_EQ(dos::rename_file("A.TXT", "B.TXT"), -1);
    dos::fail_file_operation(1);
    EXPECT_EQ(dos::remove_file("A.TXT"), -1);
    EXPECT_EQ(pc.get('C', "A.TXT"), "a");
    EXPECT_FALSE(pc.has('C', "B.TXT"));
    // The hook is off again.
    EXPECT_EQ(dos::remove_file("A.TXT"), 0);
}

TEST_F(FilesTest, CloseAllFilesClosesWhatIsOpen)
{
    pc.put('C', "B.TXT", "b");
    dos::dos_file* a = dos::open_file("A.TXT", "w");
    dos::dos_file* b = dos::open_file("B.TXT", "r");
    dos::dos_file* n = dos::open_file("NUL", "w");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(dos::write_text(a, "x\n"));
    // Taken after the opens and the write, so that the difference shows the closes alone.
    int before = dos::file_operations();
    dos::close_all_files();
    EXPECT_EQ(dos::file_operations(), before + 2);  // one close a host file: NUL is none
    EXPECT_EQ(pc.get('C', "A.TXT"), "x\r\n");
    // What is closed is forgotten: a second call closes nothing twice.
    dos::close_all_files();
    EXPECT_EQ(dos::file_operations(), before + 2);
}

}  // namespace

namespace {

// The race a link swapped in between the look and the open would win: the
// program's own file operation is the moment, as a racing program's swap
// could come at any other.
fs::path race_folder, race_outside;

// Moves the real folder aside and puts a link to the outside folder under its old name. The rename
// has to come first, because the link needs the name to be free. It takes its paths from the two
// variables above, since the hook is a plain function without arguments.
void swap_in_a_link_out()
{
    fs::rename(race_folder, race_folder.string() + ".was");
    fs::create_directory_symlink(race_outside, race_folder);
}

}  // namespace

TEST_F(FilesTest, ALinkSwappedInAfterTheLookNeverLeadsAWriteOutOfTheDrive)
{
    // One way of writing a file: a name for the trace and a function that is true only if the
    // write reported full success. The lambdas below capture nothing, which lets them convert to
    // plain function pointers.
    struct way {
        const char* name;
        bool (*write)();
    };
    const way ways[] = {
        {"a stream", [] { return write_whole("C:\\PRD\\DRVCFG.MEM", "wb", "inside"); }},
        {"a whole file", [] { return dos::replace_file("C:\\PRD\\DRVCFG.MEM", "inside").failed_at == dos::replace_step::done; }},
        {"a copy", [] { return dos::copy_file("C:\\SOURCE.TXT", "C:\\PRD\\COPY.TXT", 4096).failed_at == dos::copy_step::done; }},
    };
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        // Each round gets a machine of its own, because the swap leaves the folder of the previous
        // one renamed and linked.
        test_pc here;
        here.put('C', "PRD/KEEP.TXT", "kept");
        here.put('C', "SOURCE.TXT", "source");
        // Beside the drive's folder, not in it, so a file appearing here can only have come
        // through the link.
        race_outside = here.root / "outside";
        fs::create_directory(race_outside);
        race_folder = here.drive('C') / "PRD";
        here.boot(here.drive('C'));
        // Each way's first host operation is its open, after the names were looked up.
        dos::at_file_operation(w.name == std::string("a copy") ? 2 : 1, swap_in_a_link_out);
        // The copy is hit at operation 2 because its first one opens the source; the second opens
        // the target in the swapped folder. Refusing is the only right result, since success would
        // mean a write through the link.
        EXPECT_FALSE(w.write());
        // The message is evaluated only when the check fails, and then the set has a first name to
        // show.
        EXPECT_TRUE(host_names(race_outside).empty()) << *host_names(race_outside).begin();
        // Takes the hook away so that it cannot fire in the next round or in a later test.
        dos::at_file_operation(0, nullptr);
    }
}
