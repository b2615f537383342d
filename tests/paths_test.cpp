// Drives as folders, DOS names and paths, listings, directories, confinement.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/mount.h>
#include <utility>
#include <vector>

#include "full_disk.h"
#include "pc/dos_services.h"
#include "pc/console/pc_keys.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// Builds the host path that a resolution is expected to give. The drive's folder is made
// canonical, since resolved host paths come with links followed. The relative part is appended as
// it stands, because it may name a file that does not exist yet and fs::canonical throws on a
// missing path. An empty part returns the folder itself: appending "" with / would leave a
// trailing separator and the comparison would fail.
std::string host(const fs::path& folder, const std::string& relative)
{
    fs::path p = fs::canonical(folder);
    return relative.empty() ? p.string() : (p / relative).string();
}

// Turns a listing into plain strings in the listing's own order, so that one comparison checks
// names, order and kind together. A directory gets a "/" at its end, a character that separates
// paths and so cannot be part of a name: SUBDIR gives "SUBDIR/", a file README gives "README".
std::vector<std::string> names_of(const std::vector<dos::dir_entry>& entries)
{
    std::vector<std::string> out;
    for (const dos::dir_entry& e : entries)
        out.push_back(e.name + (e.is_directory ? "/" : ""));
    return out;
}

// A: holds X.TXT; C: holds a program directory and files spelled in various
// cases; C: is current with \PRD as its current directory.
class PathsTest : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override
    {
        pc.put('A', "X.TXT", "a");
        pc.put('C', "prd/drvcfg.mem", "m");
        // The directory stays empty, and together with drvcfg.mem it makes two entries in prd. The
        // tests that count prd's entries after refused names rely on that 2, so another file put
        // here means changing those counts.
        fs::create_directories(pc.path('C', "prd/sub"));
        pc.put('C', "config.sys", "FILES=20\r\n");
        pc.put('C', "longfilename.txt", "long");
        // Two host files share the DOS name README.TXT. Their contents differ in length, 6 and 5
        // bytes, so that a size tells which of the two a spelling reached.
        pc.put('C', "case/README.TXT", "UPPER!");
        pc.put('C', "case/readme.txt", "lower");
        // One letter longer than the device NUL: it must stay an ordinary file, which a match on
        // the first three letters would get wrong.
        pc.put('C', "NULL", "report");
        pc.boot();
        // Drive numbers count from 0 for A:, so 2 is C:. These two calls must follow the boot,
        // which puts the current drive and the directories back to their start. As they are
        // assertions inside SetUp, a failure here keeps the test body from running with the wrong
        // current directory.
        ASSERT_TRUE(dos::select_drive(2));
        ASSERT_EQ(dos::change_directory("\\PRD"), 0);
    }
};

// One DOS name and what it must resolve to. When error is not none, the fields after it are not
// compared, which is why those rows can leave host a null pointer.
struct resolution {
    const char* name;
    dos::dos_error error;
    const char* dos_path;
    char drive;
    const char* host;  // below the drive's folder
    bool exists;
    bool is_directory;
};

TEST_F(PathsTest, ResolvesDriveDirectoryAndNameCombinations)
{
    using E = dos::dos_error;
    // The current directory is C:\PRD, so "..\..\..\config.sys" reaches the root with its first
    // ".." and stays there with the other two, giving C:\CONFIG.SYS. Names are cut to eight and
    // three characters: LONGFILENAME.TXT becomes LONGFILE.TXT and finds longfilename.txt, while
    // longfile.textfile becomes LONGFILE.TEX and finds nothing. Between two host files of one DOS
    // name the exact spelling wins; ReadMe.Txt fits neither exactly and gets README.TXT, the first
    // in host order. A name not found gets an upper-case host name, ready to be made.
    const resolution cases[] = {
        {"DRVCFG.MEM", E::none, "C:\\PRD\\DRVCFG.MEM", 'C', "prd/drvcfg.mem", true, false},
        {"drvcfg.mem", E::none, "C:\\PRD\\DRVCFG.MEM", 'C', "prd/drvcfg.mem", true, false},
        {"C:DrvCfg.Mem", E::none, "C:\\PRD\\DRVCFG.MEM", 'C', "prd/drvcfg.mem", true, false},
        {"c:\\prd\\drvcfg.mem", E::none, "C:\\PRD\\DRVCFG.MEM", 'C', "prd/drvcfg.mem", true, false},
        {"C:/PRD/SUB/", E::none, "C:\\PRD\\SUB", 'C', "prd/sub", true, true},
        {"SUB", E::none, "C:\\PRD\\SUB", 'C', "prd/sub", true, true},
        {"", E::none, "C:\\PRD", 'C', "prd", true, true},
        {".", E::none, "C:\\PRD", 'C', "prd", true, true},
        {"..", E::none, "C:\\", 'C', "", true, true},
        {"..\\CONFIG.SYS", E::none, "C:\\CONFIG.SYS", 'C', "config.sys", true, false},
        {"\\config.SYS", E::none, "C:\\CONFIG.SYS", 'C', "config.sys", true, false},
        {"..\\..\\..\\config.sys", E::none, "C:\\CONFIG.SYS", 'C', "config.sys", true, false},
        {"C:\\..", E::none, "C:\\", 'C', "", true, true},
        {"C:\\.\\PRD\\.\\SUB\\..", E::none, "C:\\PRD", 'C', "prd", true, true},
        {"SUB\\..\\DRVCFG.MEM", E::none, "C:\\PRD\\DRVCFG.MEM", 'C', "prd/drvcfg.mem", true, false},
        {"NEW.TXT", E::none, "C:\\PRD\\NEW.TXT", 'C', "prd/NEW.TXT", false, false},
        {"new.txt", E::none, "C:\\PRD\\NEW.TXT", 'C', "prd/NEW.TXT", false, false},
        {"SUB\\New", E::none, "C:\\PRD\\SUB\\NEW", 'C', "prd/sub/NEW", false, false},
        {"\\LONGFILENAME.TXT", E::none, "C:\\LONGFILE.TXT", 'C', "longfilename.txt", true, false},
        {"\\LONGFILE.TXT", E::none, "C:\\LONGFILE.TXT", 'C', "longfilename.txt", true, false},
        {"\\longfile.textfile", E::none, "C:\\LONGFILE.TEX", 'C', "LONGFILE.TEX", false, false},
        {"\\CASE\\readme.txt", E::none, "C:\\CASE\\README.TXT", 'C', "case/readme.txt", true, false},
        {"\\CASE\\README.TXT", E::none, "C:\\CASE\\README.TXT", 'C', "case/README.TXT", true, false},
        {"\\CASE\\ReadMe.Txt", E::none, "C:\\CASE\\README.TXT", 'C', "case/README.TXT", true, false},
        {"A:X.TXT", E::none, "A:\\X.TXT", 'A', "X.TXT", true, false},
        {"a:x.txt", E::none, "A:\\X.TXT", 'A', "X.TXT", true, false},
        {"A:", E::none, "A:\\", 'A', "", true, true},
        {"A:..\\..", E::none, "A:\\", 'A', "", true, true},
        {"\\NULL", E::none, "C:\\NULL", 'C', "NULL", true, false},
        {"NOSUCH\\X.TXT", E::path_not_found, "", 'C', nullptr, false, false},
        {"DRVCFG.MEM\\X", E::path_not_found, "", 'C', nullptr, false, false},
        {"D:X.TXT", E::invalid_drive, "", 'D', nullptr, false, false},
        {"K:X.TXT", E::invalid_drive, "", 'K', nullptr, false, false},
    };
    for (const resolution& t : cases) {
        SCOPED_TRACE(t.name);
        dos::resolved_path r = dos::resolve_path(t.name);
        EXPECT_EQ(r.error, t.error);
        // The error is reported twice, in the result and in the state that last_error() reads, and
        // both must agree, on success too.
        EXPECT_EQ(dos::last_error(), t.error);
        // This has to come before the host path is compared: a failed row has a null host, and
        // making a std::string of a null pointer is undefined.
        if (t.error != E::none)
            continue;
        EXPECT_EQ(r.drive, dos::drive_number(t.drive));
        EXPECT_EQ(r.dos_path, t.dos_path);
        EXPECT_EQ(r.host_path, host(pc.drive(t.drive), t.host));
        EXPECT_EQ(r.exists, t.exists);
        EXPECT_EQ(r.is_directory, t.is_directory);
        EXPECT_FALSE(r.is_null_device);
    }
}

// A COPY resolves its directories once and then each name in them: that
// must give what the whole path gives, field for field.
TEST_F(PathsTest, ANameInADirectoryResolvedBeforeIsTheWholePathResolved)
{
    const char* dirs[] = {"C:\\PRD", "C:\\", "C:\\CASE", "A:\\", "C:\\PRD\\SUB"};
    // The names cover the ways a last part can end: found in exact or other case, missing, a
    // directory, a cut long name, the null device, another device, and a form DOS refuses.
    // Combined with the five directories, most of them are found in one place and missing in the
    // others.
    const char* names[] = {"DRVCFG.MEM", "drvcfg.mem", "SUB",   "NEW.TXT",          "new.txt",  "NUL",
                           "Nul.Txt",    "CONFIG.SYS", "NULL",  "LONGFILENAME.TXT", "longfile.txt",
                           "readme.txt", "README.TXT", "ReadMe.Txt", "X.TXT",       "CON",      "com1.x",
                           "A*.TXT",     "BAD NAME.TXT", "A.B.C", ".TXT"};
    for (const char* d : dirs) {
        dos::resolved_path dir = dos::resolve_path(d);
        // resolve_path_in answers just for a directory that was found, so a broken fixture must
        // stop the test here and not show up as a series of empty results.
        ASSERT_TRUE(dir.exists && dir.is_directory) << d;
        for (const char* n : names) {
            // A root already ends in a backslash and other directories do not: "C:\" and "X.TXT"
            // give C:\X.TXT, while "C:\PRD" needs one put between, or the name would become
            // C:\PRDX.TXT.
            std::string whole = std::string(d) + (std::string(d).back() == '\\' ? "" : "\\") + n;
            SCOPED_TRACE(whole);
            dos::resolved_path expected = dos::resolve_path(whole);
            // Has to be read before the next call, which sets the same shared error state again.
            dos::dos_error expected_error = dos::last_error();
            std::optional<dos::resolved_path> r = dos::resolve_path_in(dir, n);
            // A refused name such as "BAD NAME.TXT" still gives a value, one that carries
            // invalid_name. The empty optional is kept for names this function does not take on,
            // so a caller must not read it as an error of the name.
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(dos::last_error(), expected_error);
            EXPECT_EQ(r->error, expected.error);
            EXPECT_EQ(r->drive, expected.drive);
            if (expected.error != dos::dos_error::none)
                continue;
            EXPECT_EQ(r->medium, expected.medium);
            EXPECT_EQ(r->dos_path, expected.dos_path);
            EXPECT_EQ(r->host_path, expected.host_path);
            EXPECT_EQ(r->exists, expected.exists);
            EXPECT_EQ(r->is_directory, expected.is_directory);
            EXPECT_EQ(r->is_null_device, expected.is_null_device);
        }
    }
    // What is more than one plain name, or below what is not a directory
    // found, is left to the whole resolution.
    dos::resolved_path prd = dos::resolve_path("C:\\PRD");
    for (const char* n : {"", ".", "..", "SUB\\X", "SUB/X", "C:X"})
        EXPECT_FALSE(dos::resolve_path_in(prd, n).has_value()) << n;
    // Four directories that cannot serve: a missing one, a file, the null device, and a drive
    // without a variable. Even with a plain name after them the answer is empty.
    for (const char* d : {"C:\\NOSUCH", "C:\\CONFIG.SYS", "NUL", "D:\\"})
        EXPECT_FALSE(dos::resolve_path_in(dos::resolve_path(d), "X.TXT").has_value()) << d;
}

TEST_F(PathsTest, RefusesNamesDosRefuses)
{
    // Besides characters DOS forbids, the list has a second dot (A.B.C), an empty name before the
    // dot (.TXT), a control character, bytes beyond ASCII, a second colon, and wildcards, which
    // are for listings and not for one file. In "SUB\A B\X" the bad part is in the middle: the
    // answer must be invalid_name and not path_not_found, although no such directory exists.
    const char* refused[] = {"BAD NAME.TXT", "A*.TXT", "A?.TXT", "A.B.C", "X|Y",  "X\"Y",   "X+Y",
                             "X,Y",          "X;Y",    "X=Y",    "X[1]",  "X<Y", "C::X",   "\x01X",
                             ".TXT",         "...",    "SUB\\A B\\X", "caf\xc3\xa9.txt", "X>Y"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos::resolve_path(name).error, dos::dos_error::invalid_name);
        // Opening for writing is the harsher check, since it would make the file if the name got
        // through. The error is then read again through last_error(), as a null pointer alone
        // gives no reason.
        EXPECT_EQ(dos::open_file(name, "w"), nullptr);
        EXPECT_EQ(dos::last_error(), dos::dos_error::invalid_name);
        EXPECT_EQ(dos::make_directory(name), -1);
    }
    // Nothing at all was made on the way.
    EXPECT_EQ(std::distance(fs::directory_iterator(pc.path('C', "prd")), fs::directory_iterator()), 2);
}

TEST_F(PathsTest, NulIsTheNullDeviceAnywhereInAnyCase)
{
    // An extension does not matter, nor does a bare dot at the end, and the device is there on A:
    // and in a subdirectory alike. A path to the device succeeds without a host file behind it, so
    // code that uses host_path must look at is_null_device first.
    for (const char* name : {"NUL", "nul", "Nul.Txt", "C:\\PRD\\SUB\\NUL", "A:nul.dat", "\\NUL."}) {
        SCOPED_TRACE(name);
        dos::resolved_path r = dos::resolve_path(name);
        EXPECT_EQ(r.error, dos::dos_error::none);
        EXPECT_TRUE(r.is_null_device);
        EXPECT_TRUE(r.host_path.empty());
    }
    // Like DOS, NUL in a directory that is not there is no device.
    EXPECT_EQ(dos::resolve_path("NOSUCH\\NUL").error, dos::dos_error::path_not_found);
}

TEST_F(PathsTest, OtherDeviceNamesCannotBeFiles)
{
    // As with NUL, the extension is ignored: con.txt is still the console. Unlike NUL these names
    // give an error, so no caller gets a resolution for them.
    for (const char* name : {"CON", "con.txt", "PRN", "AUX", "COM1", "COM4.X", "LPT1", "lpt3", "CLOCK$"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos::resolve_path(name).error, dos::dos_error::invalid_name);
        EXPECT_EQ(dos::open_file(name, "w"), nullptr);
        EXPECT_EQ(dos::last_error(), dos::dos_error::invalid_name);
    }
    // COM5 and LPT4 are ordinary names.
    EXPECT_EQ(dos::resolve_path("COM5").error, dos::dos_error::none);
    EXPECT_EQ(dos::resolve_path("LPT4").error, dos::dos_error::none);
    // The opens for writing above must have left prd with its two entries, drvcfg.mem and sub.
    // COM5 and LPT4 were resolved but not opened, so they add none.
    EXPECT_EQ(std::distance(fs::directory_iterator(pc.path('C', "prd")), fs::directory_iterator()), 2);
}

TEST(DriveNumbers, LettersAToJInEitherCase)
{
    for (int d = 0; d < dos::drive_count; ++d) {
        EXPECT_EQ(dos::drive_number(static_cast<char>('A' + d)), d);
        EXPECT_EQ(dos::drive_number(static_cast<char>('a' + d)), d);
        EXPECT_EQ(dos::drive_letter(d), 'A' + d);
    }
    // The characters just outside the range matter most: K follows J, and a mapping by subtraction
    // without an upper bound would give it 10. '@' comes right before 'A' in ASCII, and '\0' is
    // what an empty string holds at its first place.
    for (char c : {'K', 'k', 'Z', '@', '1', ':', '\0'})
        EXPECT_EQ(dos::drive_number(c), -1) << c;
}

// -------------------------------------------------------------------
// Boot
// -------------------------------------------------------------------

// Where a boot starts: the drive holding the start folder, at that folder
// when DOS can name it. Each row names its drives (DOS_DRIVE_<letter>: a
// folder under the test's root; without A: the start folder is A:), the
// folders and the link it makes, and a file that a DOS name resolved from
// the current directory must reach.
struct start_case {
    // Shown with a failure, so that the row can be found.
    const char* what;
    std::vector<std::pair<char, std::string>> drives;
    std::vector<std::string> folders;
    const char* start;      // the start folder, under the root
    int drive;              // the current drive after the boot
    const char* directory;  // its current directory
    const char* name;       // a DOS name
    const char* file;       // the host file it reaches, under the root
    const char* link = "";  // made as a link to the folder "real"
};

TEST(Boot, StartsOnTheDriveHoldingTheStartFolder)
{
    // In the nested row the start folder C/prd/sub lies below both C: (C) and E: (C/prd). The
    // longer match wins, so the boot ends on drive 4 in \SUB and not on drive 2 in \PRD\SUB. In
    // the row with "my programs" the blank has no place in a DOS name, so C: is chosen but stays
    // at its root.
    const start_case cases[] = {
        {"the start folder on C:", {{'A', "A"}, {'C', "C"}}, {"C/prd/sub"}, "C/prd/sub", 2, "\\PRD\\SUB", "..\\X",
         "C/prd/X"},
        {"the deepest of nested drives wins", {{'A', "A"}, {'C', "C"}, {'E', "C/prd"}}, {"C/prd/sub"}, "C/prd/sub", 4,
         "\\SUB", "X", "C/prd/sub/X"},
        {"a directory DOS cannot name leaves the drive at its root", {{'A', "A"}, {'C', "C"}}, {"C/my programs/sub"},
         "C/my programs/sub", 2, "\\", "X", "C/X"},
        {"a long directory is reached through its cut name", {{'A', "A"}, {'C', "C"}}, {"C/longdirectoryname"},
         "C/longdirectoryname", 2, "\\LONGDIRE", "X", "C/longdirectoryname/X"},
        {"outside every drive starts on A:", {{'A', "A"}, {'C', "C"}}, {"elsewhere"}, "elsewhere", 0, "\\", "X",
         "A/X"},
        {"without DOS_DRIVE_A that drive is the start folder", {}, {"dist"}, "dist", 0, "\\", "A:\\PRD.EXE",
         "dist/PRD.EXE"},
        {"links are resolved when finding the start drive", {{'A', "A"}, {'C', "link"}}, {"real/PRD"}, "real/PRD", 2,
         "\\PRD", "X.TXT", "real/PRD/X.TXT", "link"},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_pc pc;
        for (const std::string& folder : c.folders)
            fs::create_directories(pc.root / folder);
        // The order of these steps counts. The folder "real" was made just above, and the link has
        // to stand before the loop below calls create_directories on the drive's folder. Otherwise
        // that call would make a plain folder named "link", and the row would test no link.
        if (*c.link)
            fs::create_directory_symlink(pc.root / "real", pc.root / c.link);
        // A: is in the set from the beginning, because it exists even in the row that sets no
        // variable: it is then the start folder.
        std::set<int> drives = {0};
        for (const auto& [letter, folder] : c.drives) {
            fs::create_directories(pc.root / folder);
            setenv((std::string("DOS_DRIVE_") + letter).c_str(), (pc.root / folder).c_str(), 1);
            drives.insert(dos::drive_number(letter));
        }
        write_host_file(pc.root / c.file, "x");
        pc.boot(pc.root / c.start);
        EXPECT_EQ(dos::current_drive(), c.drive);
        EXPECT_EQ(dos::current_directory(c.drive), c.directory);
        for (int d = 0; d < dos::drive_count; ++d) {
            EXPECT_EQ(dos::drive_exists(d), drives.count(d) == 1) << dos::drive_letter(d);
            // Just the start drive may begin below its root; the other drives that exist must be
            // at "\".
            if (d != c.drive && drives.count(d)) {
                EXPECT_EQ(dos::current_directory(d), "\\") << dos::drive_letter(d);
            }
        }
        EXPECT_TRUE(dos::file_exists(c.name));
        // The expected path goes through the real folder. In the row with the link, C: is
        // root/link, yet the result must be root/real/PRD/X.TXT, with the link already followed.
        EXPECT_EQ(dos::resolve_path(c.name).host_path, (fs::canonical(pc.root) / c.file).string());
    }
}

TEST(Boot, RelativeFoldersAreTakenFromTheStartDirectoryOnce)
{
    test_pc pc;
    pc.put('C', "HERE.TXT", "c");
    pc.drive('A');
    setenv("DOS_DRIVE_C", "../C", 1);
    pc.boot();
    // From here "../C" would mean a folder beside the test's root. The file is still found, so the
    // relative folder was joined to the start directory at boot and is not read against the
    // working directory again.
    fs::current_path(pc.root);
    EXPECT_TRUE(dos::file_exists("C:\\HERE.TXT"));
    EXPECT_EQ(dos::resolve_path("C:HERE.TXT").host_path, host(pc.drive('C'), "HERE.TXT"));
}

TEST(Boot, GivesComspecItsBootValueOnlyWhenMissing)
{
    test_pc pc;
    // The process may have inherited a COMSPEC from whoever runs the tests, and then the boot
    // would rightly leave it alone. The second boot below shows that case with a value of B:.
    unsetenv("COMSPEC");
    pc.boot();
    EXPECT_EQ(dos::get_environment("COMSPEC"), "A:\\COMMAND.COM");
    setenv("COMSPEC", "B:\\COMMAND.COM", 1);
    pc.boot();
    EXPECT_EQ(dos::get_environment("COMSPEC"), "B:\\COMMAND.COM");
}

TEST(Boot, BootingAgainStartsAfresh)
{
    test_pc pc;
    fs::create_directories(pc.path('C', "PRD"));
    pc.boot();
    // These three calls leave behind what a new boot must clear: a current directory on C:, a
    // current drive other than A:, and an error. The last call is made for its error alone, since
    // D: has no variable.
    ASSERT_EQ(dos::change_directory("C:\\PRD"), 0);
    ASSERT_TRUE(dos::select_drive(2));
    dos::resolve_path("D:X");
    pc.boot();
    EXPECT_EQ(dos::current_drive(), 0);
    EXPECT_EQ(dos::current_directory(2), "\\");
    EXPECT_EQ(dos::last_error(), dos::dos_error::none);
    // The count starts again: a run's n-th operation, which the fault tests
    // fail, is counted from its own start.
    EXPECT_EQ(dos::file_operations(), 0);
}

TEST(Environment, SetsAndRemovesVariablesOfTheProcess)
{
    dos::set_environment("COMSPEC=B:\\COMMAND.COM");
    EXPECT_STREQ(std::getenv("COMSPEC"), "B:\\COMMAND.COM");
    EXPECT_EQ(dos::get_environment("COMSPEC"), "B:\\COMMAND.COM");
    // The text is split at its first '=': the name is PROMPT and the value "$p=$g" keeps its own
    // '='. With nothing after the '=' the variable is removed, so getenv gives a null pointer and
    // not an empty string.
    dos::set_environment("PROMPT=$p=$g");
    EXPECT_EQ(dos::get_environment("PROMPT"), "$p=$g");
    dos::set_environment("PROMPT=");
    EXPECT_EQ(std::getenv("PROMPT"), nullptr);
    // A missing variable reads as an empty string, so get_environment cannot tell missing from
    // empty. Where that matters, ask std::getenv, as the check above does.
    EXPECT_EQ(dos::get_environment("NO_SUCH_VARIABLE_HERE"), "");
}

// -------------------------------------------------------------------
// Drives, diskettes, current directories
// -------------------------------------------------------------------

TEST(Drives, LetterWithoutVariableDoesNotExist)
{
    test_pc pc;
    pc.boot();
    EXPECT_FALSE(dos::drive_exists(3));
    EXPECT_FALSE(dos::select_drive(3));
    EXPECT_EQ(dos::last_error(), dos::dos_error::invalid_drive);
    EXPECT_EQ(dos::current_drive(), 0);
    EXPECT_EQ(dos::change_directory("D:\\"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::invalid_drive);
    // Numbers outside 0 to 9 are refused with false, on both sides of the range.
    EXPECT_FALSE(dos::select_drive(-1));
    EXPECT_FALSE(dos::select_drive(dos::drive_count));
}

TEST(Drives, MissingFolderIsNotReadyUntilItAppears)
{
    test_pc pc;
    // The folder is not made yet. A drive exists when its variable is set, and it is ready when
    // its folder can be used; this test keeps the two apart, with not_ready where a missing
    // variable gives invalid_drive.
    setenv("DOS_DRIVE_D", (pc.root / "later").c_str(), 1);
    pc.boot();
    EXPECT_TRUE(dos::drive_exists(3));
    EXPECT_FALSE(dos::drive_ready(3));
    EXPECT_FALSE(dos::select_drive(3));
    EXPECT_EQ(dos::last_error(), dos::dos_error::not_ready);
    EXPECT_EQ(dos::current_drive(), 0);
    EXPECT_EQ(dos::change_directory("D:\\"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::not_ready);
    EXPECT_EQ(dos::open_file("D:X.TXT", "w"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::dos_error::not_ready);
    // The failed open for writing must not have made the drive's folder on its way to the file.
    EXPECT_FALSE(fs::exists(pc.root / "later"));

    // No second boot follows: whether a drive is ready is found out anew when asked, so a folder
    // that turns up later is enough.
    fs::create_directory(pc.root / "later");
    EXPECT_TRUE(dos::drive_ready(3));
    EXPECT_TRUE(dos::select_drive(3));
    EXPECT_EQ(dos::current_drive(), 3);
}

// What is wrong with a drive, in one line that names the drive, its
// variable and the folder as the variable spells it.
TEST(Drives, AProblemNamesTheDriveItsVariableAndWhatIsWrong)
{
    test_pc pc;
    fs::create_directories(pc.root / "start" / "BOOT");
    write_host_file(pc.root / "start" / "disk1.img", "not a folder");
    const fs::path missing = pc.root / "B-blnk1";
    setenv("DOS_DRIVE_A", "disk1.img", 1);
    setenv("DOS_DRIVE_B", missing.c_str(), 1);
    // BOOT is a real folder in the start directory. Were D: to split its value at the ':', it
    // would find BOOT and report no problem, so the expected complaint proves that the value was
    // taken whole.
    setenv("DOS_DRIVE_D", "BOOT:gone", 1);
    setenv("DOS_DRIVE_E", (pc.root / "start").c_str(), 1);
    // A plain open for reading on a pipe without a writer waits until one comes. The test finishes
    // only if the check learns that this is no regular file without getting caught in such a wait.
    mkfifo((pc.root / "start" / "pipe").c_str(), 0600);
    setenv("DOS_DRIVE_F", "pipe", 1);
    pc.boot(pc.root / "start");
    struct {
        int drive;
        std::string problem;
    } cases[] = {
        {0, "A: is DOS_DRIVE_A=disk1.img, which is not a FAT diskette image: it is too short"},
        {1, "B: is DOS_DRIVE_B=" + missing.string() + ", which does not exist"},
        {2, "C: is not set up: DOS_DRIVE_C is not in the environment"},
        // Only A: and B: take a list: for D: the ':' is part of the name.
        {3, "D: is DOS_DRIVE_D=BOOT:gone, which does not exist"},
        {4, ""},
        {5, "F: is DOS_DRIVE_F=pipe, which is not a FAT disk image: it is not a regular file"},
        {9, "J: is not set up: DOS_DRIVE_J is not in the environment"},
        {10, "K: is not a drive of this PC, which has A: to J:"},
    };
    // An empty string means that the drive is in order, as for E:. Number 10 lies past J: and
    // still gets a sentence of its own, so a caller may pass a number out of range.
    for (const auto& c : cases)
        EXPECT_EQ(dos::drive_problem(c.drive), c.problem) << c.drive;
}

TEST(Drives, AProblemOfADisketteNamesItsPlaceInTheList)
{
    test_pc pc;
    fs::create_directories(pc.root / "BOOT");
    setenv("DOS_DRIVE_A", "BOOT:DIST", 1);
    pc.boot(pc.root);
    EXPECT_EQ(dos::drive_problem(0), "");
    // Moves from BOOT, which is there, to DIST, which is not. The problem text describes the
    // diskette now in the drive, counted from 1. Making the folder then clears the problem without
    // a boot.
    dos::next_diskette(0);
    EXPECT_EQ(dos::drive_problem(0), "A: holds DIST (2 of 2 in DOS_DRIVE_A), which does not exist");
    fs::create_directories(pc.root / "DIST");
    EXPECT_EQ(dos::drive_problem(0), "");
}

TEST(Drives, WithoutDosDriveATheStartDirectoryIsNamed)
{
    test_pc pc;
    fs::path start = pc.root / "here";
    fs::create_directories(start);
    pc.boot(start);  // test_pc leaves no DOS_DRIVE_ variable set
    EXPECT_EQ(dos::drive_problem(0), "");
    // Leaves the start folder before it is removed, so that the process does not keep a working
    // directory that is gone. The message must still name the folder, which shows that it was
    // remembered from the boot.
    fs::current_path(pc.root);
    fs::remove(start);
    EXPECT_EQ(dos::drive_problem(0), "A: is the directory the program started in, " + start.string() +
                                         ", which does not exist");
}

// The kernel's own file systems hold no diskette: their files may never
// end (/proc/kmsg blocks a read for ever), so such a drive is not ready, and
// a link to one inside a drive is not seen. A file given as a drive is not
// ready either.
TEST(Drives, PseudoFileSystemsAndFilesAreNotReady)
{
    test_pc pc;
    write_host_file(pc.root / "a-file", "no folder");
    const char* folders[] = {"/proc", "/proc/self", "/sys", "/dev", "/dev/pts"};
    // The five folders take the letters D to H, which are drives 3 to 7; the plain file gets I,
    // drive 8. The loop below depends on this when it finds the folder of a drive as folders[drive
    // - 3].
    char letter = 'D';
    for (const char* folder : folders)
        setenv((std::string("DOS_DRIVE_") + letter++).c_str(), folder, 1);
    setenv("DOS_DRIVE_I", (pc.root / "a-file").c_str(), 1);
    pc.boot();
    for (int drive = 3; drive <= 8; ++drive) {
        SCOPED_TRACE(drive == 8 ? "a file" : folders[drive - 3]);
        // The test for 8 has to come first: drive 8 is the file, and folders[5] would be past the
        // end of the array. A folder this machine does not have is skipped.
        if (drive < 8 && !fs::is_directory(folders[drive - 3]))
            continue;
        // In a container /dev may be a plain tmpfs, which is as good a disk as any.
        if (drive == 6 && read_host_file("/proc/self/mounts").find("devtmpfs /dev ") == std::string::npos)
            continue;
        EXPECT_TRUE(dos::drive_exists(drive));
        EXPECT_FALSE(dos::drive_ready(drive));
        EXPECT_FALSE(dos::select_drive(drive));
        EXPECT_EQ(dos::last_error(), dos::dos_error::not_ready);
        // The braces make a string of these two characters, such as "D:". With parentheses the
        // same two values would be taken as a count and a character to repeat.
        std::string letter_colon{dos::drive_letter(drive), ':'};
        EXPECT_TRUE(dos::list_directory(letter_colon + "*.*").empty());
        EXPECT_EQ(dos::open_file(letter_colon + "KMSG", "rb"), nullptr);
        EXPECT_EQ(dos::last_error(), dos::dos_error::not_ready);
    }
    // The record may already hold text, so its length is taken before the command and just what
    // comes after it is compared. The COPY must give up with the drive's error and return 1;
    // reading on from /proc might not end.
    std::size_t said = dos::standard_output_record().size();
    EXPECT_EQ(dos::run_command("COPY D:*.* A:"), 1);
    EXPECT_EQ(dos::standard_output_record().substr(said), "Not ready reading drive D\r\n        0 file(s) copied\r\n");
}

// A pseudo file system mounted inside a drive's folder is not seen either.
TEST(Drives, APseudoFileSystemMountedInsideADriveIsNotSeen)
{
    test_pc pc;
    fs::path proc = pc.drive('C') / "PROC";
    fs::create_directories(proc);
    pc.put('C', "PLAIN/X.TXT", "x");
    // The mount is tried only after own_mount_namespace() has succeeded, thanks to the short
    // circuit. If either fails, the test is skipped, since many systems refuse both to an ordinary
    // user.
    if (!own_mount_namespace() || mount("proc", proc.c_str(), "proc", 0, nullptr) != 0)
        GTEST_SKIP() << "this machine lets the test mount nothing";
    pc.boot(pc.drive('C'));
    EXPECT_EQ(dos::change_directory("C:\\PROC"), -1);
    EXPECT_FALSE(dos::file_exists("C:\\PROC\\KMSG"));
    EXPECT_EQ(dos::open_file("C:\\PROC\\KMSG", "rb"), nullptr);
    // Directories are asked for, yet PROC is missing from the result. It must not be listed,
    // because a name that shows up here but cannot be entered would mislead the caller.
    std::vector<dos::dir_entry> seen = dos::list_directory("C:*.*", true);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "PLAIN");
    EXPECT_EQ(dos::change_directory("C:\\PLAIN"), 0);
    // Takes the mount off the folder at once, even if something still has a file open in it.
    umount2(proc.c_str(), MNT_DETACH);
}

TEST(Drives, ARepointedLinkIsSeenAtOnce)
{
    test_pc pc;
    pc.drive('A');
    fs::create_directories(pc.root / "disk1");
    fs::create_directories(pc.root / "disk2");
    write_host_file(pc.root / "disk1" / "ONE.TXT", "1");
    write_host_file(pc.root / "disk2" / "TWO.TXT", "2");
    fs::create_directory_symlink(pc.root / "disk1", pc.root / "slot");
    setenv("DOS_DRIVE_B", (pc.root / "slot").c_str(), 1);
    pc.boot();
    EXPECT_TRUE(dos::file_exists("B:ONE.TXT"));
    // The link is replaced while the program runs and nothing is booted again. The second diskette
    // is seen at the next look, so the link must be followed at each look and not just once at
    // boot.
    fs::remove(pc.root / "slot");
    fs::create_directory_symlink(pc.root / "disk2", pc.root / "slot");
    EXPECT_FALSE(dos::file_exists("B:ONE.TXT"));
    EXPECT_TRUE(dos::file_exists("B:TWO.TXT"));
}

TEST(Drives, DiskettesGoRoundTheList)
{
    test_pc pc;
    pc.drive('A');
    for (const char* d : {"blank1", "blank2", "PROGDISK"})
        fs::create_directories(pc.root / d);
    write_host_file(pc.root / "blank2" / "ON2.TXT", "2");
    // The list has an empty part between its two colons, which counts for nothing: there are three
    // diskettes, not four. The last folder ends in a slash, and its label must still be PROGDISK
    // and not an empty name.
    std::string list = (pc.root / "blank1").string() + ":" + (pc.root / "blank2").string() + "::" +
                       (pc.root / "PROGDISK/").string();
    setenv("DOS_DRIVE_B", list.c_str(), 1);
    pc.boot();
    ASSERT_EQ(dos::diskette_count(1), 3);
    const char* labels[] = {"blank1", "blank2", "PROGDISK", "blank1"};
    // Four rounds over three diskettes: with i = 3 the index is back at 0 and the label at blank1.
    // ON2.TXT lies in the second folder, so it is found just when i is 1.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dos::diskette_index(1), i % 3);
        EXPECT_EQ(dos::diskette_label(1), labels[i]);
        EXPECT_EQ(dos::file_exists("B:ON2.TXT"), i == 1);
        dos::next_diskette(1);
    }
    // A drive set to one folder counts one diskette, named after that folder; a drive without a
    // variable counts none.
    EXPECT_EQ(dos::diskette_count(0), 1);
    EXPECT_EQ(dos::diskette_label(0), "A");
    EXPECT_EQ(dos::diskette_count(2), 0);
}

TEST(Drives, AChangedDisketteStartsAtItsRoot)
{
    test_pc pc;
    pc.drive('A');
    // SUB exists on both diskettes, so the return to the root cannot come from a directory that is
    // missing on the second one. It is the change itself that resets it.
    fs::create_directories(pc.root / "d1" / "SUB");
    fs::create_directories(pc.root / "d2" / "SUB");
    setenv("DOS_DRIVE_B", ((pc.root / "d1").string() + ":" + (pc.root / "d2").string()).c_str(), 1);
    pc.boot();
    ASSERT_EQ(dos::change_directory("B:SUB"), 0);
    EXPECT_EQ(dos::current_directory(1), "\\SUB");
    dos::next_diskette(1);
    EXPECT_EQ(dos::current_directory(1), "\\");
}

TEST(Drives, EachDriveKeepsItsOwnCurrentDirectory)
{
    test_pc pc;
    fs::create_directories(pc.path('A', "ADIR"));
    fs::create_directories(pc.path('C', "prd/sub"));
    pc.put('C', "prd/sub/F.TXT", "f");
    pc.boot();
    ASSERT_EQ(dos::change_directory("ADIR"), 0);
    // A drive in the path sets that drive's directory and leaves A: current.
    ASSERT_EQ(dos::change_directory("C:PRD"), 0);
    // Relative to the directory of C:, which is \PRD by now, although A: is current: the result is
    // \PRD\SUB. Taken from A: it would be looked for below \ADIR.
    ASSERT_EQ(dos::change_directory("c:sub"), 0);
    EXPECT_EQ(dos::current_drive(), 0);
    EXPECT_EQ(dos::current_directory(0), "\\ADIR");
    EXPECT_EQ(dos::current_directory(2), "\\PRD\\SUB");
    EXPECT_TRUE(dos::file_exists("C:F.TXT"));
    EXPECT_FALSE(dos::file_exists("F.TXT"));
    ASSERT_EQ(dos::change_directory("C:.."), 0);
    EXPECT_EQ(dos::current_directory(2), "\\PRD");
    ASSERT_EQ(dos::change_directory("\\"), 0);
    EXPECT_EQ(dos::current_directory(0), "\\");
    EXPECT_EQ(dos::current_directory(2), "\\PRD");
}

TEST(Drives, ChangeDirectoryFailsOnFilesAndMissingDirectories)
{
    test_pc pc;
    pc.put('A', "F.TXT", "f");
    pc.boot();
    EXPECT_EQ(dos::change_directory("NOSUCH"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::path_not_found);
    EXPECT_EQ(dos::change_directory("F.TXT"), -1);
    // The null device resolves without an error, so a check of the error alone would let it
    // through as a directory.
    EXPECT_EQ(dos::change_directory("NUL"), -1);
    EXPECT_EQ(dos::current_directory(0), "\\");
}

// -------------------------------------------------------------------
// Wildcards and listings
// -------------------------------------------------------------------

TEST(Wildcards, MatchAsDosMatches)
{
    // The pattern is matched in two parts, name and extension. '?' also fits a place past the end,
    // so X?.TXT matches X.TXT and XY.TXT but not XYZ.TXT, whose Z has no place in the pattern. '*'
    // fills the rest of its part, so A*B.TXT acts as A*.TXT. A pattern without an extension,
    // whether "*" or "*.", fits just names without one.
    struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "X.TXT", true},         {"*.*", "README", true},         {"*", "README", true},
        {"*", "X.TXT", false},  // DOS: no dot in the pattern, no extension
        {"*.TXT", "X.TXT", true},       {"*.txt", "X.TXT", true},        {"*.TXT", "X.DOC", false},
        {"X?.TXT", "X.TXT", true},      {"X?.TXT", "XY.TXT", true},      {"X?.TXT", "XYZ.TXT", false},
        {"A*B.TXT", "AZZZ.TXT", true},  // DOS ignores what follows '*'
        {"????????.???", "LONGNAME.EXT", true}, {"X.TXT", "X.TXT", true}, {"X.TXT", "X.TX", false},
        {"X.TXT", "XX.TXT", false},     {"*.D?F", "COMPANY.DBF", true},  {"*.D?F", "COMPANY.NDX", false},
        {"C*.*", "COMMAND.COM", true},  {"C*.*", "PRD.EXE", false},      {"*.", "README", true},
        {"*.", "X.TXT", false},         {"PRD.*", "PRD", true},          {"PRD.*", "PRD.EXE", true},
    };
    for (auto& t : cases)
        EXPECT_EQ(dos::wildcard_match(t.pattern, t.name), t.match) << t.pattern << " " << t.name;
}

class ListTest : public ::testing::Test {
protected:
    test_pc pc;
    void SetUp() override
    {
        // Put first although it is listed last, so the order of the listing cannot be the order in
        // which the files were made. Its five bytes let the test check the size too.
        pc.put('A', "zeta.dbf", "12345");
        pc.put('A', "ALPHA.DBF", "1");
        pc.put('A', "alpha.dbf", "22");
        pc.put('A', "COMMAND.COM", "cc");
        pc.put('A', "README", "");
        pc.put('A', "SUBDIR/INNER.DBF", "i");
        // This name, with its blank, and the ones with two dots, a leading dot and a non-ASCII
        // letter have no DOS form. They must stay out of the listings without causing an error;
        // the long name further down is cut to VERYLONG.DBF and stays in.
        pc.put('A', "has space.dbf", "x");
        pc.put('A', "two.dots.dbf", "x");
        pc.put('A', ".hidden", "x");
        pc.put('A', "caf\xc3\xa9.dbf", "x");
        pc.put('A', "verylongname.dbfile", "long");
        pc.boot();
    }
};

TEST_F(ListTest, FilesInHostOrderEachDosNameOnce)
{
    std::vector<dos::dir_entry> all = dos::list_directory("A:*.*");
    // ALPHA.DBF and alpha.dbf share one DOS name, so the listing shows one entry, taken from the
    // first in host order. Its size of 1 below belongs to the upper-case file; the other has 2
    // bytes.
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"ALPHA.DBF", "COMMAND.COM", "README", "VERYLONG.DBF", "ZETA.DBF"}));
    EXPECT_EQ(dos::last_error(), dos::dos_error::none);
    EXPECT_EQ(all[0].size, 1u);  // ALPHA.DBF before alpha.dbf in host order
    EXPECT_EQ(all[4].size, 5u);
    EXPECT_EQ(names_of(dos::list_directory("*.dbf")),
              (std::vector<std::string>{"ALPHA.DBF", "VERYLONG.DBF", "ZETA.DBF"}));
    EXPECT_EQ(names_of(dos::list_directory("A:\\COMMAND.COM")), (std::vector<std::string>{"COMMAND.COM"}));
}

TEST_F(ListTest, DirectoriesOnlyWhenAsked)
{
    EXPECT_EQ(names_of(dos::list_directory("A:\\*.*", true)),
              (std::vector<std::string>{"ALPHA.DBF", "COMMAND.COM", "README", "SUBDIR/", "VERYLONG.DBF", "ZETA.DBF"}));
    EXPECT_EQ(names_of(dos::list_directory("a:/subdir/*.DBF")), (std::vector<std::string>{"INNER.DBF"}));
    // A path that ends in a backslash has no pattern, and then the content of the directory is
    // listed as with *.*.
    EXPECT_EQ(names_of(dos::list_directory("A:SUBDIR\\")), (std::vector<std::string>{"INNER.DBF"}));
}

TEST_F(ListTest, EmptyWithTheReason)
{
    // An empty listing has several causes, and last_error() tells them apart: nothing matched, no
    // such directory, no such drive, or a name DOS refuses. A caller has to read it before its
    // next call to a DOS service.
    EXPECT_TRUE(dos::list_directory("*.XYZ").empty());
    EXPECT_EQ(dos::last_error(), dos::dos_error::file_not_found);
    EXPECT_TRUE(dos::list_directory("NOSUCH\\*.*").empty());
    EXPECT_EQ(dos::last_error(), dos::dos_error::path_not_found);
    EXPECT_TRUE(dos::list_directory("D:*.*").empty());
    EXPECT_EQ(dos::last_error(), dos::dos_error::invalid_drive);
    EXPECT_TRUE(dos::list_directory("A:BAD NAME.*").empty());
    EXPECT_EQ(dos::last_error(), dos::dos_error::invalid_name);
}

// -------------------------------------------------------------------
// Confinement
// -------------------------------------------------------------------

// A marker file outside every drive that no DOS name may reach.
class ConfinementTest : public ::testing::Test {
protected:
    test_pc pc;
    fs::path outside;
    void SetUp() override
    {
        outside = pc.root / "outside";
        fs::create_directories(outside);
        write_host_file(outside / "MARKER.TXT", "secret");
        pc.put('C', "PRD/X.TXT", "x");
        pc.drive('A');
        pc.boot();
        ASSERT_TRUE(dos::select_drive(2));
        ASSERT_EQ(dos::change_directory("PRD"), 0);
    }
    // Checks the marker's content and also counts the entries of the folder, as a file written
    // beside the marker would leave its content unchanged.
    void expect_marker_untouched()
    {
        EXPECT_EQ(read_host_file(outside / "MARKER.TXT"), "secret");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    }
    // Every service refuses the name and nothing is read, written or made.
    void expect_unreachable(const std::string& name)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(dos::file_exists(name));
        EXPECT_FALSE(dos::file_size(name).has_value());
        EXPECT_EQ(dos::open_file(name, "r"), nullptr);
        EXPECT_EQ(dos::open_file(name, "rb"), nullptr);
        EXPECT_EQ(dos::open_file(name, "w"), nullptr);
        EXPECT_EQ(dos::open_file(name, "a"), nullptr);
        EXPECT_EQ(dos::remove_file(name), -1);
        // The name is tried as the source of a rename and, in the next line, as its target. X.TXT
        // must survive both, which the last check of this function confirms by its content.
        EXPECT_EQ(dos::rename_file(name, "Y.TXT"), -1);
        EXPECT_EQ(dos::rename_file("X.TXT", name), -1);
        EXPECT_EQ(dos::make_directory(name), -1);
        EXPECT_EQ(dos::change_directory(name), -1);
        expect_marker_untouched();
        EXPECT_EQ(pc.get('C', "PRD/X.TXT"), "x");
    }
};

TEST_F(ConfinementTest, DotDotStopsAtTheRoot)
{
    expect_unreachable("..\\..\\..\\outside\\MARKER.TXT");
    expect_unreachable("C:..\\..\\..\\..\\..\\..\\..\\outside\\marker.txt");
    expect_unreachable("\\..\\OUTSIDE\\MARKER.TXT");
    // From C:\PRD the first ".." gives the root and the other two change nothing, so the rest of
    // the path is looked for below C:\.
    EXPECT_EQ(dos::resolve_path("..\\..\\..\\OUTSIDE\\MARKER.TXT").dos_path, "C:\\OUTSIDE\\MARKER.TXT");
}

TEST_F(ConfinementTest, HostAbsoluteNamesStayOnTheDrive)
{
    // Slashes separate parts as backslashes do, so a host path that begins with one is read as a
    // path from the root of the current drive. It leads to folders that C: does not have.
    std::string marker = (outside / "MARKER.TXT").string();
    expect_unreachable(marker);
    expect_unreachable("C:" + marker);
    // Host-absolute names of a folder outside the drive (never a system file:
    // were confinement broken, this test would write there).
    std::string outside_dir = outside.string();
    expect_unreachable("C:" + outside_dir + "/NEW.TXT");
    expect_unreachable(outside_dir + "/NEW.TXT");
    EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
    // Resolved and not opened, so nothing is touched. The answer is path_not_found because C:
    // holds no ETC.
    dos::resolved_path r = dos::resolve_path("C:/etc/passwd");
    EXPECT_EQ(r.error, dos::dos_error::path_not_found);
    EXPECT_FALSE(fs::exists(pc.path('C', "etc")));
}

TEST_F(ConfinementTest, LinksOutOfTheDriveAreNotFollowed)
{
    fs::create_directory_symlink(outside, pc.path('C', "PRD/LINKDIR"));
    fs::create_symlink(outside / "MARKER.TXT", pc.path('C', "PRD/OUT.TXT"));
    // Spelled in lower case, unlike the other links: a new file OUT2.TXT has a host name of its
    // own beside it. OUT.TXT above has the very spelling a new file would need, so there the open
    // for writing must fail.
    fs::create_symlink(outside / "MARKER.TXT", pc.path('C', "PRD/out2.txt"));
    // The target does not exist. An open for writing that followed this link would create
    // outside/NEW.TXT, which is looked for at the end of the test.
    fs::create_symlink(outside / "NEW.TXT", pc.path('C', "PRD/DANGLE.TXT"));
    for (const char* name : {"OUT.TXT", "LINKDIR\\MARKER.TXT", "DANGLE.TXT", "LINKDIR"})
        expect_unreachable(name);
    // A link spelled in lower case hides nothing: the name is free for a
    // new DOS file, made beside the link.
    EXPECT_FALSE(dos::file_exists("out2.txt"));
    EXPECT_EQ(dos::open_file("OUT2.TXT", "r"), nullptr);
    dos::dos_file* f = dos::open_file("out2.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(dos::write_text(f, "new\n"));
    EXPECT_EQ(dos::close_file(f), 0);
    // Written as "\n" and read back from the host as "\r\n": text mode puts DOS line ends into the
    // file.
    EXPECT_EQ(pc.get('C', "PRD/OUT2.TXT"), "new\r\n");
    expect_marker_untouched();
    EXPECT_TRUE(fs::is_symlink(pc.path('C', "PRD/out2.txt")));
    // Takes the new file away again, so that the listing below has X.TXT alone and proves that
    // none of the four links is shown.
    fs::remove(pc.path('C', "PRD/OUT2.TXT"));
    EXPECT_EQ(dos::resolve_path("OUT.TXT").exists, false);
    EXPECT_EQ(dos::resolve_path("LINKDIR\\MARKER.TXT").error, dos::dos_error::path_not_found);
    EXPECT_EQ(names_of(dos::list_directory("*.*", true)), (std::vector<std::string>{"X.TXT"}));
    EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
    // The calls to remove_file and rename_file on this name have failed, and the link itself must
    // still be there, not just its target.
    EXPECT_TRUE(fs::is_symlink(pc.path('C', "PRD/OUT.TXT")));
}

TEST_F(ConfinementTest, LinksInsideTheDriveAreFollowed)
{
    fs::create_directory_symlink(pc.path('C', "PRD"), pc.path('C', "ALIAS"));
    fs::create_symlink(pc.path('C', "PRD/X.TXT"), pc.path('C', "LINK.TXT"));
    EXPECT_TRUE(dos::file_exists("C:\\ALIAS\\X.TXT"));
    EXPECT_TRUE(dos::file_exists("C:\\LINK.TXT"));
    EXPECT_EQ(dos::change_directory("\\ALIAS"), 0);
    // The current directory keeps the name it was entered by: \ALIAS, not the \PRD that the link
    // leads to. X.TXT is then found through the link.
    EXPECT_EQ(dos::current_directory(2), "\\ALIAS");
    EXPECT_EQ(dos::file_size("X.TXT"), 1u);
}

// -------------------------------------------------------------------
// Directories and file names
// -------------------------------------------------------------------

TEST_F(PathsTest, MakeDirectoryInUpperCaseOnce)
{
    EXPECT_EQ(dos::make_directory("data"), 0);
    EXPECT_TRUE(fs::is_directory(pc.path('C', "prd/DATA")));
    EXPECT_EQ(dos::make_directory("DATA"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::already_exists);
    // A file of that name is in the way, and that is the same error as an existing directory.
    EXPECT_EQ(dos::make_directory("drvcfg.mem"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::already_exists);
    // Parents are not made along the way: NEWDIR is missing, so SUB cannot be made in it.
    EXPECT_EQ(dos::make_directory("A:\\NEWDIR\\SUB"), -1);
    EXPECT_EQ(dos::last_error(), dos::dos_error::path_not_found);
    EXPECT_EQ(dos::make_directory("\\longdirectory"), 0);
    EXPECT_TRUE(fs::is_directory(pc.path('C', "LONGDIRE")));
    // The full name is cut to eight characters again, as it was when the directory was made, so
    // both spellings arrive at LONGDIRE.
    EXPECT_EQ(dos::change_directory("\\LONGDIRECTORY"), 0);
    EXPECT_EQ(dos::current_directory(2), "\\LONGDIRE");
}

TEST_F(PathsTest, FileExistsAndSize)
{
    EXPECT_TRUE(dos::file_exists("DRVCFG.MEM"));
    EXPECT_TRUE(dos::file_exists("A:\\x.txt"));
    EXPECT_FALSE(dos::file_exists("SUB"));  // a directory
    EXPECT_FALSE(dos::file_exists("NOSUCH.TXT"));
    EXPECT_EQ(dos::last_error(), dos::dos_error::file_not_found);
    EXPECT_EQ(dos::file_size("\\CONFIG.SYS"), 10u);
    // The exact lower-case spelling picks "lower" with its 5 bytes; README.TXT would give 6.
    EXPECT_EQ(dos::file_size("\\case\\readme.txt"), 5u);
    EXPECT_FALSE(dos::file_size("SUB").has_value());
    EXPECT_FALSE(dos::file_size("NOSUCH").has_value());
}

TEST_F(PathsTest, ErrorsHaveDosWords)
{
    EXPECT_STREQ(dos::error_text(dos::dos_error::file_not_found), "File not found");
    EXPECT_STREQ(dos::error_text(dos::dos_error::path_not_found), "Path not found");
    EXPECT_STREQ(dos::error_text(dos::dos_error::access_denied), "Access denied");
    EXPECT_STREQ(dos::error_text(dos::dos_error::invalid_drive), "Invalid drive specification");
}

// -------------------------------------------------------------------
// Folders changed behind the program's back, and by the program
// -------------------------------------------------------------------

// Its time an hour back: a listing read now is kept, and only the folder's
// stamp can tell of a change.
void settle(const fs::path& folder)
{
    // An hour is far more than the coarsest step of a file system's clock, so a change made now
    // surely gives the folder another time. It has to be called after the last file is put in,
    // because adding a file sets the folder's time to now.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

bool listed(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

struct host_change {
    const char* what;
    // drive: B:'s folder; aside: a free place outside every drive
    std::function<void(const fs::path& drive, const fs::path& aside)> make;
    // Compared as a whole with the listing, so the names must stand in listing order.
    std::vector<std::string> after;  // B:\SUB then
};

// B:\SUB holds OLD.TXT, and the host changes it between two looks: in a
// folder just written, and in one whose listing was kept.
TEST(HostChanges, AreSeenAtTheNextLook)
{
    const host_change changes[] = {
        {"a file added", [](const fs::path& b, const fs::path&) { write_host_file(b / "SUB/NEW.TXT", "n"); },
         {"NEW.TXT", "OLD.TXT"}},
        {"a file renamed", [](const fs::path& b, const fs::path&) { fs::rename(b / "SUB/OLD.TXT", b / "SUB/new.txt"); },
         {"NEW.TXT"}},
        {"a file removed", [](const fs::path& b, const fs::path&) { fs::remove(b / "SUB/OLD.TXT"); }, {}},
        {"the folder replaced by one of the same time",
         [](const fs::path& b, const fs::path& aside) {
             // Read before the folder is moved and set again as the last step, after NEW.TXT has
             // changed the new folder's time. With equal times, a check of the time alone would
             // take the new folder for the old one.
             fs::file_time_type when = fs::last_write_time(b / "SUB");
             // Moved and not removed: while the old folder still exists, the new one cannot be
             // given its inode number, so the two remain distinguishable.
             fs::rename(b / "SUB", aside);
             fs::create_directory(b / "SUB");
             write_host_file(b / "SUB/NEW.TXT", "n");
             fs::last_write_time(b / "SUB", when);
         },
         {"NEW.TXT"}},
        {"the diskette folder replaced by one of the same times",
         [](const fs::path& b, const fs::path& aside) {
             fs::rename(b, aside);
             fs::create_directories(b / "SUB");
             write_host_file(b / "SUB/NEW.TXT", "n");
             fs::last_write_time(b / "SUB", fs::last_write_time(aside / "SUB"));
             // The times of both levels are copied back, each after the writes that would change
             // it. A check that looked just at the time of B: or of SUB would miss the change of
             // diskette.
             fs::last_write_time(b, fs::last_write_time(aside));
         },
         {"NEW.TXT"}},
    };
    for (const host_change& c : changes)
        for (bool kept : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (kept ? ", listing kept" : ", folder just written"));
            test_pc pc;
            pc.put('B', "SUB/OLD.TXT", "o");
            pc.drive('A');
            // Settled folders give the case in which the listing is kept; without this the folder
            // has just been written and its time is too fresh to rely on.
            if (kept) {
                settle(pc.path('B', "SUB"));
                settle(pc.drive('B'));
            }
            pc.boot();
            // These looks come before the change on purpose. They let the program store what it
            // saw, including that NEW.TXT is absent, so that an outdated answer would show up
            // below.
            ASSERT_EQ(names_of(dos::list_directory("B:\\SUB\\*.*")), std::vector<std::string>{"OLD.TXT"});
            ASSERT_TRUE(dos::file_exists("B:\\SUB\\OLD.TXT"));
            ASSERT_FALSE(dos::file_exists("B:\\SUB\\NEW.TXT"));

            c.make(pc.drive('B'), pc.root / "aside");
            // file_exists is asked before the folder is listed again, so it has to notice the
            // change by itself and cannot profit from a listing just renewed.
            EXPECT_EQ(dos::file_exists("B:\\SUB\\OLD.TXT"), listed(c.after, "OLD.TXT"));
            EXPECT_EQ(dos::file_exists("B:\\SUB\\NEW.TXT"), listed(c.after, "NEW.TXT"));
            EXPECT_EQ(names_of(dos::list_directory("B:\\SUB\\*.*")), c.after);
        }
}

// A command line checks each folder's listing once and then takes it as
// current, its own changes included; the host's change right after the
// command, even in the same clock tick as the command's last change, is
// seen at the next look.
TEST(HostChanges, RightAfterACommandLineAreSeen)
{
    struct command_case {
        const char* command;
        std::vector<std::string> after;  // B: once the host added NEW.TXT
    };
    const command_case cases[] = {
        {"COPY A:X.TXT B:", {"NEW.TXT", "OLD.TXT", "X.TXT"}},  // B: changed by the command
        {"COPY B:OLD.TXT NUL", {"NEW.TXT", "OLD.TXT"}},         // B: only looked at
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.command);
        test_pc pc;
        pc.put('A', "X.TXT", "x");
        pc.put('B', "OLD.TXT", "o");
        settle(pc.drive('B'));
        pc.boot();
        // Makes the program read and keep the listing of B: before the command, which then starts
        // from a kept one.
        ASSERT_TRUE(dos::file_exists("B:OLD.TXT"));
        ASSERT_EQ(dos::run_command(c.command), 0);
        // No pause is made after the command, so the new file may get the same time as the
        // command's own last change. Adding a delay here would hide the case this test is for.
        write_host_file(pc.path('B', "NEW.TXT"), "n");
        EXPECT_TRUE(dos::file_exists("B:NEW.TXT"));
        EXPECT_EQ(names_of(dos::list_directory("B:*.*")), c.after);
    }
}

// What the key wait does while the program waits: the user's hand.
std::function<void()> while_waiting;

// Stands in for the console's key wait. It makes the change first and hands over the key after it,
// so the folder is already replaced when the program goes on. while_waiting must be set before, as
// calling an empty std::function throws.
bool key_after_the_change(dos::pc_key& key)
{
    while_waiting();
    key = dos::char_key('x');
    return true;
}

TEST(HostChanges, AFolderReplacedWhileAPromptWaitsIsSeenAtOnce)
{
    test_pc pc;
    pc.put('B', "OLD.TXT", "o");
    pc.drive('A');
    settle(pc.drive('B'));
    pc.boot();
    ASSERT_TRUE(dos::file_exists("B:OLD.TXT"));
    // The function captures pc by reference and stays in the global after the test ends, so it
    // must not be called once pc is gone.
    while_waiting = [&] {
        fs::file_time_type when = fs::last_write_time(pc.drive('B'));
        // put() then makes the folder anew under the old name, and the old time is set on it, so
        // that just its identity differs from the folder seen before.
        fs::rename(pc.drive('B'), pc.root / "aside");
        pc.put('B', "NEW.TXT", "n");
        fs::last_write_time(pc.drive('B'), when);
    };
    dos::install_console_backend({key_after_the_change, nullptr, nullptr, nullptr, true});
    EXPECT_EQ(dos::bios_read_key(), dos::char_key('x'));
    EXPECT_FALSE(dos::file_exists("B:OLD.TXT"));
    EXPECT_TRUE(dos::file_exists("B:NEW.TXT"));
    // Removes the key function before pc is destroyed; a later read of a key would otherwise run
    // the change on an object that no longer exists.
    dos::install_console_backend({});
}

// Each change the program makes shows at once in the listing it keeps of a
// settled folder, however fast the changes follow each other.
TEST(OwnChanges, ShowInAKeptListingAtOnce)
{
    test_pc pc;
    pc.put('B', "OLD.TXT", "o");
    pc.drive('A');
    settle(pc.drive('B'));
    pc.boot();
    ASSERT_EQ(names_of(dos::list_directory("B:\\*.*", true)), std::vector<std::string>{"OLD.TXT"});
    struct step {
        const char* what;
        std::function<bool()> run;
        // What the root and B:\DIR list after the step. Before DIR is made its listing is empty,
        // since a missing directory lists nothing.
        std::vector<std::string> root_after, dir_after;
    };
    // The steps build on each other and cannot be reordered. NEW.TXT is made in the root and moved
    // into DIR, OLD.TXT becomes MOVED.TXT and is removed, and the copy then brings NEW.TXT back to
    // the root, where the last step replaces it.
    const step steps[] = {
        {"a file made", [] { return dos::close_file(dos::open_file("B:NEW.TXT", "wb")) == 0; },
         {"NEW.TXT", "OLD.TXT"}, {}},
        {"a directory made", [] { return dos::make_directory("B:\\DIR") == 0; },
         {"DIR/", "NEW.TXT", "OLD.TXT"}, {}},
        {"a file renamed", [] { return dos::rename_file("B:OLD.TXT", "B:MOVED.TXT") == 0; },
         {"DIR/", "MOVED.TXT", "NEW.TXT"}, {}},
        {"a file moved into the directory", [] { return dos::rename_file("B:NEW.TXT", "B:\\DIR\\NEW.TXT") == 0; },
         {"DIR/", "MOVED.TXT"}, {"NEW.TXT"}},
        {"a file removed", [] { return dos::remove_file("B:MOVED.TXT") == 0; }, {"DIR/"}, {"NEW.TXT"}},
        {"a file copied", [] { return dos::run_command("COPY B:\\DIR\\NEW.TXT B:\\") == 0; },
         {"DIR/", "NEW.TXT"}, {"NEW.TXT"}},
        {"a file replaced", [] { return dos::replace_file("B:NEW.TXT", "new").failed_at == dos::replace_step::done; },
         {"DIR/", "NEW.TXT"}, {"NEW.TXT"}},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        // An assertion, because the steps after a failed one would start from the wrong files and
        // add misleading failures.
        ASSERT_TRUE(s.run());
        EXPECT_EQ(names_of(dos::list_directory("B:\\*.*", true)), s.root_after);
        EXPECT_EQ(names_of(dos::list_directory("B:\\DIR\\*.*")), s.dir_after);
    }
    // Reads the folder from the host's side: the kept listing must agree with what is really
    // there, and replacing the file must leave no helper file behind, even one with a name the DOS
    // listing would leave out.
    EXPECT_EQ(host_names(pc.drive('B')), (std::set<std::string>{"DIR", "NEW.TXT"}));
}

}  // namespace
