// Tests of the built-in command interpreter: COPY, DEL, CLS, drive changes and redirection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fault_sweep.h"
#include "pc/dos_services.h"
#include "test_pc.h"

namespace fs = std::filesystem;

namespace {

// Bytes a text copy would spoil: CR LF, a lone CR, Ctrl-Z and NUL first,
// then enough to need several blocks.
std::string file_bytes(std::size_t size, int seed)
{
    // The literal is split before "d" because a hex escape takes every hex digit that follows, so
    // "\x1ad" would be read as one escape. The eight bytes are a, CR, LF, b, CR, c, Ctrl-Z and d.
    std::string bytes("a\r\nb\rc\x1a" "d", 8);
    bytes += '\0';
    // The nine bytes above are there whatever size asks for, so a caller that wants fewer has to
    // cut the result itself. From then on each byte follows from its own position and the seed:
    // position 9 with seed 3 gives 9 * 31 + 3 = 282, and 282 & 0xFF = 26. Blocks lost, swapped or
    // taken from a file with another seed therefore show up in a comparison.
    while (bytes.size() < size)
        bytes += static_cast<char>((bytes.size() * 31 + seed) & 0xFF);
    return bytes;
}

// The host files below a folder, as relative paths ("SUB/X.TXT").
std::set<std::string> files_under(const fs::path& folder)
{
    std::set<std::string> found;
    // The iterator goes down into subfolders but by default does not follow links to directories.
    // Folders themselves are not reported, so an empty SUB leaves no trace in the result.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            found.insert(fs::relative(e.path(), folder).generic_string());
    return found;
}

// Splits a report at each CR LF and drops the separators. Text after the last CR LF fails the test
// and is left out of the result. An empty text passes and gives no lines, so check the size before
// using back() or an index.
std::vector<std::string> report_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "report does not end with CR LF: " << text;
    return lines;
}

// Empties a folder but keeps the folder itself, so a drive that is mapped to it still has
// somewhere to point.
void clear_folder(const fs::path& folder)
{
    for (const auto& e : fs::directory_iterator(folder))
        fs::remove_all(e.path());
}

// A command line in letters, digits and single underscores, for test names.
std::string plain_words(std::string_view line)
{
    std::string out;
    for (char c : line) {
        bool plain = std::isalnum(static_cast<unsigned char>(c));
        // A run of other characters becomes one underscore, and none is put at the front because
        // out is still empty there. "COPY A:X.TXT B:" becomes "COPY_A_X_TXT_B_", and the loop
        // below takes the last underscore off.
        if (plain || (!out.empty() && out.back() != '_'))
            out += plain ? c : '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    // A line that is empty or has nothing but blanks and signs would leave no name at all, so it
    // gets a word of its own.
    return out.empty() ? "empty" : out;
}

// Suites whose parameter is the bare command line take this overload; the template below serves
// the case structs, which must have a member called line. For a const char* the plain function
// wins over the template.
std::string line_of(const char* line) { return line; }
template <class T>
std::string line_of(const T& c) { return c.line; }

// A test name from the case's command line: "3_COPY_A_X_TXT_B".
struct case_name {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        // The index keeps names unique, which GoogleTest demands within a suite. Different lines
        // can come out as the same words: "B:" and "  B:\r\n" both give "B", and so become "0_B"
        // and "2_B".
        return std::to_string(info.index) + "_" + plain_words(line_of(info.param));
    }
};

// A command line and the whole report it must give.
struct failure_case {
    // For a redirected line the report is what still reaches the screen.
    const char* line;
    const char* report;
};
// GoogleTest finds this by the argument's type and uses it to show the parameter. Without it the
// struct would be printed as raw bytes, which here are pointer values that can change from run to
// run. The other case structs have one for the same reason.
void PrintTo(const failure_case& c, std::ostream* os) { *os << plain_words(c.line); }

// Base of the suites here. GoogleTest builds a new object for each test, so pc and mark start
// afresh. Tests put files and drive settings in place first, then call pc.boot(), then run() a
// line and look at said() and the host files.
class Interpreter : public ::testing::Test {
protected:
    test_pc pc;
    // Length of the standard output record just before the last command started.
    std::size_t mark = 0;

    int run(const std::string& line)
    {
        // The record grows over the whole test, so the mark must be taken before the command runs.
        // said() then cuts off what earlier commands wrote.
        mark = dos::standard_output_record().size();
        return dos::run_command(line);
    }
    // What the last command said on standard output.
    std::string said() const { return dos::standard_output_record().substr(mark); }
};

// ===================================================================
// COPY: destination forms
// ===================================================================

struct destination_case {
    const char* line;
    char drive;
    // Written with forward slashes and in the spelling the host file must have, so "prd" on the
    // command line is expected as "PRD/X.TXT".
    const char* target;  // host path on that drive
};
void PrintTo(const destination_case& c, std::ostream* os) { *os << plain_words(c.line); }

class CopyDestination : public Interpreter, public ::testing::WithParamInterface<destination_case> {};

TEST_P(CopyDestination, CopiesTheBytesToTheNamedPlace)
{
    const destination_case& c = GetParam();
    // 5000 bytes that include Ctrl-Z and NUL near the front, so a copy that stopped at an
    // end-of-text mark would come out short.
    const std::string bytes = file_bytes(5000, 3);
    pc.put('A', "X.TXT", bytes);
    fs::create_directories(pc.path('B', "SUB"));
    fs::create_directories(pc.path('C', "PRD"));
    pc.boot(pc.drive('C'));
    // Gives B: a current folder other than its root while C: stays the current drive. That makes
    // "B:" and "B:\" different destinations, and a line without a destination goes to C:.
    ASSERT_EQ(dos::change_directory("B:\\SUB"), 0);

    EXPECT_EQ(run(c.line), 0);
    EXPECT_EQ(said(), "        1 file(s) copied\r\n");
    EXPECT_EQ(pc.get(c.drive, c.target), bytes);
    EXPECT_EQ(pc.get('A', "X.TXT"), bytes);
    const std::string target = std::string(1, c.drive) + "/" + c.target;
    // Lists the whole host tree, so a second copy in the wrong folder or a leftover temporary
    // fails the test, not just a missing target.
    EXPECT_EQ(files_under(pc.root), (std::set<std::string>{"A/X.TXT", target}));
}

// "B:" means the current folder of B:, which is SUB, while "B:\" means its root. A last name that
// is an existing folder takes the file under its old name, with or without a trailing backslash;
// any other last name becomes the name of the copy. Switches may stand before or after the names,
// and lower case still gives an upper-case host name.
INSTANTIATE_TEST_SUITE_P(Interpreter, CopyDestination, ::testing::Values(
    destination_case{"COPY A:X.TXT", 'C', "X.TXT"},
    destination_case{"COPY A:X.TXT B:", 'B', "SUB/X.TXT"},
    destination_case{"COPY A:X.TXT B:\\", 'B', "X.TXT"},
    destination_case{"COPY A:X.TXT C:\\PRD", 'C', "PRD/X.TXT"},
    destination_case{"COPY A:X.TXT \\PRD\\", 'C', "PRD/X.TXT"},
    destination_case{"COPY A:X.TXT prd", 'C', "PRD/X.TXT"},
    destination_case{"COPY A:X.TXT Y.TXT", 'C', "Y.TXT"},
    destination_case{"COPY A:X.TXT B:Y.TXT", 'B', "SUB/Y.TXT"},
    destination_case{"COPY A:X.TXT C:\\PRD\\Y.TXT", 'C', "PRD/Y.TXT"},
    destination_case{"copy a:x.txt b:", 'B', "SUB/X.TXT"},
    destination_case{"COPY /B A:X.TXT B: /V", 'B', "SUB/X.TXT"}),
    case_name());

// With no destination the copy goes to the current folder of the current drive, so after "b:" it
// must land in B:\SUB and not in the root or on A:.
TEST_F(Interpreter, ADriveMadeCurrentTakesACopyWithoutDestination)
{
    pc.put('A', "X.TXT", "data");
    fs::create_directories(pc.path('B', "SUB"));
    pc.boot();
    ASSERT_EQ(dos::change_directory("B:\\SUB"), 0);

    EXPECT_EQ(run("b:"), 0);
    EXPECT_EQ(run("COPY A:X.TXT"), 0);
    EXPECT_EQ(pc.get('B', "SUB/X.TXT"), "data");
}

TEST_F(Interpreter, CopyWorksWhateverComspecNames)
{
    pc.put('A', "X.TXT", "data");
    pc.drive('B');
    pc.boot();
    // No COMMAND.COM exists on B:. COPY has to work all the same, because it is run by the
    // interpreter itself and not by a program that COMSPEC would lead to.
    dos::set_environment("COMSPEC=B:\\COMMAND.COM");

    EXPECT_EQ(run("COPY A:X.TXT B:"), 0);
    EXPECT_EQ(pc.get('B', "X.TXT"), "data");
}

// ===================================================================
// COPY: wildcards
// ===================================================================

struct wildcard_case {
    const char* line;
    // Must be given in sorted order, because the test sorts the report lines before comparing
    // them.
    std::vector<std::string> listed;   // report lines naming the sources
    std::vector<std::string> created;  // new files on B:, from the same-numbered source
    // Entry i is the file whose bytes created[i] must hold; the two lists have to be equally long
    // and in step.
    std::vector<std::string> sources;
};
void PrintTo(const wildcard_case& c, std::ostream* os) { *os << plain_words(c.line); }

class CopyWildcard : public Interpreter, public ::testing::WithParamInterface<wildcard_case> {};

TEST_P(CopyWildcard, CopiesAndListsEveryMatchingFile)
{
    const wildcard_case& c = GetParam();
    // The first letter of the name is the seed. The four names begin with different letters, so
    // the contents alone tell which source a target came from.
    for (const char* name : {"COMPANY.DBF", "VENDOR.DBF", "README.TXT", "NOTES"})
        pc.put('A', name, file_bytes(2500, name[0]));
    // Lies one folder down and matches both *.* and *.DBF, so it would turn up on B: if a wildcard
    // went into subfolders.
    pc.put('A', "SUB/INNER.DBF", "inner");
    pc.drive('B');
    pc.boot();

    EXPECT_EQ(run(c.line), 0);
    std::vector<std::string> lines = report_lines(said());
    // One line for each source and one for the count. This has to be an ASSERT: the lines below
    // use back() and pop_back(), which need at least one element.
    ASSERT_EQ(lines.size(), c.listed.size() + 1) << said();
    EXPECT_EQ(lines.back(), "        " + std::to_string(c.listed.size()) + " file(s) copied");
    lines.pop_back();
    // The order in which files are found is not part of what is tested, so the names are sorted
    // once the count line has been checked and taken off.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.listed);
    EXPECT_EQ(files_under(pc.drive('B')), std::set<std::string>(c.created.begin(), c.created.end()));
    for (std::size_t i = 0; i < c.created.size(); ++i)
        EXPECT_EQ(pc.get('B', c.created[i]), file_bytes(2500, c.sources[i][0])) << c.created[i];
}

// Names are listed with the drive and folder as typed and then the file's own name: "A:\" gives
// "A:\NOTES", while "a:" is expected as "A:". A folder as source stands for the files in it, *.*
// also matches NOTES, which has no extension, and a target of *.BAK keeps the source's first part,
// so COMPANY.DBF becomes COMPANY.BAK.
INSTANTIATE_TEST_SUITE_P(Interpreter, CopyWildcard, ::testing::Values(
    wildcard_case{"COPY A:*.* B:",
                  {"A:COMPANY.DBF", "A:NOTES", "A:README.TXT", "A:VENDOR.DBF"},
                  {"COMPANY.DBF", "NOTES", "README.TXT", "VENDOR.DBF"},
                  {"COMPANY.DBF", "NOTES", "README.TXT", "VENDOR.DBF"}},
    wildcard_case{"copy a:*.dbf b:",
                  {"A:COMPANY.DBF", "A:VENDOR.DBF"},
                  {"COMPANY.DBF", "VENDOR.DBF"},
                  {"COMPANY.DBF", "VENDOR.DBF"}},
    wildcard_case{"COPY A:?ENDOR.* B:", {"A:VENDOR.DBF"}, {"VENDOR.DBF"}, {"VENDOR.DBF"}},
    wildcard_case{"COPY A:C??PANY.DBF B:", {"A:COMPANY.DBF"}, {"COMPANY.DBF"}, {"COMPANY.DBF"}},
    wildcard_case{"COPY A:\\ B:",
                  {"A:\\COMPANY.DBF", "A:\\NOTES", "A:\\README.TXT", "A:\\VENDOR.DBF"},
                  {"COMPANY.DBF", "NOTES", "README.TXT", "VENDOR.DBF"},
                  {"COMPANY.DBF", "NOTES", "README.TXT", "VENDOR.DBF"}},
    wildcard_case{"COPY A:*.DBF B:*.BAK",
                  {"A:COMPANY.DBF", "A:VENDOR.DBF"},
                  {"COMPANY.BAK", "VENDOR.BAK"},
                  {"COMPANY.DBF", "VENDOR.DBF"}}),
    case_name());

// Two sources match but the target is a single name without wildcards. The command must stop
// before it writes anything; otherwise ALL.TXT would end up holding just the last file.
TEST_F(Interpreter, SeveralFilesOntoOneFileNameAreRefused)
{
    pc.put('A', "ONE.TXT", "1");
    pc.put('A', "TWO.TXT", "2");
    pc.drive('B');
    pc.boot();

    EXPECT_EQ(run("COPY A:*.TXT B:ALL.TXT"), 1);
    EXPECT_EQ(said(), "Cannot copy several files onto one file - B:ALL.TXT\r\n        0 file(s) copied\r\n");
    EXPECT_TRUE(files_under(pc.drive('B')).empty());
}

// ===================================================================
// COPY: block by block
// ===================================================================

// One host read and one write a block, and one read more that finds the end,
// also when the last block is full or there is none (besides opening both,
// closing both and giving the copy the target's name). The bound catches a
// COPY that goes through a smaller buffer than its block: an operation per
// few bytes of a large file.
TEST_F(Interpreter, CopyMovesTheFileInBlocksOfItsSize)
{
    const std::size_t block = dos::command_copy_block_size;
    // Sizes on both sides of a block boundary, where a loop that stops one block early or late
    // would show, together with the empty file and a file of several full blocks.
    const std::size_t sizes[] = {0, 1, block - 1, block, block + 1, 3 * block};
    // file_bytes gives at least nine bytes, so the files of 0 and 1 bytes are cut to length here.
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        pc.put('A', "F" + std::to_string(i) + ".DAT", file_bytes(sizes[i], static_cast<int>(i)).substr(0, sizes[i]));
    pc.drive('B');
    pc.boot();
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string name = "F" + std::to_string(i) + ".DAT";
        int before = dos::file_operations();
        EXPECT_EQ(run("COPY A:" + name + " B:"), 0);
        // Rounds up: 0 bytes need 0 blocks, block bytes need 1 and block + 1 bytes need 2.
        int blocks = static_cast<int>((sizes[i] + block - 1) / block);
        // In order: two opens, the reads, the read that finds the end, the writes, two closes and
        // the renaming. Three full blocks may take 2 + 3 + 1 + 3 + 2 + 1 = 12 operations, an empty
        // file 6.
        EXPECT_LE(dos::file_operations() - before, 2 + blocks + 1 + blocks + 2 + 1);
        // Compared inside EXPECT_TRUE so that a failure does not print the contents of both files.
        EXPECT_TRUE(pc.get('B', name) == pc.get('A', name));
        EXPECT_EQ(fs::file_size(pc.path('B', name)), sizes[i]);
    }
}

// A file far larger than the copy ever holds: a sparse one, so that the
// source takes no room (the target is written out in full). The copy runs in
// a child process whose peak memory then tells what it held.
TEST_F(Interpreter, CopyOfAFileLargerThanItHoldsStreamsIt)
{
    constexpr std::uintmax_t size = std::uintmax_t{1} << 30;
    // One mark at the very start, one in the middle at an uneven offset, and one 8 bytes before
    // the end, so that the 8-byte reads further down still fit into the file.
    constexpr std::uintmax_t marks[] = {0, size / 2 + 12345, size - 8};
    pc.drive('B');
    if (fs::space(pc.root).available < 3 * size)
        GTEST_SKIP() << "needs 3 GiB free in " << pc.root;
    int fd = ::open(pc.path('A', "HUGE.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing, which is what leaves the holes; the marks are then written
    // into them.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (std::uintmax_t at : marks)
        ASSERT_EQ(pwrite(fd, "MARK", 4, static_cast<off_t>(at)), 4);
    ::close(fd);
    pc.boot();

    // Forked after boot, so the child starts with the same drives and files. Running the copy
    // there also keeps other tests' memory use after this point out of the measurement.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit leaves without running exit handlers or destructors, so the child neither reports test
    // results of its own nor tidies up folders that the parent still needs. The command's error
    // level becomes the exit status.
    if (child == 0)
        _exit(dos::run_command("COPY A:HUGE.DAT B:"));
    int status = 0;
    rusage usage {};
    // wait4 gives the resource use of this one child, whereas getrusage would combine the children
    // waited for so far.
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An eighth of 1 GiB is 128 MiB. A copy that read the file whole would need about eight times
    // that.
    EXPECT_LT(static_cast<std::uintmax_t>(usage.ru_maxrss) * 1024, size / 8);  // ru_maxrss counts KiB

    ASSERT_EQ(fs::file_size(pc.path('B', "HUGE.DAT")), size);
    fd = ::open(pc.path('B', "HUGE.DAT").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (std::uintmax_t at : marks) {
        char got[8] = {};
        EXPECT_EQ(pread(fd, got, 8, static_cast<off_t>(at)), 8);
        // Four marked bytes and then four zeros from the hole. The length is given because a plain
        // C string would end at the first zero.
        EXPECT_EQ(std::string(got, 8), std::string("MARK\0\0\0\0", 8)) << at;
    }
    ::close(fd);
}

// ===================================================================
// COPY: names in any case
// ===================================================================

TEST_F(Interpreter, LowerCaseCopyOfConfigSysMakesConfigOld)
{
    // The host spelling matches neither the lower-case command line nor DOS upper case, so the
    // source can be found only by comparing names without regard to case.
    pc.put('A', "Config.Sys", "FILES=10\r\n");
    pc.boot();

    EXPECT_EQ(run("copy config.sys config.old"), 0);
    EXPECT_EQ(said(), "        1 file(s) copied\r\n");
    EXPECT_EQ(pc.get('A', "CONFIG.OLD"), "FILES=10\r\n");
    EXPECT_EQ(pc.get('A', "Config.Sys"), "FILES=10\r\n");

    // The second round copies onto a CONFIG.OLD that now exists. It must be replaced, and no
    // second file in another spelling may appear beside it.
    pc.put('A', "Config.Sys", "FILES=20\r\n");
    EXPECT_EQ(run("copy config.sys config.old"), 0);
    EXPECT_EQ(pc.get('A', "CONFIG.OLD"), "FILES=20\r\n");
    EXPECT_EQ(files_under(pc.drive('A')), (std::set<std::string>{"CONFIG.OLD", "Config.Sys"}));
}

// A new file gets an upper-case host name, but one that is already there keeps the spelling it
// has. Otherwise the folder could end up with both "Company.Dbf" and "COMPANY.DBF".
TEST_F(Interpreter, AReplacedTargetKeepsItsHostName)
{
    pc.put('A', "company.dbf", "new");
    pc.put('B', "Company.Dbf", "old contents");
    pc.boot();

    EXPECT_EQ(run("COPY A:COMPANY.DBF B:"), 0);
    EXPECT_EQ(files_under(pc.drive('B')), std::set<std::string>{"Company.Dbf"});
    EXPECT_EQ(pc.get('B', "Company.Dbf"), "new");
}

// Host names alike but for case: the interpreter takes the one spelled as
// typed, as every file service does, as source, as target and to delete.
struct twin_case {
    const char* line;
    const char* ab_txt;  // what ab.txt holds afterwards ("" when gone)
    const char* AB_TXT;  // and AB.TXT
    const char* out;     // and B:OUT.TXT
};
void PrintTo(const twin_case& c, std::ostream* os) { *os << plain_words(c.line); }

class CaseTwins : public Interpreter, public ::testing::WithParamInterface<twin_case> {};

TEST_P(CaseTwins, TheNameSpelledAsTypedIsTheOneUsed)
{
    // These two are separate files only on a host file system that tells upper from lower case,
    // which this test needs.
    pc.put('A', "ab.txt", "lower");
    pc.put('A', "AB.TXT", "UPPER");
    pc.put('A', "NEW.TXT", "new");
    pc.drive('B');
    pc.boot();

    EXPECT_EQ(run(GetParam().line), 0);
    EXPECT_EQ(pc.get('A', "ab.txt"), GetParam().ab_txt);
    EXPECT_EQ(pc.get('A', "AB.TXT"), GetParam().AB_TXT);
    EXPECT_EQ(pc.get('B', "OUT.TXT"), GetParam().out);
    // A host name that starts with a dot would be a temporary left behind by the copy or by the
    // redirection.
    for (const std::string& name : host_names(pc.drive('A')))
        EXPECT_NE(name[0], '.') << name;
}

// Each line names one of the twins, and the other must keep its contents. In the redirected cases
// the twin receives the report itself: with > it replaces "lower", with >> it follows it directly,
// since "lower" has no line end.
INSTANTIATE_TEST_SUITE_P(Interpreter, CaseTwins, ::testing::Values(
    twin_case{"DEL ab.txt", "", "UPPER", ""},
    twin_case{"DEL AB.TXT", "lower", "", ""},
    twin_case{"COPY ab.txt B:OUT.TXT", "lower", "UPPER", "lower"},
    twin_case{"COPY AB.TXT B:OUT.TXT", "lower", "UPPER", "UPPER"},
    twin_case{"COPY NEW.TXT ab.txt", "new", "UPPER", ""},
    twin_case{"COPY NEW.TXT AB.TXT", "lower", "new", ""},
    twin_case{"COPY NEW.TXT B:OUT.TXT >ab.txt", "        1 file(s) copied\r\n", "UPPER", "new"},
    twin_case{"COPY NEW.TXT B:OUT.TXT >AB.TXT", "lower", "        1 file(s) copied\r\n", "new"},
    twin_case{"COPY NEW.TXT B:OUT.TXT >>ab.txt", "lower        1 file(s) copied\r\n", "UPPER", "new"}),
    case_name());

// ===================================================================
// COPY: failures
// ===================================================================

class CopyOntoItself : public Interpreter, public ::testing::WithParamInterface<failure_case> {};

TEST_P(CopyOntoItself, IsRefusedAndLeavesTheSourceAlone)
{
    const std::string bytes = file_bytes(3000, 9);
    pc.put('A', "X.TXT", bytes);
    // D: the same folder by a link, E: by the same name
    fs::create_directory_symlink(pc.drive('A'), pc.root / "D");
    // The drive letters are set before boot. D: and E: both lead to the folder of A:, so comparing
    // the names as typed cannot show that source and target are the same file; the check has to
    // look at the host file.
    setenv("DOS_DRIVE_D", (pc.root / "D").c_str(), 1);
    setenv("DOS_DRIVE_E", pc.drive('A').c_str(), 1);
    pc.boot();

    EXPECT_EQ(run(GetParam().line), 1);
    EXPECT_EQ(said(), GetParam().report);
    // If the target were opened for writing before the check, the source would already be empty by
    // now.
    EXPECT_EQ(pc.get('A', "X.TXT"), bytes);
    EXPECT_EQ(files_under(pc.drive('A')), std::set<std::string>{"X.TXT"});
}

// The forms reach the same file by default destination, by drive, by full name, through the link
// and through the second letter. With a wildcard the source is listed first and refused
// afterwards.
INSTANTIATE_TEST_SUITE_P(Interpreter, CopyOntoItself, ::testing::Values(
    failure_case{"COPY X.TXT", "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
    failure_case{"copy x.txt A:", "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY A:X.TXT a:\\x.txt",
                 "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY A:X.TXT D:", "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY E:X.TXT A:", "File cannot be copied onto itself\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY A:*.* A:\\",
                 "A:X.TXT\r\nFile cannot be copied onto itself\r\n        0 file(s) copied\r\n"}),
    case_name());

class CopyNothing : public Interpreter, public ::testing::WithParamInterface<failure_case> {};

// The source X.TXT exists, so the cases that name it fail because of their destination and the
// others because of their source. Each gives error level 1 and a count of 0.
TEST_P(CopyNothing, IsReportedAndCopiesNothing)
{
    pc.put('A', "X.TXT", "x");
    pc.drive('B');
    pc.boot();

    EXPECT_EQ(run(GetParam().line), 1);
    EXPECT_EQ(said(), GetParam().report);
    EXPECT_TRUE(files_under(pc.drive('B')).empty());
}

// A missing file is reported with the name as typed, a missing folder or drive without it. NUL is
// a device and does not count as a file to copy. E: and K: have no folder set for them here.
INSTANTIATE_TEST_SUITE_P(Interpreter, CopyNothing, ::testing::Values(
    failure_case{"COPY A:NOFILE.TXT B:", "File not found - A:NOFILE.TXT\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY *.XYZ B:", "File not found - *.XYZ\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY NUL B:", "File not found - NUL\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY A:\\NODIR\\X.TXT B:", "Path not found\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY K:X.TXT B:", "Invalid drive specification\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY A:X.TXT E:", "Invalid drive specification\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY A:X.TXT B:\\NODIR\\", "Path not found\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY A:X.TXT B:\\NODIR\\Y.TXT", "Path not found\r\n        0 file(s) copied\r\n"},
    failure_case{"COPY A:X.TXT B:\\NODIR\\*.BAK", "Path not found\r\n        0 file(s) copied\r\n"}),
    case_name());

TEST_F(Interpreter, AReadOnlyTargetIsRefusedAndTheNextFileCopied)
{
    pc.put('A', "ONE.TXT", "new one");
    pc.put('A', "TWO.TXT", "new two");
    pc.put('B', "ONE.TXT", "old one");
    make_read_only(pc.path('B', "ONE.TXT"));
    pc.boot();

    EXPECT_EQ(run("COPY A:ONE.TXT B:"), 1);
    EXPECT_EQ(said(), "Access denied\r\n        0 file(s) copied\r\n");
    EXPECT_EQ(pc.get('B', "ONE.TXT"), "old one");

    EXPECT_EQ(run("COPY A:*.TXT B:"), 1);
    std::vector<std::string> lines = report_lines(said());
    // Which of the two files comes first is not fixed, so the message is counted and not looked
    // for at a certain line. One refused file is enough for error level 1, although the other was
    // copied.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Access denied"), 1) << said();
    EXPECT_EQ(lines.back(), "        1 file(s) copied");
    EXPECT_EQ(pc.get('B', "ONE.TXT"), "old one");
    EXPECT_EQ(pc.get('B', "TWO.TXT"), "new two");
}

TEST_F(Interpreter, AWriteProtectedDestinationIsRefused)
{
    pc.put('A', "X.TXT", "x");
    pc.put('B', "OLD.TXT", "old");
    // Taking write permission from the drive's folder is how a write-protected disk is set up. The
    // second command shows that replacing is refused too, although OLD.TXT was not itself made
    // read-only, and that the message is the one for the disk and not "Access denied".
    make_read_only(pc.drive('B'));
    pc.boot();

    EXPECT_EQ(run("COPY A:X.TXT B:"), 1);
    EXPECT_EQ(said(), "Write protect error writing drive B\r\n        0 file(s) copied\r\n");
    EXPECT_EQ(run("COPY A:X.TXT B:OLD.TXT"), 1);
    EXPECT_EQ(said(), "Write protect error writing drive B\r\n        0 file(s) copied\r\n");
    EXPECT_EQ(files_under(pc.drive('B')), std::set<std::string>{"OLD.TXT"});
    EXPECT_EQ(pc.get('B', "OLD.TXT"), "old");
}

// A command line finds a drive's folder and its write protection once; the
// next one looks again: a diskette repointed and a tab moved in between are
// both seen.
TEST_F(Interpreter, TheNextCommandSeesADisketteChangedAfterTheLast)
{
    pc.put('A', "X.TXT", "x");
    fs::create_directories(pc.root / "disk1");
    fs::create_directories(pc.root / "disk2");
    fs::create_directory_symlink(pc.root / "disk1", pc.root / "slot");
    // B: is mapped to the link and not to disk1, so pointing the link elsewhere changes the disk
    // while the setting stays the same.
    setenv("DOS_DRIVE_B", (pc.root / "slot").c_str(), 1);
    pc.boot();

    EXPECT_EQ(run("COPY A:X.TXT B:ONE.TXT"), 0);
    fs::remove(pc.root / "slot");
    fs::create_directory_symlink(pc.root / "disk2", pc.root / "slot");
    // If the folder found for the first command were still in use, TWO.TXT would land on disk1.
    EXPECT_EQ(run("COPY A:X.TXT B:TWO.TXT"), 0);
    EXPECT_EQ(host_names(pc.root / "disk1"), std::set<std::string>{"ONE.TXT"});
    EXPECT_EQ(host_names(pc.root / "disk2"), std::set<std::string>{"TWO.TXT"});

    make_read_only(pc.root / "disk2");
    EXPECT_EQ(run("COPY A:X.TXT B:THREE.TXT"), 1);
    EXPECT_EQ(said(), "Write protect error writing drive B\r\n        0 file(s) copied\r\n");
    // Protection is lifted without another boot, so the next command has to notice this change as
    // well as the one before it.
    fs::permissions(pc.root / "disk2", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(run("COPY A:X.TXT B:THREE.TXT"), 0);
    EXPECT_EQ(host_names(pc.root / "disk2"), (std::set<std::string>{"THREE.TXT", "TWO.TXT"}));
}

// Fails the 1st, 2nd, 3rd ... file operation of one COPY until a run gets
// through: each target is whole or missing, each missing one is reported
// with its own line, and the count and error level tell the truth.
TEST_F(Interpreter, AFailedReadOrWriteLeavesNoPartialTargetAndGoesOn)
{
    const std::string one = file_bytes(5000, 1), two = file_bytes(4100, 2);
    pc.put('A', "ONE.DAT", one);
    pc.put('A', "TWO.DAT", two);
    pc.drive('B');
    pc.boot();

    bool first_failed_second_copied = false;
    fault_sweep sweep;
    sweep.limit = 200;
    sweep_tally tally = sweep_faults(sweep, [&](int n) {
        // Emptied before each run, so a target found afterwards was made by this run and not by an
        // earlier one.
        clear_folder(pc.drive('B'));
        // A value that neither expected outcome has, so a command that never set the level cannot
        // pass for a success.
        int level = -1;
        if (!fails_at(n, [&] { level = run("COPY A:*.* B:"); }))
            return false;  // the fault fell after the command

        std::vector<std::string> lines = report_lines(said());
        // Even with a failure both sources are listed and the count line follows. The early return
        // keeps the indexing below within the vector.
        EXPECT_GE(lines.size(), 3u) << said();
        if (lines.size() < 3)
            return true;
        std::string first = lines[0].substr(2);  // "A:ONE.DAT": the file copied first
        int present = 0;
        for (const auto& [name, bytes] : {std::pair{"ONE.DAT", one}, std::pair{"TWO.DAT", two}}) {
            if (!pc.has('B', name))
                continue;
            EXPECT_EQ(pc.get('B', name), bytes) << "partial target " << name;
            ++present;
        }
        // Each missing target adds one error line: both copied gives 3 lines, one missing gives 4,
        // both missing gives 5.
        EXPECT_EQ(lines.size(), 3u + (2 - present)) << said();
        EXPECT_EQ(lines.back(), "        " + std::to_string(present) + " file(s) copied");
        EXPECT_EQ(level, present == 2 ? 0 : 1);
        // The order of the two files comes from the report, because the folder decides it and not
        // the test.
        std::string later = first == "ONE.DAT" ? "TWO.DAT" : "ONE.DAT";
        if (!pc.has('B', first) && pc.has('B', later))
            first_failed_second_copied = true;
        return true;
    });
    // These three checks show that the sweep tested something: one run got past the last fault,
    // more than 8 runs were hit by one, and at least once the second file was copied after the
    // first had failed.
    EXPECT_TRUE(tally.got_through);
    EXPECT_GT(tally.faulted, 8);
    EXPECT_TRUE(first_failed_second_copied);
}

// ===================================================================
// Redirection
// ===================================================================

class RedirectToFile : public Interpreter, public ::testing::WithParamInterface<const char*> {};

TEST_P(RedirectToFile, PutsTheReportIntoTheFile)
{
    pc.put('A', "X.TXT", "x");
    // Longer than the new report, so writing over it without cutting it off would leave some of
    // the old text at the end.
    pc.put('C', "OUT.TXT", "a longer report that was there before\r\n");
    pc.drive('B');
    pc.boot(pc.drive('C'));

    EXPECT_EQ(run(GetParam()), 0);
    EXPECT_EQ(said(), "");
    EXPECT_EQ(pc.get('C', "OUT.TXT"), "        1 file(s) copied\r\n");
    EXPECT_EQ(pc.get('B', "X.TXT"), "x");
}

// The redirection may stand anywhere after the command word, with or without blanks, and is taken
// out before the parameters are counted. "out.txt" must reach the existing OUT.TXT.
INSTANTIATE_TEST_SUITE_P(Interpreter, RedirectToFile, ::testing::Values(
    "COPY A:X.TXT B: >OUT.TXT",
    "COPY A:X.TXT B:>out.txt",
    "COPY A:X.TXT B: > C:\\OUT.TXT",
    "COPY >OUT.TXT A:X.TXT B:"),
    case_name());

TEST_F(Interpreter, RedirectToNulDiscardsTheReport)
{
    pc.put('A', "X.TXT", "x");
    pc.drive('B');
    pc.boot(pc.drive('C'));

    EXPECT_EQ(run("COPY A:X.TXT B: >NUL"), 0);
    EXPECT_EQ(run("COPY A:NOFILE.TXT B: >nul"), 1);
    // Looks at the whole record and not at said(), so that both commands are covered. The second
    // shows that error messages are discarded as well while the error level stays 1.
    EXPECT_EQ(dos::standard_output_record(), "");
    EXPECT_EQ(pc.get('B', "X.TXT"), "x");
    // NUL must be taken as the device; a file of that name on C:, the current drive, would show up
    // here.
    EXPECT_TRUE(files_under(pc.drive('C')).empty());
}

TEST_F(Interpreter, DoubleRedirectAppendsTheReport)
{
    pc.put('A', "X.TXT", "x");
    pc.put('C', "LOG.TXT", "first\r\n");
    pc.drive('B');
    pc.boot(pc.drive('C'));

    EXPECT_EQ(run("COPY A:X.TXT B: >>LOG.TXT"), 0);
    EXPECT_EQ(run("COPY A:NOFILE.TXT B: >> LOG.TXT"), 1);
    EXPECT_EQ(run("COPY A:X.TXT B: >>NEW.TXT"), 0);
    EXPECT_EQ(said(), "");
    // The second report follows the first, error line included, and the text that was there stays
    // in front. NEW.TXT shows that >> creates a file that does not exist yet.
    EXPECT_EQ(pc.get('C', "LOG.TXT"),
              "first\r\n"
              "        1 file(s) copied\r\n"
              "File not found - A:NOFILE.TXT\r\n"
              "        0 file(s) copied\r\n");
    EXPECT_EQ(pc.get('C', "NEW.TXT"), "        1 file(s) copied\r\n");
}

// NULL with two Ls is not the device NUL, so the report must land in a file on the current drive
// A:, which DEL can then find and remove.
TEST_F(Interpreter, ReportFileNullIsAnOrdinaryFileThatDelRemoves)
{
    pc.put('A', "COMMAND.COM", file_bytes(3000, 5));
    pc.drive('B');
    pc.boot();

    EXPECT_EQ(run("COPY COMMAND.COM B: >NULL"), 0);
    EXPECT_EQ(said(), "");
    EXPECT_EQ(pc.get('A', "NULL"), "        1 file(s) copied\r\n");
    EXPECT_EQ(pc.get('B', "COMMAND.COM"), file_bytes(3000, 5));

    EXPECT_EQ(run("DEL NULL"), 0);
    EXPECT_EQ(said(), "");
    EXPECT_EQ(files_under(pc.drive('A')), std::set<std::string>{"COMMAND.COM"});
}

// A report file that cannot be made does not keep the command from running:
// why comes on the screen, then the report itself.
class RedirectUnopenable : public Interpreter, public ::testing::WithParamInterface<failure_case> {};

TEST_P(RedirectUnopenable, RunsTheCommandWithItsReportOnTheScreen)
{
    pc.put('A', "X.TXT", "x");
    pc.put('A', "LOCKED.TXT", "locked");
    make_read_only(pc.path('A', "LOCKED.TXT"));
    pc.put('C', "KEEP.TXT", "kept");
    make_read_only(pc.drive('C'));
    pc.drive('B');
    pc.boot();

    // The level is that of the COPY, which succeeds; the failed redirection adds a message but
    // does not change it.
    EXPECT_EQ(run(GetParam().line), 0);
    EXPECT_EQ(said(), GetParam().report);
    EXPECT_EQ(pc.get('B', "X.TXT"), "x");
    EXPECT_EQ(pc.get('A', "LOCKED.TXT"), "locked");
    // No report file, not even an empty one or a temporary, may be left where the redirection
    // failed.
    EXPECT_EQ(files_under(pc.drive('A')), (std::set<std::string>{"LOCKED.TXT", "X.TXT"}));
    EXPECT_EQ(files_under(pc.drive('C')), std::set<std::string>{"KEEP.TXT"});
}

// The causes are a read-only file, with > and with >>, a missing folder, a write-protected drive
// and a drive without a folder.
INSTANTIATE_TEST_SUITE_P(Interpreter, RedirectUnopenable, ::testing::Values(
    failure_case{"COPY X.TXT B: >LOCKED.TXT", "Access denied\r\n        1 file(s) copied\r\n"},
    failure_case{"COPY X.TXT B: >>locked.txt", "Access denied\r\n        1 file(s) copied\r\n"},
    failure_case{"COPY X.TXT B: >\\NODIR\\OUT.TXT", "Path not found\r\n        1 file(s) copied\r\n"},
    failure_case{"COPY X.TXT B: >C:NULL", "Write protect error writing drive C\r\n        1 file(s) copied\r\n"},
    failure_case{"COPY X.TXT B: >Q:NULL", "Invalid drive specification\r\n        1 file(s) copied\r\n"}),
    case_name());

// The line is rejected while it is being taken apart, before COPY starts, so there is no count
// line and no target on B:.
TEST_F(Interpreter, ARedirectionWithoutANameIsASyntaxErrorAndRunsNothing)
{
    pc.put('A', "X.TXT", "x");
    pc.drive('B');
    pc.boot();

    EXPECT_EQ(run("COPY X.TXT B: >"), 1);
    EXPECT_EQ(said(), "Syntax error\r\n");
    EXPECT_FALSE(pc.has('B', "X.TXT"));
}

// The report file appears whole when the command is done, not line by line:
// while it runs, the old file is still there as it was.
TEST_F(Interpreter, TheReportFileTakesItsNameWhenTheCommandIsDone)
{
    pc.put('A', "X.TXT", "x");
    pc.put('A', "OUT.TXT", "old report\r\n");
    pc.drive('B');
    pc.boot();
    // The lambda below captures nothing, so it reaches the fixture and hands back what it saw
    // through these statics.
    static test_pc* seen_pc = nullptr;
    static std::string old_while_running;
    static std::set<std::string> names_while_running;
    seen_pc = &pc;
    // The third host operation from now makes the copy's temporary on B:.
    dos::at_file_operation(3, [] {
        old_while_running = seen_pc->get('A', "OUT.TXT");
        names_while_running = host_names(seen_pc->drive('A'));
    });
    EXPECT_EQ(run("COPY X.TXT B: >OUT.TXT"), 0);
    // Disarms the hook, so that it cannot run during a later test, when seen_pc would point to a
    // fixture that no longer exists.
    dos::at_file_operation(0, nullptr);
    EXPECT_EQ(old_while_running, "old report\r\n");
    // Also shows that the hook ran at all: had it not, the set would be empty. The temporary is
    // counted but not named.
    ASSERT_EQ(names_while_running.size(), 3u);  // X.TXT, OUT.TXT and the hidden temporary
    EXPECT_EQ(names_while_running.count("OUT.TXT"), 1u);
    EXPECT_EQ(pc.get('A', "OUT.TXT"), "        1 file(s) copied\r\n");
    EXPECT_EQ(host_names(pc.drive('A')), (std::set<std::string>{"OUT.TXT", "X.TXT"}));
}

// ===================================================================
// DEL
// ===================================================================

TEST_F(Interpreter, DelRemovesANameOrAPattern)
{
    // Each file holds its own name as contents. "two.bak" is in lower case to show that a pattern
    // matches without regard to case.
    for (const char* name : {"X.TXT", "ONE.BAK", "two.bak", "KEEP.TXT"})
        pc.put('A', name, name);
    pc.put('A', "SUB/IN.BAK", "in");
    pc.boot();

    EXPECT_EQ(run("DEL A:X.TXT"), 0);
    EXPECT_EQ(run("del *.bak"), 0);
    EXPECT_EQ(said(), "");
    // SUB/IN.BAK is still there, so *.bak stays within the current folder. It goes only when a
    // pattern names SUB itself, further down.
    EXPECT_EQ(files_under(pc.drive('A')), (std::set<std::string>{"KEEP.TXT", "SUB/IN.BAK"}));

    EXPECT_EQ(run("ERASE keep.txt"), 0);
    EXPECT_EQ(run("DEL SUB\\*.*"), 0);
    EXPECT_TRUE(files_under(pc.drive('A')).empty());
}

// "DEL NULL" where NULL is a directory must not empty it without asking.
TEST_F(Interpreter, DelOfADirectoryNameDeletesNothing)
{
    // Creates NULL as a folder, so the same "DEL NULL" that removes a report file elsewhere now
    // names a directory.
    pc.put('A', "NULL/PRECIOUS.DOC", "keep");
    pc.boot();
    EXPECT_EQ(run("DEL NULL"), 1);
    EXPECT_NE(said().find("Access denied"), std::string::npos);
    EXPECT_EQ(pc.get('A', "NULL/PRECIOUS.DOC"), "keep");
    EXPECT_EQ(run("DEL NULL\\*.*"), 0);  // asked for by pattern, it is done
    EXPECT_FALSE(pc.has('A', "NULL/PRECIOUS.DOC"));
}

class DelNothing : public Interpreter, public ::testing::WithParamInterface<failure_case> {};

TEST_P(DelNothing, IsReported)
{
    pc.put('A', "X.TXT", "x");
    pc.boot();

    EXPECT_EQ(run(GetParam().line), 1);
    EXPECT_EQ(said(), GetParam().report);
    EXPECT_EQ(pc.get('A', "X.TXT"), "x");
}

INSTANTIATE_TEST_SUITE_P(Interpreter, DelNothing, ::testing::Values(
    failure_case{"DEL NOFILE.TXT", "File not found\r\n"},
    failure_case{"DEL *.XYZ", "File not found\r\n"},
    failure_case{"DEL NULL", "File not found\r\n"},
    failure_case{"DEL K:X.TXT", "Invalid drive specification\r\n"},
    failure_case{"DEL", "Required parameter missing\r\n"},
    failure_case{"DEL X.TXT Y.TXT", "Too many parameters - Y.TXT\r\n"}),
    case_name());

TEST_F(Interpreter, DelRefusesReadOnlyFilesAndGoesOn)
{
    pc.put('A', "LOCKED.TXT", "locked");
    pc.put('A', "FREE.TXT", "free");
    make_read_only(pc.path('A', "LOCKED.TXT"));
    pc.boot();

    EXPECT_EQ(run("DEL LOCKED.TXT"), 1);
    EXPECT_EQ(said(), "Access denied\r\n");
    // The pattern also matches FREE.TXT, which must be gone afterwards. The refused file gives one
    // message and error level 1 but does not end the command.
    EXPECT_EQ(run("DEL *.TXT"), 1);
    EXPECT_EQ(said(), "Access denied\r\n");
    EXPECT_EQ(files_under(pc.drive('A')), std::set<std::string>{"LOCKED.TXT"});
}

TEST_F(Interpreter, DelOnAWriteProtectedDiskIsRefused)
{
    pc.put('A', "X.TXT", "x");
    pc.put('B', "X.TXT", "x");
    make_read_only(pc.drive('B'));
    pc.boot();

    // The message names the drive from the command line, B:, and not the current drive A:.
    EXPECT_EQ(run("DEL B:X.TXT"), 1);
    EXPECT_EQ(said(), "Write protect error writing drive B\r\n");
    EXPECT_TRUE(pc.has('B', "X.TXT"));
}

// ===================================================================
// Drive designators, CLS and the rest
// ===================================================================

struct drive_case {
    const char* line;
    int level;
    // Counted from 0 for A:, so B: is 1. After a refusal it must still be 0, the drive booted
    // from.
    int current;  // drive number afterwards
    const char* report;
};
void PrintTo(const drive_case& c, std::ostream* os) { *os << plain_words(c.line); }

class DriveDesignator : public Interpreter, public ::testing::WithParamInterface<drive_case> {};

TEST_P(DriveDesignator, MakesTheDriveCurrentOrSaysWhyNot)
{
    const drive_case& c = GetParam();
    pc.drive('A');
    pc.drive('B');
    // D: has a setting whose folder does not exist, which counts as a drive without a disk: "Not
    // ready". E: and K: have no setting and are invalid.
    setenv("DOS_DRIVE_D", (pc.root / "gone").c_str(), 1);
    pc.boot();

    EXPECT_EQ(run(c.line), c.level);
    EXPECT_EQ(dos::current_drive(), c.current);
    EXPECT_EQ(said(), c.report);
}

// Case, leading blanks and a trailing CR LF do not matter. Choosing the drive that is already
// current succeeds without a word.
INSTANTIATE_TEST_SUITE_P(Interpreter, DriveDesignator, ::testing::Values(
    drive_case{"B:", 0, 1, ""},
    drive_case{"b:", 0, 1, ""},
    drive_case{"  B:\r\n", 0, 1, ""},
    drive_case{"A:", 0, 0, ""},
    drive_case{"D:", 1, 0, "Not ready reading drive D\r\n"},
    drive_case{"E:", 1, 0, "Invalid drive specification\r\n"},
    drive_case{"k:", 1, 0, "Invalid drive specification\r\n"}),
    case_name());

TEST_F(Interpreter, ClsClearsTheScreen)
{
    pc.boot();
    dos::console_write("some text\nmore");
    // Sets a background other than black, so the test can tell a screen cleared in the current
    // colours from one reset to the default.
    dos::set_text_background(1);

    EXPECT_EQ(run("cls"), 0);
    // Row and column count from 1, so this is the top left corner.
    EXPECT_EQ(dos::screen.cursor_column, 1);
    EXPECT_EQ(dos::screen.cursor_row, 1);
    for (const auto& row : dos::screen.cells)
        for (const dos::cell& c : row) {
            ASSERT_EQ(c.ch, ' ');
            // Background 1 in the high four bits and foreground 7 in the low four: 1 * 16 + 7 =
            // 0x17. ASSERT ends the test at the first wrong cell instead of reporting each one on
            // the screen.
            ASSERT_EQ(c.attr, 0x17);  // the normal 7 with background 1
        }
}

class OtherLines : public Interpreter, public ::testing::WithParamInterface<failure_case> {};

TEST_P(OtherLines, GetTheirDosAnswer)
{
    pc.put('A', "X.TXT", "x");
    pc.boot();

    int level = run(GetParam().line);
    EXPECT_EQ(said(), GetParam().report);
    // In these cases a line that says nothing has succeeded and one that gives a message has
    // failed, so the level follows from the report.
    EXPECT_EQ(level, said().empty() ? 0 : 1);
    // Nothing may have been created or removed. For "FORMAT A: >OUT.TXT" this means that no report
    // file is made, and the message comes on the screen in spite of the redirection.
    EXPECT_EQ(files_under(pc.root), std::set<std::string>{"A/X.TXT"});
}

// Blank lines do nothing. Unknown words and a program path get the same answer, even
// "A:\COMMAND.COM", which does not exist here. The COPY lines are refused for their parameters
// before any file is touched, so Y.TXT is not made.
INSTANTIATE_TEST_SUITE_P(Interpreter, OtherLines, ::testing::Values(
    failure_case{"", ""},
    failure_case{"   ", ""},
    failure_case{"FORMAT A:", "Bad command or file name\r\n"},
    failure_case{"prd", "Bad command or file name\r\n"},
    failure_case{"A:\\COMMAND.COM", "Bad command or file name\r\n"},
    failure_case{"FORMAT A: >OUT.TXT", "Bad command or file name\r\n"},
    failure_case{"COPY", "Required parameter missing\r\n"},
    failure_case{"COPY X.TXT Y.TXT Z.TXT", "Too many parameters - Z.TXT\r\n"},
    failure_case{"COPY X.TXT Y.TXT /Q", "Invalid switch - /Q\r\n"}),
    case_name());

}  // namespace
