// Tests of the CONFIG.SYS check: what each boot choice gets, how a file is
// created or rewritten, and that a failure never leaves it damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config_checks.h"
#include "fault_sweep.h"
#include "installer/config_reader.h"
#include "installer/config_rewrite.h"
#include "installer/config_sys.h"
#include "installer/outcome.h"
#include "pc/dos_services.h"
#include "test_pc.h"

using namespace installer;

namespace fs = std::filesystem;

namespace {

// What a missing or empty file becomes: the two least values, FILES first. Tests compare it byte
// for byte, so the order and the CR LF ends count too.
const std::string created_config = "FILES=20\r\nBUFFERS=15\r\n";

// Lines as DOS writes them, each ended by CR LF.
std::string dos_lines(const std::vector<std::string>& lines)
{
    // An empty list gives an empty text. The last line gets its CR LF as well, so cases about a
    // missing last line end spell their text out instead of calling this.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The boot drive C: with its root current, holding CONFIG.SYS when given.
void start_pc(test_pc& pc, const std::string* config, const std::string& host_name = "CONFIG.SYS")
{
    // A null config puts no CONFIG.SYS on the drive, but files the test has put there before stay;
    // the FDCONFIG.SYS tests rely on that. Files go in before the boot, so the PC starts with them
    // in place.
    if (config != nullptr)
        pc.put('C', host_name, *config);
    pc.drive('A');  // a drive of its own, so that C: is the one started on
    pc.boot(pc.drive('C'));
}

void start_pc(test_pc& pc, const std::string& config, const std::string& host_name = "CONFIG.SYS")
{
    // A literal nullptr goes to the pointer overload, since a null pointer conversion beats
    // building a string; a text comes here and is passed on by its address, which lives until the
    // call returns.
    start_pc(pc, &config, host_name);
}

std::vector<std::string> host_names(test_pc& pc)
{
    // A directory is walked in no set order, so the names are sorted before tests compare them
    // with lists written in order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(pc.drive('C')))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "A#1 20/15": block, FreeDOS menu number, files and buffers ("-": none).
std::string describe(const boot_choice& c)
{
    // A negative number stands for a setting the choice has no value for. FILES= without digits is
    // a value of 0 and is shown as "0", not as "-".
    auto value = [](int v) { return v < 0 ? std::string("-") : std::to_string(v); };
    // Block "A" without a digit and with 10 and 10 gives "A 10/10"; no block, digit 1, 40 and 30
    // gives "#1 40/30"; with neither block nor digit just "20/15" is left, without a leading
    // blank.
    std::string name = c.block + (c.digit >= 0 ? "#" + std::to_string(c.digit) : "");
    return (name.empty() ? "" : name + " ") + value(c.files) + "/" + value(c.buffers);
}

std::vector<std::string> describe(const std::vector<boot_choice>& choices)
{
    // Keeps the order of the choices, so the cases below pin down the order in which
    // read_boot_choices returns them, not just their values.
    std::vector<std::string> text;
    for (const boot_choice& c : choices)
        text.push_back(describe(c));
    return text;
}

// ---------------------------------------------------------------------
// update_config_sys as one run of the installer calls it
// ---------------------------------------------------------------------

// What went to standard output since a mark taken from its record.
std::string output_since(std::size_t mark)
{
    // The mark may not lie beyond the end of the record, or substr throws. The tests take it after
    // start_pc or boot, right before the run they watch.
    return dos::standard_output_record().substr(mark);
}

std::size_t output_mark()
{
    return dos::standard_output_record().size();
}

// An update where nothing is to fail: 1 when a file was created or
// rewritten, 0 when they were left alone.
int update()
{
    // update_config_sys reports through this reference whether it wrote anything; its return value
    // says only whether the run has to end.
    bool changed = false;
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(update_config_sys(changed).kind, ending::none);
    return changed ? 1 : 0;
}

// What one call of run_update saw. The fields are independent: a run that did not end may still
// have left the files alone, and a run that ended has its message in output.
struct update_run {
    bool ended = false;    // the run ends: a file could not be read, backed up or written
    int status = 0;        // the exit status it ends with
    bool changed = false;  // a file was created or rewritten
    std::string output;    // what went to standard output, the closing message included

    // Ending alone is not enough for a failure; the exit status has to be 1 as well, so tests that
    // ask this check both at once.
    bool failed() const { return ended && status == 1; }
};

// Runs update_config_sys with the n-th host file operation failing when
// fail_at is given. An outcome that ends the run leaves its closing text as
// the menu leaves it before the end: not complete, below the screen as it
// stands.
update_run run_update(int fail_at = 0)
{
    // Taken first, so that whatever the update prints before it fails is in the output along with
    // the closing text. Tests that care only for the message use last_line or ends_with.
    std::size_t mark = output_mark();
    // The count starts at this call: 1 is the next host file operation. With 0 none is made to
    // fail.
    dos::fail_file_operation(fail_at);
    update_run run;
    outcome o = update_config_sys(run.changed);
    // Disarmed before anything else touches the disk. When fail_at is larger than the number of
    // operations the run made, the failure is still pending and would otherwise strike the test's
    // own next steps.
    dos::fail_file_operation(0);
    run.ended = o.ended();
    run.status = o.status;
    if (run.ended) {
        // Checked here for every run that ends, so the single tests need not repeat it.
        EXPECT_EQ(o.kind, ending::not_complete);
        EXPECT_FALSE(o.closing.clear);
        // Prints the closing text to standard output, which is how it gets into the record read
        // below.
        show_closing(o);
    }
    run.output = output_since(mark);
    return run;
}

bool is_one_line(const std::string& text)
{
    // True for "text\n": the first line feed is also the last character. "a\nb\n" fails because
    // its first line feed is at 1 and not at 3, and a text without a line feed at the end fails
    // too.
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

std::string last_line(const std::string& output)
{
    // The search starts one before the final line feed. In "ab\ncd\n", of 6 characters, it starts
    // at 4, finds the line feed at 2 and returns "cd\n" from 3 on. When there is no earlier line
    // feed, npos + 1 wraps to 0 and the whole text is returned.
    return output.substr(output.rfind('\n', output.size() - 2) + 1);
}

// ---------------------------------------------------------------------
// The cases: a file, what every boot choice gets from it, and the file
// after the update (empty: left untouched)
// ---------------------------------------------------------------------

struct config_case {
    // Also the last part of the GoogleTest name, so it must be unique in the table and made of
    // letters and digits.
    std::string name;
    std::string before;
    // In the order in which the choices are found. A file without a menu has one choice, which has
    // no name.
    std::vector<std::string> choices;  // as describe() puts them
    std::string after;
};

// Lets GoogleTest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const config_case& c)
{
    return out << c.name;
}

// 4 characters and 75 make 79; the next line has 18 and 62, so 80, and the one after it 4 and 196,
// so 200. Together they cover both sides of an 80 column line and one far beyond it.
const std::string long79 = "REM " + std::string(75, 'a');
const std::string long80 = "DEVICE=C:\\DRIVERS\\" + std::string(62, 'b');
const std::string long200 = "REM " + std::string(196, 'c');
// One NUL, 78 x and then FILES=5, which so starts after 79 characters. It must not count: neither
// the NUL nor the length ends the line. The NUL is put in by count because a string made from a
// plain literal would stop at it.
const std::string nul_line = std::string(1, '\0') + std::string(78, 'x') + "FILES=5";

// The least values are 20 files and 15 buffers. A low line is replaced only when a choice that
// ends up short reads it: with FILES=10, FILES=20 the first stays, with FILES=10, FILES=15 both
// become FILES=20. A setting is added when a short choice reads no line for it at all, before the
// first block or, without blocks, after the last line read. A replaced line keeps its indent,
// prefix, HIGH form and second number, loses its other tail, and ends with CR LF.
const std::vector<config_case> config_cases = {
    {"EnoughFilesFirst", dos_lines({"DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=20", "BUFFERS=15", "SHELL=C:\\COMMAND.COM"}),
     {"20/15"}, ""},
    {"EnoughBuffersFirstLowerCase", dos_lines({"buffers=15", "rem nothing", "files=20"}), {"20/15"}, ""},
    {"FilesEnoughBuffersLow", dos_lines({"FILES=30", "BUFFERS=10"}), {"30/10"}, dos_lines({"FILES=30", "BUFFERS=15"})},
    {"EveryLowLineReplaced", dos_lines({"FILES=8", "DEVICE=A.SYS", "FILES=8"}), {"8/-"},
     dos_lines({"FILES=20", "DEVICE=A.SYS", "FILES=20", "BUFFERS=15"})},
    // The last value read is the one in force.
    {"LaterLowLineOverrides", dos_lines({"FILES=10", "BUFFERS=20", "DEVICE=X.SYS", "FILES=15"}), {"15/20"},
     dos_lines({"FILES=20", "BUFFERS=20", "DEVICE=X.SYS", "FILES=20"})},
    {"EarlierLowLineOverridden", dos_lines({"FILES=10", "FILES=20", "BUFFERS=5"}), {"20/5"},
     dos_lines({"FILES=10", "FILES=20", "BUFFERS=15"})},
    {"EarlierLowLineOverriddenAndEnough", dos_lines({"FILES=10", "FILES=20", "BUFFERS=15"}), {"20/15"}, ""},
    {"BlankBeforeEquals", dos_lines({"FILES =20", "BUFFERS=15"}), {"20/15"}, ""},
    {"BlankAfterValue", dos_lines({"FILES=20 ", "BUFFERS=15"}), {"20/15"}, ""},
    // Blanks and tabs are separators around the word and the '=', for
    // MS-DOS and FreeDOS alike; both take one for the '=' too.
    {"TabBeforeEquals", dos_lines({"FILES\t=40", "BUFFERS=15"}), {"40/15"}, ""},
    {"TabsAroundWordAndEqualsAfterAnEnoughLine", dos_lines({"FILES=30", "\tFILES\t=\t9", "BUFFERS=15"}), {"9/15"},
     dos_lines({"FILES=30", "\tFILES=20", "BUFFERS=15"})},
    {"TabsAroundBuffers", dos_lines({"FILES=20", " \tBUFFERS \t= \t5"}), {"20/5"},
     dos_lines({"FILES=20", " \tBUFFERS=15"})},
    {"BlankOrTabForTheEquals", dos_lines({"FILES\t40", "buffers 15"}), {"40/15"}, ""},
    {"BlankForTheEqualsLowReplaced", dos_lines({"FILES 9", "BUFFERS=15"}), {"9/15"},
     dos_lines({"FILES=20", "BUFFERS=15"})},
    {"WordRunningOnIsNoSetting", dos_lines({"FILES9", "FILESX=40", "FILES", "BUFFERS=15"}), {"-/15"},
     dos_lines({"FILES9", "FILESX=40", "FILES", "BUFFERS=15", "FILES=20"})},
    {"ThreeDigits", dos_lines({"FILES=255", "BUFFERS=15"}), {"255/15"}, ""},
    {"OneDigitReplaced", dos_lines({"FILES=5", "BUFFERS=15"}), {"5/15"}, dos_lines({"FILES=20", "BUFFERS=15"})},
    {"NothingSet", dos_lines({"DEVICE=HIMEM.SYS"}), {"-/-"}, dos_lines({"DEVICE=HIMEM.SYS", "FILES=20", "BUFFERS=15"})},
    {"EmptyFile", "", {"-/-"}, created_config},
    // Values as DOS reads them.
    {"LowValueWithTrailingBlank", dos_lines({"FILES=5 ", "BUFFERS=15"}), {"5/15"}, dos_lines({"FILES=20", "BUFFERS=15"})},
    {"ValueThenLetter", dos_lines({"FILES=2X", "BUFFERS=15"}), {"2/15"}, dos_lines({"FILES=20", "BUFFERS=15"})},
    {"BlanksAroundEquals", dos_lines({"files = 40", "BUFFERS=15"}), {"40/15"}, ""},
    {"TabAfterEquals", dos_lines({"FILES=\t40", "BUFFERS=15"}), {"40/15"}, ""},
    {"BuffersWithSecondaryCache", dos_lines({"FILES=20", "BUFFERS=20,0"}), {"20/20"}, ""},
    {"BuffersWithSwitch", dos_lines({"FILES=20", "BUFFERS=40 /X"}), {"20/40"}, ""},
    // The read-ahead buffers stay as they were.
    {"LowBuffersKeepSecondValue", dos_lines({"FILES=20", "BUFFERS=4,0"}), {"20/4"}, dos_lines({"FILES=20", "BUFFERS=15,0"})},
    {"LowBuffersKeepSecondValueSpaced", dos_lines({"FILES=20", "buffers = 9 , 8 /X"}), {"20/9"},
     dos_lines({"FILES=20", "BUFFERS=15,8"})},
    {"NoDigits", dos_lines({"FILES=", "BUFFERS=15"}), {"0/15"}, dos_lines({"FILES=20", "BUFFERS=15"})},
    // DOS refuses values above 255 files or 99 buffers and keeps what it had.
    {"HugeValue", dos_lines({"FILES=99999999999", "BUFFERS=15"}), {"-/15"}, dos_lines({"FILES=20", "BUFFERS=15"})},
    {"LargestValuesDosTakes", dos_lines({"FILES=255", "BUFFERS=99"}), {"255/99"}, ""},
    {"ValuesDosRefuses", dos_lines({"FILES=256", "BUFFERS=100"}), {"-/-"}, dos_lines({"FILES=20", "BUFFERS=15"})},
    {"RefusedValueLeavesEarlierOne", dos_lines({"FILES=30", "FILES=300", "BUFFERS=20"}), {"30/20"}, ""},
    {"IndentKeptWhenReplaced", dos_lines({"\tFILES=40", "\t\tBUFFERS=5"}), {"40/5"},
     dos_lines({"\tFILES=40", "\t\tBUFFERS=15"})},
    // Lines that DOS reads as settings too.
    {"FilesHigh", dos_lines({"FILESHIGH=40", "BUFFERSHIGH=20"}), {"40/20"}, ""},
    {"FilesHighReplacedInKind", dos_lines({"FILESHIGH=10", "BUFFERS=15"}), {"10/15"},
     dos_lines({"FILESHIGH=20", "BUFFERS=15"})},
    {"RemNeverCounts", dos_lines({"REM FILES=30", "BUFFERS=15"}), {"-/15"},
     dos_lines({"REM FILES=30", "BUFFERS=15", "FILES=20"})},
    {"SemicolonNeverCounts", dos_lines({"; FILES=30", "FILES=8", "BUFFERS=15"}), {"8/15"},
     dos_lines({"; FILES=30", "FILES=20", "BUFFERS=15"})},
    // FreeDOS prefixes: "!" never asks, "?" asks, "n?" only for menu choice n.
    {"FreeDosPrefixes", dos_lines({"!FILES=40", "?BUFFERS=20"}), {"40/20"}, ""},
    {"FreeDosPrefixKeptWhenReplaced", dos_lines({"!FILES=10", "FILES=8", "!BUFFERS=4,0"}), {"8/4"},
     dos_lines({"!FILES=20", "FILES=20", "!BUFFERS=15,0"})},
    {"FreeDosMenuNumbers",
     dos_lines({"MENUCOLOR=7,0", "MENUDEFAULT=1,5", "MENU 1 - Fast", "MENU 2 - Safe", "!FILES=40", "1?BUFFERS=30",
                "2? BUFFERS=5", "12?DEVICE=C:\\JEMM.EXE"}),
     {"#1 40/30", "#2 40/5"},
     dos_lines({"MENUCOLOR=7,0", "MENUDEFAULT=1,5", "MENU 1 - Fast", "MENU 2 - Safe", "!FILES=40", "1?BUFFERS=30",
                "2? BUFFERS=15", "12?DEVICE=C:\\JEMM.EXE"})},
    // Without MENUCOLOR, FreeDOS offers choice 0 too, which reads no "n?" line.
    {"FreeDosChoiceZero", dos_lines({"!BUFFERS=20", "1?FILES=40", "23?FILES=30"}), {"#0 -/20", "#1 40/20", "#2 30/20", "#3 30/20"},
     dos_lines({"!BUFFERS=20", "1?FILES=40", "23?FILES=30", "FILES=20"})},
    {"FreeDosDefaultOutsideTheMenu", dos_lines({"MENUCOLOR=7", "MENUDEFAULT=3", "1?FILES=40", "BUFFERS=20"}),
     {"#1 40/20", "#3 -/20"}, dos_lines({"MENUCOLOR=7", "MENUDEFAULT=3", "1?FILES=40", "BUFFERS=20", "FILES=20"})},
    // MS-DOS configuration blocks: each menu item is a choice of its own.
    {"AddedBeforeFirstBlock",
     dos_lines({"DEVICE=HIMEM.SYS", "[menu]", "menuitem=WIN", "[COMMON]", "DOS=HIGH", "[WIN]", "DEVICE=EMM386.EXE"}),
     {"WIN -/-"},
     dos_lines({"DEVICE=HIMEM.SYS", "FILES=20", "BUFFERS=15", "[menu]", "menuitem=WIN", "[COMMON]", "DOS=HIGH", "[WIN]",
                "DEVICE=EMM386.EXE"})},
    {"BlockFileReplacedInPlace", dos_lines({"[MENU]", "MENUITEM=DOS", "[DOS]", "FILES=10"}), {"DOS 10/-"},
     dos_lines({"BUFFERS=15", "[MENU]", "MENUITEM=DOS", "[DOS]", "FILES=20"})},
    {"MenuDefaultChoiceShort",
     dos_lines({"[MENU]", "MENUITEM=A", "MENUITEM=B", "MENUDEFAULT=A,10", "[A]", "FILES=10", "BUFFERS=10", "[B]",
                "FILES=40", "BUFFERS=30"}),
     {"A 10/10", "B 40/30"},
     dos_lines({"[MENU]", "MENUITEM=A", "MENUITEM=B", "MENUDEFAULT=A,10", "[A]", "FILES=20", "BUFFERS=15", "[B]",
                "FILES=40", "BUFFERS=30"})},
    {"MenuDefaultNotAnItem", dos_lines({"[MENU]", "MENUITEM=A", "MENUDEFAULT=B", "[A]", "FILES=40", "BUFFERS=30", "[B]", "FILES=9"}),
     {"A 40/30", "B 9/-"},
     dos_lines({"BUFFERS=15", "[MENU]", "MENUITEM=A", "MENUDEFAULT=B", "[A]", "FILES=40", "BUFFERS=30", "[B]", "FILES=20"})},
    {"FilesOnlyInAnIncludedBlock",
     dos_lines({"[MENU]", "MENUITEM=A", "MENUITEM=B", "[COMMON]", "BUFFERS=20", "[BIG]", "FILES=30", "[A]",
                "INCLUDE=BIG", "[B]", "DEVICE=B.SYS"}),
     {"A 30/20", "B -/20"},
     dos_lines({"FILES=20", "[MENU]", "MENUITEM=A", "MENUITEM=B", "[COMMON]", "BUFFERS=20", "[BIG]", "FILES=30", "[A]",
                "INCLUDE=BIG", "[B]", "DEVICE=B.SYS"})},
    {"IncludeBeforeOwnLine",
     dos_lines({"[MENU]", "MENUITEM=A", "[BASE]", "FILES=8", "BUFFERS=20", "[A]", "INCLUDE=BASE", "FILES=30"}),
     {"A 30/20"}, ""},
    {"IncludeAfterOwnLineOverrides",
     dos_lines({"[MENU]", "MENUITEM=A", "[BASE]", "FILES=8", "BUFFERS=20", "[A]", "FILES=30", "INCLUDE=BASE"}),
     {"A 8/20"},
     dos_lines({"[MENU]", "MENUITEM=A", "[BASE]", "FILES=20", "BUFFERS=20", "[A]", "FILES=30", "INCLUDE=BASE"})},
    {"IncludeLoopReadOnce", dos_lines({"[MENU]", "MENUITEM=A", "[A]", "INCLUDE=B", "FILES=30", "[B]", "INCLUDE=A", "BUFFERS=20"}),
     {"A 30/20"}, ""},
    {"CommonBeforeAndAfter",
     dos_lines({"[MENU]", "MENUITEM=A", "[COMMON]", "FILES=10", "[A]", "FILES=30", "BUFFERS=20", "[COMMON]", "FILES=12"}),
     {"A 12/20"},
     dos_lines({"[MENU]", "MENUITEM=A", "[COMMON]", "FILES=20", "[A]", "FILES=30", "BUFFERS=20", "[COMMON]", "FILES=20"})},
    {"CommonAfterBlocks",
     dos_lines({"[MENU]", "MENUITEM=A", "MENUITEM=B", "[A]", "BUFFERS=30", "[B]", "BUFFERS=10", "[common]", "FILES=25"}),
     {"A 25/30", "B 25/10"},
     dos_lines({"[MENU]", "MENUITEM=A", "MENUITEM=B", "[A]", "BUFFERS=30", "[B]", "BUFFERS=15", "[common]", "FILES=25"})},
    {"Submenu",
     dos_lines({"[MENU]", "MENUITEM=A", "SUBMENU=MORE,More choices", "[MORE]", "MENUITEM=B", "MENUITEM=C", "[A]",
                "FILES=20", "BUFFERS=15", "[B]", "FILES=20", "BUFFERS=15", "[C]", "FILES=20"}),
     {"A 20/15", "B 20/15", "C 20/-"},
     dos_lines({"BUFFERS=15", "[MENU]", "MENUITEM=A", "SUBMENU=MORE,More choices", "[MORE]", "MENUITEM=B",
                "MENUITEM=C", "[A]", "FILES=20", "BUFFERS=15", "[B]", "FILES=20", "BUFFERS=15", "[C]", "FILES=20"})},
    {"UnreachableBlockLeftAlone",
     dos_lines({"[MENU]", "MENUITEM=A", "[A]", "FILES=20", "BUFFERS=15", "[OLD]", "FILES=5"}), {"A 20/15"}, ""},
    {"UnreachableLowLineKeptWhenRewriting",
     dos_lines({"[MENU]", "MENUITEM=A", "[A]", "FILES=20", "BUFFERS=5", "[OLD]", "BUFFERS=5"}), {"A 20/5"},
     dos_lines({"[MENU]", "MENUITEM=A", "[A]", "FILES=20", "BUFFERS=15", "[OLD]", "BUFFERS=5"})},
    {"BlocksWithoutMenuNotRead", dos_lines({"DEVICE=X.SYS", "[COMMON]", "FILES=30", "BUFFERS=20", "[WIN]", "FILES=5"}),
     {"30/20"}, ""},
    {"MenuItemWithoutBlock", dos_lines({"FILES=30", "[MENU]", "MENUITEM=GONE", "MENUITEM=A", "[A]", "BUFFERS=20"}),
     {"GONE 30/-", "A 30/20"},
     dos_lines({"FILES=30", "BUFFERS=15", "[MENU]", "MENUITEM=GONE", "MENUITEM=A", "[A]", "BUFFERS=20"})},
    // Line ends: every kept byte stays, new lines end with CR LF.
    {"LastLineWithoutEndCounts", "BUFFERS=15\r\nFILES=25", {"25/15"}, ""},
    {"LastLineWithoutEndReplaced", "FILES=30\r\nBUFFERS=5", {"30/5"}, dos_lines({"FILES=30", "BUFFERS=15"})},
    {"LastLineWithoutEndKept", "DEVICE=X.SYS", {"-/-"}, dos_lines({"DEVICE=X.SYS", "FILES=20", "BUFFERS=15"})},
    {"LineFeedsOnly", "FILES=30\nBUFFERS=10\nDEVICE=X.SYS\n", {"30/10"}, "FILES=30\nBUFFERS=15\r\nDEVICE=X.SYS\n"},
    {"CarriageReturnsOnly", "FILES=30\rBUFFERS=5\rDEVICE=X.SYS\r", {"30/5"}, "FILES=30\rBUFFERS=15\r\nDEVICE=X.SYS\r"},
    {"LoneCarriageReturnEndsALine", "DEVICE=A.SYS\rREM x\r\nFILES=5\r\n", {"5/-"},
     "DEVICE=A.SYS\rREM x\r\nFILES=20\r\nBUFFERS=15\r\n"},
    {"StrayCarriageReturnsKept", "FILES=30\r\r\nBUF\rFERS=10\r\n", {"30/-"}, "FILES=30\r\r\nBUF\rFERS=10\r\nBUFFERS=15\r\n"},
    {"MixedLineEnds", "FILES=30\r\nBUFFERS=10\nREM \xe9t\xe9\r", {"30/10"}, "FILES=30\r\nBUFFERS=15\r\nREM \xe9t\xe9\r"},
    {"CtrlZEndsTheReading", "FILES=30\r\nBUFFERS=10\r\n\x1aJUNK\r\n", {"30/10"}, "FILES=30\r\nBUFFERS=15\r\n\x1aJUNK\r\n"},
    {"NothingAfterCtrlZCounts", "BUFFERS=15\r\n\x1a" "FILES=40\r\n", {"-/15"}, "BUFFERS=15\r\nFILES=20\r\n\x1a" "FILES=40\r\n"},
    {"CtrlZRightAfterALine", "BUFFERS=15\x1a\r\n", {"-/15"}, "BUFFERS=15\r\nFILES=20\r\n\x1a\r\n"},
    // A NUL is a character like any other: it does not end the line.
    {"NulStartsALine", dos_lines({nul_line, "BUFFERS=15"}), {"-/15"}, dos_lines({nul_line, "BUFFERS=15", "FILES=20"})},
    {"NulAfterValue", dos_lines({std::string("FILES=30\0junk", 13), "BUFFERS=5"}), {"30/5"},
     dos_lines({std::string("FILES=30\0junk", 13), "BUFFERS=15"})},
    // Long lines are lines like others.
    {"Line79", dos_lines({long79, "FILES=30", "BUFFERS=10"}), {"30/10"}, dos_lines({long79, "FILES=30", "BUFFERS=15"})},
    {"Line80", dos_lines({"FILES=30", long80, "BUFFERS=10"}), {"30/10"}, dos_lines({"FILES=30", long80, "BUFFERS=15"})},
    {"Line200", dos_lines({"FILES=30", "BUFFERS=10", long200}), {"30/10"}, dos_lines({"FILES=30", "BUFFERS=15", long200})},
    {"Line200WithoutEnd", "FILES=30\r\n" + long200, {"30/-"}, dos_lines({"FILES=30", long200, "BUFFERS=15"})},
    {"LongLowFilesReplacedWhole", dos_lines({"FILES=5" + std::string(90, ' ') + "; old", "BUFFERS=15"}), {"5/15"},
     dos_lines({"FILES=20", "BUFFERS=15"})},
    {"LongEnoughFiles", dos_lines({"FILES=" + std::string(85, ' ') + "40", "BUFFERS=15"}), {"40/15"}, ""},
    {"ContinuationIsNoLine", dos_lines({std::string(79, 'x') + "FILES=40", "BUFFERS=15"}), {"-/15"},
     dos_lines({std::string(79, 'x') + "FILES=40", "BUFFERS=15", "FILES=20"})},
};

// Takes each case through two tests: the first works on the text alone, the second on a drive, so
// a case that fails only in the second points at the file handling and not at the reading.
class ConfigSysFiles : public ::testing::TestWithParam<config_case> {};

TEST_P(ConfigSysFiles, ReadForEveryChoice)
{
    const config_case& c = GetParam();
    EXPECT_EQ(describe(read_boot_choices(c.before)), c.choices);
    // An empty after means that the file is left alone, so the verdict on the old text has to
    // agree with it.
    EXPECT_EQ(config_sufficient(c.before), c.after.empty());
    if (!c.after.empty()) {
        // The corrected text must satisfy the same check, or the next run would change the file
        // once more. On failure the choices are printed to show which one is still short.
        EXPECT_TRUE(config_sufficient(c.after)) << testing::PrintToString(describe(read_boot_choices(c.after)));
    }
}

TEST_P(ConfigSysFiles, LeftAloneOrRewritten)
{
    const config_case& c = GetParam();
    test_pc pc;
    start_pc(pc, c.before);
    // Taken after the file is put on the drive and before the update, so that even a rewrite with
    // the same bytes would show.
    auto date = fs::last_write_time(pc.path('C', "CONFIG.SYS"));
    std::size_t mark = output_mark();

    int result = update();

    if (c.after.empty()) {
        EXPECT_EQ(result, 0);
        // The whole output, without a line end after it.
        EXPECT_EQ(output_since(mark), "config.sys ok");
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), c.before);
        EXPECT_EQ(fs::last_write_time(pc.path('C', "CONFIG.SYS")), date);
        EXPECT_FALSE(pc.has('C', "CONFIG.OLD"));
    } else {
        EXPECT_EQ(result, 1);
        // The message would be wrong after a rewrite; what else may be printed is not fixed here.
        EXPECT_EQ(output_since(mark).find("config.sys ok"), std::string::npos);
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), c.after);
        EXPECT_EQ(pc.get('C', "CONFIG.OLD"), c.before);
        // For EmptyFile the backup has no bytes, so its being there is checked apart from its
        // content.
        EXPECT_TRUE(pc.has('C', "CONFIG.OLD"));
    }
    // Holds for both outcomes: neither a look at the file nor a rewrite may leave a working file
    // behind.
    EXPECT_EQ(installer_temporaries(pc.drive('C')), std::set<std::string>{});
}

// The names come out like Files/ConfigSysFiles.ReadForEveryChoice/EmptyFile, which is what a test
// filter has to match.
INSTANTIATE_TEST_SUITE_P(Files, ConfigSysFiles, ::testing::ValuesIn(config_cases),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------
// Creating the file
// ---------------------------------------------------------------------

TEST(ConfigSys, MissingFileIsCreated)
{
    test_pc pc;
    start_pc(pc, nullptr);
    std::size_t mark = output_mark();

    EXPECT_EQ(update(), 1);

    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), created_config);
    // No CONFIG.OLD: there was no earlier file to keep.
    EXPECT_EQ(host_names(pc), std::vector<std::string>{"CONFIG.SYS"});
    // Silent on purpose of the caller's screen: the "ok" message belongs to a file that was found
    // sufficient, not to one just made.
    EXPECT_EQ(output_since(mark), "");
    // The note tells where the old file went, and here there is none, so it is empty although the
    // update reported a change.
    EXPECT_EQ(config_change_note(), "");
}

TEST(ConfigSys, CreatedFileIsSufficient)
{
    test_pc pc;
    start_pc(pc, nullptr);
    ASSERT_EQ(update(), 1);
    // Starts the PC again with the new file on the drive, as a second run of the installer would
    // find it.
    pc.boot(pc.drive('C'));
    std::size_t mark = output_mark();

    // 0 means that the file the installer makes passes its own check, so repeated runs settle
    // after the first.
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(output_since(mark), "config.sys ok");
}

TEST(ConfigSys, NotCreatedOnWriteProtectedDisk)
{
    test_pc pc;
    start_pc(pc, nullptr);
    // Takes the write permission from the folder itself, since that is what making a new file in
    // it needs. It comes after start_pc, which must still be able to set the drive up.
    fs::permissions(pc.drive('C'), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    update_run run = run_update();

    EXPECT_TRUE(run.failed());
    EXPECT_EQ(run.output, "Cannot open file\n");
    // Neither a CONFIG.SYS nor a temporary may be left over from the attempt.
    EXPECT_TRUE(host_names(pc).empty());
}

// A file that is there but cannot be opened for reading is not guessed at.
TEST(ConfigSys, UnreadableFileLeftAlone)
{
    test_pc pc;
    const std::string before = dos_lines({"DEVICE=X.SYS", "FILES=8"});
    start_pc(pc, before);

    update_run run = run_update(1);  // the open for reading

    EXPECT_TRUE(run.failed());
    // A file that is missing is created, one that cannot be opened ends the run: the two must not
    // be mixed up, or a file that is merely unreadable would be replaced by the two lines of a new
    // one.
    EXPECT_EQ(run.output, "Cannot open file\n");
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    // The run stops before any backup is made, so the file is still alone on the drive.
    EXPECT_EQ(host_names(pc), std::vector<std::string>{"CONFIG.SYS"});
}

// A read error part-way must not lead to a rewrite from part of the file.
TEST(ConfigSys, ReadErrorLeavesFileAlone)
{
    test_pc pc;
    const std::string before = dos_lines({"DEVICE=X.SYS", "FILES=8"});
    start_pc(pc, before);

    update_run run = run_update(2);  // the first read

    EXPECT_TRUE(run.failed());
    // A failed read ends with the same message as a failed open, so the text alone does not tell
    // them apart.
    EXPECT_EQ(run.output, "Cannot open file\n");
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    EXPECT_EQ(host_names(pc), std::vector<std::string>{"CONFIG.SYS"});
}

// ---------------------------------------------------------------------
// Rewriting, and the backups
// ---------------------------------------------------------------------

TEST(ConfigSys, RewriteKeepsHostName)
{
    test_pc pc;
    const std::string before = dos_lines({"files=8"});
    // On a host where case counts, config.sys and CONFIG.SYS are two names; the DOS name has to
    // find the lower case one.
    start_pc(pc, before, "config.sys");

    EXPECT_EQ(update(), 1);

    EXPECT_EQ(pc.get('C', "config.sys"), dos_lines({"FILES=20", "BUFFERS=15"}));
    std::vector<std::string> names = host_names(pc);
    EXPECT_NE(std::find(names.begin(), names.end(), "config.sys"), names.end());
    // Writing the new text under the upper case name would leave two files that are the same one
    // to DOS.
    EXPECT_EQ(std::find(names.begin(), names.end(), "CONFIG.SYS"), names.end());
    // Counts the backup without fixing the case of its name, which this test leaves open.
    EXPECT_EQ(names.size(), 2u);  // and the backup
}

TEST(ConfigSys, ChangeNoteNamesFileAndBackup)
{
    test_pc pc;
    start_pc(pc, dos_lines({"FILES=30", "BUFFERS=3"}));

    EXPECT_EQ(update(), 1);

    // The changed file is named with its full path, the backup by its name alone since it lies
    // beside it. The line feed at the end lets the notes of two files follow each other.
    EXPECT_EQ(config_change_note(), "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD\n");
}

// A backup the user already had is not lost: it is kept under the first
// free name of CONFIG.O01 ... CONFIG.O99.
TEST(ConfigSys, EarlierBackupKept)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=3"});
    start_pc(pc, before);
    pc.put('C', "CONFIG.OLD", "an older backup\r\n");
    // With CONFIG.O01 taken, the first free name is CONFIG.O02, so the test sees that the search
    // goes on past a taken name instead of overwriting it.
    pc.put('C', "CONFIG.O01", "older still\r\n");

    EXPECT_EQ(update(), 1);

    // The newest backup is the one called CONFIG.OLD; the one that had the name moves to
    // CONFIG.O02, and CONFIG.O01 is not touched.
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), before);
    EXPECT_EQ(pc.get('C', "CONFIG.O02"), "an older backup\r\n");
    EXPECT_EQ(pc.get('C', "CONFIG.O01"), "older still\r\n");
    // The moved backup is named too, so that the user can find it again.
    EXPECT_EQ(config_change_note(), "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD (older one: CONFIG.O02)\n");
}

// One that already holds the file's bytes is just made again.
TEST(ConfigSys, BackupLikeTheFileIsNotKeptTwice)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=3"});
    start_pc(pc, before);
    pc.put('C', "CONFIG.OLD", before);

    EXPECT_EQ(update(), 1);

    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), before);
    // No CONFIG.O01: setting the equal backup aside would use up one of the 99 names for a copy of
    // the same bytes.
    EXPECT_EQ(host_names(pc), (std::vector<std::string>{"CONFIG.OLD", "CONFIG.SYS"}));
}

TEST(ConfigSys, NoFreeNameForTheEarlierBackup)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=3"});
    start_pc(pc, before);
    pc.put('C', "CONFIG.OLD", "mine\r\n");
    // Fills CONFIG.O01 to CONFIG.O99; the zero keeps the extension at three characters for 1 to 9.
    for (int n = 1; n <= 99; ++n)
        pc.put('C', "CONFIG.O" + std::string(n < 10 ? "0" : "") + std::to_string(n), "x");
    // Taken before the run, so that the comparison at the end notices any file added, renamed or
    // removed.
    std::vector<std::string> names = host_names(pc);

    update_run run = run_update();

    EXPECT_TRUE(run.failed());
    EXPECT_EQ(run.output, "CONFIG.SYS was not changed: CONFIG.O01 to CONFIG.O99 are all taken.\n");
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    // With no place to move it to, the user's backup wins over the rewrite.
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), "mine\r\n");
    EXPECT_EQ(host_names(pc), names);
}

TEST(ConfigSys, ThousandLines)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i)
        lines.push_back("DEVICE=C:\\DRV\\D" + std::to_string(i) + ".SYS");
    // One low line in the middle: it has to be replaced where it stands, with the 500 lines before
    // it and the 499 after it unchanged.
    lines[500] = "FILES=10";
    std::vector<std::string> expected = lines;
    expected[500] = "FILES=20";
    // No line sets BUFFERS and there is no block, so the new line goes to the end.
    expected.push_back("BUFFERS=15");
    test_pc pc;
    start_pc(pc, dos_lines(lines));

    EXPECT_EQ(update(), 1);

    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), dos_lines(expected));
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), dos_lines(lines));
}

// Far more lines than any real file: the kept ones come out whole.
TEST(ConfigSys, MillionEmptyLines)
{
    const std::string empty_lines(2'000'000, '\n');
    test_pc pc;
    start_pc(pc, "FILES=5\r\n" + empty_lines + "BUFFERS=40\r\n");

    EXPECT_EQ(update(), 1);

    // The line feeds stay single although the replaced first line ends with CR LF. BUFFERS=40 is
    // above 15 and read last, so it stays as well.
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "FILES=20\r\n" + empty_lines + "BUFFERS=40\r\n");
}

// A read-only backup in the way cannot be renamed: nothing is changed.
TEST(ConfigSys, ReadOnlyBackupInTheWay)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=10"});
    const std::string old_backup = dos_lines({"FILES=1"});
    start_pc(pc, before);
    pc.put('C', "CONFIG.OLD", old_backup);
    // Set after the file is written, because a read-only file could not be filled any more.
    fs::permissions(pc.path('C', "CONFIG.OLD"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    update_run run = run_update();

    EXPECT_TRUE(run.failed());
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), old_backup);
    // The backup was not moved aside under a new name either.
    EXPECT_FALSE(pc.has('C', "CONFIG.O01"));
    // Only the last line is the closing message; what the run printed before it is not fixed here.
    // It must name the file that is in the way.
    EXPECT_TRUE(is_one_line(last_line(run.output))) << run.output;
    EXPECT_NE(last_line(run.output).find("CONFIG.OLD"), std::string::npos) << run.output;
    EXPECT_EQ(installer_temporaries(pc.drive('C')), std::set<std::string>{});
}

// A CONFIG.OLD that is a link to CONFIG.SYS is no backup: the rewrite would
// change both.
TEST(ConfigSys, BackupThatIsConfigSysItselfStopsTheRewrite)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=10"});
    start_pc(pc, before);
    // The target is relative, so it is looked up beside the link, in the folder that stands for
    // C:.
    fs::create_symlink("CONFIG.SYS", pc.path('C', "CONFIG.OLD"));

    update_run run = run_update();

    EXPECT_TRUE(run.failed());
    // The backup step has to notice the link before the new text is written; otherwise the old
    // settings would be in neither file.
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    EXPECT_NE(run.output.find("CONFIG.OLD could not be made"), std::string::npos) << run.output;
}

TEST(ConfigSys, ReadOnlyConfigNotReplaced)
{
    test_pc pc;
    const std::string before = dos_lines({"FILES=30", "BUFFERS=10"});
    start_pc(pc, before);
    fs::permissions(pc.path('C', "CONFIG.SYS"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    update_run run = run_update();

    EXPECT_TRUE(run.failed());
    // Compares the end of the output only, as something may be printed before the update reaches
    // the write that fails.
    EXPECT_TRUE(run.output.ends_with("Cannot open file\n")) << run.output;
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), before);
    // The backup is made before the file is replaced, so it is there although the replacement
    // failed. It does no harm, as it holds the same bytes as the file.
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), before);
    EXPECT_EQ(installer_temporaries(pc.drive('C')), std::set<std::string>{});
}

// ---------------------------------------------------------------------
// FreeDOS's FDCONFIG.SYS, which it reads instead of CONFIG.SYS
// ---------------------------------------------------------------------

TEST(ConfigSys, FdconfigAloneIsRewrittenAndNoConfigSysMade)
{
    test_pc pc;
    const std::string before = dos_lines({"!FILES=40", "!BUFFERS=10"});
    // Put before start_pc, which adds no CONFIG.SYS here and then boots with this file on the
    // drive.
    pc.put('C', "FDCONFIG.SYS", before);
    start_pc(pc, nullptr);

    EXPECT_EQ(update(), 1);

    // Only the low line changes, and its "!" stays: without it FreeDOS would treat the line
    // differently when it asks about single lines.
    EXPECT_EQ(pc.get('C', "FDCONFIG.SYS"), dos_lines({"!FILES=40", "!BUFFERS=15"}));
    // Each file has backups under its own name, so those of FDCONFIG.SYS and CONFIG.SYS cannot get
    // in each other's way.
    EXPECT_EQ(pc.get('C', "FDCONFIG.OLD"), before);
    EXPECT_EQ(host_names(pc), (std::vector<std::string>{"FDCONFIG.OLD", "FDCONFIG.SYS"}));
    EXPECT_EQ(config_change_note(), "C:\\FDCONFIG.SYS changed; old one kept as FDCONFIG.OLD\n");
}

TEST(ConfigSys, FdconfigAloneSufficient)
{
    test_pc pc;
    pc.put('C', "FDCONFIG.SYS", dos_lines({"!FILES=40", "!BUFFERS=20"}));
    start_pc(pc, nullptr);
    std::size_t mark = output_mark();

    EXPECT_EQ(update(), 0);

    // The message is the same whichever of the two files was found sufficient.
    EXPECT_EQ(output_since(mark), "config.sys ok");
    EXPECT_EQ(host_names(pc), std::vector<std::string>{"FDCONFIG.SYS"});
}

// A PC may start either system, so both files are put right.
TEST(ConfigSys, BothFilesRewritten)
{
    test_pc pc;
    // Each file has the setting the other lacks. They are judged one by one, since a system reads
    // just one of them; taken together they would wrongly look sufficient.
    const std::string freedos = dos_lines({"FILES=40"});
    const std::string msdos = dos_lines({"BUFFERS=30"});
    pc.put('C', "FDCONFIG.SYS", freedos);
    pc.put('C', "FDCONFIG.OLD", "kept\r\n");
    start_pc(pc, msdos);

    EXPECT_EQ(update(), 1);

    EXPECT_EQ(pc.get('C', "FDCONFIG.SYS"), dos_lines({"FILES=40", "BUFFERS=15"}));
    EXPECT_EQ(pc.get('C', "FDCONFIG.OLD"), freedos);
    // Moving an older backup aside works for this name as well, with numbers of its own.
    EXPECT_EQ(pc.get('C', "FDCONFIG.O01"), "kept\r\n");
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), dos_lines({"BUFFERS=30", "FILES=20"}));
    EXPECT_EQ(pc.get('C', "CONFIG.OLD"), msdos);
    std::string note = config_change_note();
    // FDCONFIG.SYS comes first. Its line is the longest form of the note: 15 characters for the
    // path, 79 in all, which is the most the check below lets through.
    EXPECT_EQ(note,
              "C:\\FDCONFIG.SYS changed; old one kept as FDCONFIG.OLD (older one: FDCONFIG.O01)\n"
              "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD\n");
    // Each line fits the 80 columns of the closing screen.
    for (std::size_t at = 0, end; (end = note.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LT(end - at, 80u);
}

TEST(ConfigSys, OnlyTheLowFileOfTwoRewritten)
{
    test_pc pc;
    const std::string freedos = dos_lines({"FILES=40", "BUFFERS=20"});
    pc.put('C', "FDCONFIG.SYS", freedos);
    start_pc(pc, dos_lines({"FILES=4"}));

    EXPECT_EQ(update(), 1);

    // Sufficient by itself, so it is neither rewritten nor backed up while the other file is.
    EXPECT_EQ(pc.get('C', "FDCONFIG.SYS"), freedos);
    EXPECT_FALSE(pc.has('C', "FDCONFIG.OLD"));
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), dos_lines({"FILES=20", "BUFFERS=15"}));
    EXPECT_EQ(config_change_note(), "C:\\CONFIG.SYS changed; old one kept as CONFIG.OLD\n");
}

// Nothing is changed when the second file's old backup has nowhere to go.
TEST(ConfigSys, BackupNamesCheckedBeforeEitherFileChanges)
{
    test_pc pc;
    const std::string freedos = dos_lines({"FILES=4"});
    const std::string msdos = dos_lines({"FILES=4"});
    // This file could be rewritten without trouble, as it has no earlier backup. It is the backup
    // names of CONFIG.SYS that are used up.
    pc.put('C', "FDCONFIG.SYS", freedos);
    pc.put('C', "CONFIG.OLD", "mine\r\n");
    for (int n = 1; n <= 99; ++n)
        pc.put('C', "CONFIG.O" + std::string(n < 10 ? "0" : "") + std::to_string(n), "x");
    start_pc(pc, msdos);

    update_run run = run_update();

    EXPECT_TRUE(run.failed());
    EXPECT_EQ(pc.get('C', "FDCONFIG.SYS"), freedos);
    // Not even a backup was begun: the search for free names for both files comes before the first
    // change to either.
    EXPECT_FALSE(pc.has('C', "FDCONFIG.OLD"));
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), msdos);
}

// ---------------------------------------------------------------------
// A failing disk: every host file operation in turn
// ---------------------------------------------------------------------

struct fault_fixture {
    // One starting state of the drive for the fault sweep, with the state a good run leads to. The
    // name shows up in the trace of a failure.
    const char* name;
    std::map<std::string, std::string> before;  // host files on C:
    // Files missing here are expected to stay as they were, so this is not the whole drive.
    std::map<std::string, std::string> after;   // the files that change, when all went well
};

void reset_drive(test_pc& pc, const fault_fixture& f)
{
    // Each round of the sweep changes the drive, so everything is removed, backups and leftovers
    // included, before the files of the fixture are put back.
    for (const auto& entry : fs::directory_iterator(pc.drive('C')))
        fs::remove(entry.path());
    for (const auto& [name, bytes] : f.before)
        pc.put('C', name, bytes);
    // Last, so that the run finds the drive as the fixture describes it.
    pc.boot(pc.drive('C'));
}

// The files of these names in a state.
file_map files_named(const std::map<std::string, std::string>& state, const std::vector<std::string>& names)
{
    // A name that the state lacks is left out and not entered with an empty text, so "not there"
    // and "empty" stay different when two of these maps are compared.
    file_map out;
    for (const std::string& name : names) {
        if (state.count(name) != 0)
            out[name] = state.at(name);
    }
    return out;
}

// The files of these names on C:, as they are now.
file_map files_on_c(test_pc& pc, const std::vector<std::string>& names)
{
    // The counterpart of files_named for the real drive, with missing files left out in the same
    // way, so the two results can be compared directly.
    file_map out;
    for (const std::string& name : names) {
        if (pc.has('C', name))
            out[name] = pc.get('C', name);
    }
    return out;
}

// Fails the 1st, 2nd, 3rd ... operation of a whole run; each run must leave
// every file either as it was (a file that was rewritten keeps its new
// content, but none is half-written), with status 1 and the user told in one
// line, or complete and new, with the result 1.
TEST(ConfigSys, EveryFileOperationMayFail)
{
    // Low lines on both sides of a long one, and a [MENU] without items, which offers no choices:
    // the lines before it are what is read, and both are replaced in place.
    const std::string rewrite_before = dos_lines({"DEVICE=HIMEM.SYS", "FILES=8", long200, "BUFFERS=5", "[MENU]", "X"});
    // Together they cover replacing, adding, creating, a Ctrl-Z tail, an older backup that has to
    // move, and two files in one run, each of which takes other host file operations.
    const std::vector<fault_fixture> fixtures = {
        {"rewrite", {{"CONFIG.SYS", rewrite_before}},
         {{"CONFIG.SYS", dos_lines({"DEVICE=HIMEM.SYS", "FILES=20", long200, "BUFFERS=15", "[MENU]", "X"})},
          {"CONFIG.OLD", rewrite_before}}},
        {"add", {{"CONFIG.SYS", dos_lines({"DEVICE=HIMEM.SYS"})}},
         {{"CONFIG.SYS", dos_lines({"DEVICE=HIMEM.SYS", "FILES=20", "BUFFERS=15"})},
          {"CONFIG.OLD", dos_lines({"DEVICE=HIMEM.SYS"})}}},
        {"create", {}, {{"CONFIG.SYS", created_config}}},
        // A Ctrl-Z at the end must survive a failed run too.
        {"ctrl-z", {{"CONFIG.SYS", dos_lines({"FILES=30", "BUFFERS=5"}) + "\x1a"}},
         {{"CONFIG.SYS", dos_lines({"FILES=30", "BUFFERS=15"}) + "\x1a"},
          {"CONFIG.OLD", dos_lines({"FILES=30", "BUFFERS=5"}) + "\x1a"}}},
        {"earlier backup", {{"CONFIG.SYS", dos_lines({"FILES=8"})}, {"CONFIG.OLD", "mine"}},
         {{"CONFIG.SYS", dos_lines({"FILES=20", "BUFFERS=15"})},
          {"CONFIG.OLD", dos_lines({"FILES=8"})},
          {"CONFIG.O01", "mine"}}},
        {"two files", {{"CONFIG.SYS", dos_lines({"FILES=8"})}, {"FDCONFIG.SYS", dos_lines({"BUFFERS=8"})}},
         {{"CONFIG.SYS", dos_lines({"FILES=20", "BUFFERS=15"})},
          {"CONFIG.OLD", dos_lines({"FILES=8"})},
          {"FDCONFIG.SYS", dos_lines({"BUFFERS=15", "FILES=20"})},
          {"FDCONFIG.OLD", dos_lines({"BUFFERS=8"})}}},
    };
    for (const fault_fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        test_pc pc;
        reset_drive(pc, f);
        // The counter runs on over the whole test program, so only differences between two
        // readings mean something.
        int before_ops = dos::file_operations();
        ASSERT_EQ(update(), 1);
        for (const auto& [name, bytes] : f.after)
            ASSERT_EQ(pc.get('C', name), bytes) << name;
        // The length of a run without failures. It tells below which operations are the last two.
        int operations = dos::file_operations() - before_ops;
        // Guards the sweep itself: if the operations were not counted, hardly any failure would be
        // tried and the test would pass without having tested much.
        ASSERT_GT(operations, 3);

        // The files a run may leave half-done, and the same with the earlier
        // backup's new name, which only a whole run must have.
        const std::vector<std::string> rewritten = {"CONFIG.SYS", "FDCONFIG.SYS"};
        // CONFIG.OLD is in neither list, since its content depends on how far a run came; the
        // earlier backup is looked for further down under both of its names.
        std::vector<std::string> kept = rewritten;
        kept.push_back("CONFIG.O01");
        // Starts from the old files and lays the new ones over them, so a file that the good run
        // does not change is expected with its old bytes.
        file_map complete = files_named(f.before, kept);
        for (const auto& [name, bytes] : files_named(f.after, kept))
            complete[name] = bytes;

        // One round per n. The function returns whether the n-th operation was reached at all,
        // which tells the sweep when it has gone past the end of the run.
        sweep_tally tally = sweep_faults({}, [&](int n) {
            reset_drive(pc, f);
            // Read after reset_drive, whose own file operations must not count as part of the run.
            int before = dos::file_operations();
            update_run run = run_update(n);
            // The failure struck if the run made at least n operations. With n at 12 and a run of
            // 10 operations it did not, and the run was an undisturbed one.
            bool faulted = dos::file_operations() - before >= n;
            if (run.ended) {
                EXPECT_TRUE(run.failed());
                EXPECT_TRUE(is_one_line(last_line(run.output))) << run.output;
                // Each file is judged alone: of two files one may be new and the other still old,
                // but a text that is neither is a half-written file.
                EXPECT_TRUE(each_before_or_after(files_on_c(pc, rewritten), files_named(f.before, rewritten),
                                                 files_named(f.after, rewritten)));
            } else {
                // Reached without a failure, or with one in a step that the run can do without.
                // Either way the result has to be whole.
                EXPECT_TRUE(run.changed);
                EXPECT_EQ(files_on_c(pc, kept), complete);
            }
            // The earlier backup is never lost, whatever its name now.
            if (f.before.count("CONFIG.OLD") != 0) {
                // Either still under its old name, because the run ended before moving it or the
                // move failed, or already moved. Found under neither name it would be lost.
                EXPECT_TRUE(pc.get('C', "CONFIG.OLD") == f.before.at("CONFIG.OLD") ||
                            pc.get('C', "CONFIG.O01") == f.before.at("CONFIG.OLD"));
            }
            EXPECT_EQ(installer_temporaries(pc.drive('C')), std::set<std::string>{});
            // The last two are the close of the new file and its rename.
            if (n >= operations - 1 && n <= operations) {
                // With 10 operations in a good run these are numbers 9 and 10. A run that took
                // such a failure for success would report a change that may not be on the disk.
                EXPECT_TRUE(run.failed());
            }
            if (!faulted) {
                // Without a failure nothing may end the run, so an error here points at the reset
                // of the drive and not at the fault handling.
                EXPECT_FALSE(run.ended);
            }
            return faulted;
        });
        // The sweep has to get past the last operation, otherwise some were not tried.
        EXPECT_TRUE(tally.got_through);
        EXPECT_GT(tally.faulted, 0);
    }
}

// ---------------------------------------------------------------------
// The pieces
// ---------------------------------------------------------------------

TEST(ConfigSys, ValuesReadAsDosReadsThem)
{
    struct row {
        std::string line;
        int value;
    };
    // The number after the separators, up to the first character that is no digit: 2X gives 2, -5
    // and no digits give 0. A huge number stops at 32767 and does not wrap. The limits of 255
    // files and 99 buffers are not applied at this level.
    const std::vector<row> rows = {
        {"FILES=20", 20},      {"FILES=5 ", 5},         {"files = 40", 40},  {"FILES=2X", 2},
        {"FILES=", 0},         {"FILES=\t 33", 33},     {"FILES=007", 7},    {"FILES=99999999", 32767},
        {"BUFFERS=15", 15},    {"BUFFERS=20,0", 20},    {"BUFFERS=40 /X", 40}, {"BUFFERS=9", 9},
        {"BUFFERS=-5", 0},     {"!FILES=40", 40},       {"12?BUFFERS=25", 25}, {"\tFILES\t=\t9", 9},
        {"FILES=" + std::string(85, ' ') + "45", 45},
    };
    for (const row& r : rows) {
        // Both functions get both kinds of line: they look at the value and not at which of the
        // two words stands before it.
        EXPECT_EQ(parse_files_value(r.line), r.value) << r.line;
        EXPECT_EQ(parse_buffers_value(r.line), r.value) << r.line;
    }
}

// ---------------------------------------------------------------------
// Generated files, judged by a reader of their own
// ---------------------------------------------------------------------

// One generated line and what it means, as the generator made it.
struct made_line {
    // A line of kind other sets nothing and starts nothing, whatever its text looks like; REM
    // FILES=30 is one. It is also the kind of a line made without a choice of its own, which is
    // then empty.
    enum kind_t { other, setting, block, include, menu_item, submenu, menu_default, menu_colour } kind = other;
    std::string text;            // the characters, without the line end
    std::string end;             // "\r\n", "\n", "\r" or "" (none)
    std::string name;            // block, or the block a command names
    // Doubles as the index into made_thresholds, the word tables and the got_t pairs, so the order
    // files, buffers must be the same in all of them.
    int which = 0;               // the setting: 0 files, 1 buffers
    int value = 0;
    // False for more than 255 files or 99 buffers: the line is read, but the value from before
    // stays in force.
    bool accepted = true;
    std::string second;          // BUFFERS' second number
    // Bit n is set for menu number n, so "12?" is bits 1 and 2, which is 6.
    std::uint16_t numbers = 0;   // FreeDOS menu numbers it is for; 0: all
    // Kept apart from the text because a replaced line is built anew from it.
    std::string before_keyword;  // indent and prefix
    // Whether the word was FILESHIGH or BUFFERSHIGH, which a replaced line has to keep.
    bool high = false;
};

struct made_file {
    std::vector<made_line> lines;
    std::string tail;  // from the Ctrl-Z on

    std::string bytes() const
    {
        // The parts are joined just as they were made, so the bytes given to the library and the
        // meaning given to read_made come from the same record.
        std::string text;
        for (const made_line& l : lines)
            text += l.text + l.end;
        return text + tail;
    }
};

// Indexed by made_line::which. Written out here and not taken from the installer, so that a change
// there shows up as a failure.
constexpr int made_thresholds[2] = {20, 15};

// What a choice ends up with, by reading the lines one by one as DOS would.
struct got_t {
    // Set by each line for the setting that is read, even by a refused one. Where it is false
    // there is no line to put right, and one has to be added.
    bool any = false;
    // Set once a value was accepted. A choice that reads nothing but FILES=300 has any set and
    // this not set.
    bool has = false;
    int value = 0;
};

// What read_made finds out about a file. The key of a choice is its MS-DOS block, empty without a
// menu, and its FreeDOS menu number, -1 when numbers play no part.
struct made_reading {
    std::map<std::pair<std::string, int>, std::pair<got_t, got_t>> choices;  // (block, number) -> files, buffers
    // Tells the rewrite which low lines matter: a line that no short choice reads is left as it
    // is.
    std::vector<std::set<std::pair<std::string, int>>> readers;  // per line: the choices that read it
};

std::string block_of_line(const made_file& f, std::size_t i)
{
    // Lines before the first block header are treated like those of [COMMON].
    std::string block = "COMMON";
    // Runs up to and including line i, so a block header belongs to the block it opens.
    for (std::size_t k = 0; k <= i; ++k)
        if (f.lines[k].kind == made_line::block)
            block = f.lines[k].name;
    return block;
}

// Works from the record of how the lines were made, without parsing text. That keeps it apart from
// the library's reader, so a mistake in that one is not repeated here. It first collects the menu
// numbers and the menu blocks, then reads the file once for each pair of them.
made_reading read_made(const made_file& f)
{
    const std::vector<made_line>& lines = f.lines;
    std::vector<std::string> block(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        block[i] = block_of_line(f, i);

    // FreeDOS's menu numbers.
    std::uint16_t named = 0;
    bool colour = false;
    std::vector<int> defaults;
    for (const made_line& l : lines) {
        // Also counts numbers on lines that set nothing: "2?DEVICE=" is enough to make 2 a choice.
        named = static_cast<std::uint16_t>(named | l.numbers);
        colour = colour || l.kind == made_line::menu_colour;
        // A name that starts with a digit gives that number, from 0 to 9; 10 and 11 give -1, a
        // choice for which no "n?" line is read. A block name such as A counts as 0.
        if (l.kind == made_line::menu_default)
            defaults.push_back(!l.name.empty() && std::isdigit(static_cast<unsigned char>(l.name[0]))
                                   ? (std::stoi(l.name) <= 9 ? std::stoi(l.name) : -1)
                                   : 0);
    }
    std::set<int> numbers;
    // Without "n?" lines the answers could not differ, so the file is read just once, under number
    // -1.
    if (named == 0) {
        numbers = {-1};
    } else {
        for (int n = 0; n < 10; ++n)
            if (named >> n & 1)
                numbers.insert(n);
        // A default that no line names is still a choice: MENUDEFAULT=3 with only "1?" lines gives
        // 1 and 3. Being a set, it takes repeated numbers once.
        numbers.insert(defaults.begin(), defaults.end());
        // With "1?" and "23?" and no MENUDEFAULT the choices are 0, 1, 2 and 3; with both
        // MENUCOLOR and MENUDEFAULT=1 the 0 is left out.
        if (defaults.empty() || !colour)
            numbers.insert(0);
    }

    // MS-DOS's menu, followed from [MENU] through its submenus.
    std::vector<std::string> blocks;
    // Grows while the loop below goes through it, which is why that loop uses an index and asks
    // for the size each time.
    std::vector<std::string> menus{"MENU"};
    for (std::size_t m = 0; m < menus.size(); ++m)
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (block[i] != menus[m])
                continue;
            const made_line& l = lines[i];
            // A menu is entered once, so SUBMENU lines that lead back to a menu already listed do
            // not make the walk endless.
            if (l.kind == made_line::submenu && std::find(menus.begin(), menus.end(), l.name) == menus.end())
                menus.push_back(l.name);
            // A MENUDEFAULT that names a block counts as a choice even if no MENUITEM does. Blocks
            // named twice are taken once.
            if ((l.kind == made_line::menu_item || l.kind == made_line::menu_default) &&
                std::find(blocks.begin(), blocks.end(), l.name) == blocks.end())
                blocks.push_back(l.name);
        }
    // No items: a single choice without a name. No block has an empty name, so that choice reads
    // the common lines only.
    if (blocks.empty())
        blocks.push_back("");

    made_reading r;
    // One set for each line, also for those that nobody reads, so the index is the same as in
    // lines.
    r.readers.resize(lines.size());
    for (const std::string& chosen : blocks)
        for (int number : numbers) {
            std::pair<std::string, int> key{chosen, number};
            got_t got[2];
            // Declared ahead of read_block because the two call each other: a line may include a
            // block, and a block is read line by line.
            std::function<void(std::size_t, std::set<std::string>&)> apply;
            auto read_block = [&](const std::string& name, std::set<std::string>& stack) {
                // Goes through the whole file, as a block may be continued further down under a
                // second header of the same name.
                for (std::size_t i = 0; i < lines.size(); ++i)
                    if (block[i] == name && lines[i].kind != made_line::block)
                        apply(i, stack);
            };
            apply = [&](std::size_t i, std::set<std::string>& stack) {
                const made_line& l = lines[i];
                // A line without numbers is for everyone. The test for number >= 0 comes before
                // the shift, since shifting by -1 is undefined.
                if (l.kind == made_line::setting &&
                    (l.numbers == 0 || (number >= 0 && (l.numbers >> number & 1)))) {
                    // Recorded even when the value is refused or overridden later, because the
                    // rewrite may have to replace such a line too.
                    r.readers[i].insert(key);
                    got[l.which].any = true;
                    // A refused value leaves the earlier one: FILES=30 and then FILES=300 ends
                    // with 30.
                    if (l.accepted) {
                        got[l.which].has = true;
                        got[l.which].value = l.value;
                    }
                }
                // The set holds the blocks being read at the moment. Including one of them again
                // is skipped, which ends loops; the name is taken out afterwards, so a later
                // INCLUDE of the same block reads it once more.
                if (l.kind == made_line::include && stack.insert(l.name).second) {
                    read_block(l.name, stack);
                    stack.erase(l.name);
                }
            };
            // In file order, so common lines after the chosen block override it: FILES=30 in [A]
            // and then FILES=12 in a second [COMMON] gives 12.
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].kind == made_line::block || (block[i] != "COMMON" && block[i] != chosen))
                    continue;
                // Starts anew for each line, with its own block in it, so that a block cannot
                // include itself.
                std::set<std::string> stack{block[i]};
                apply(i, stack);
            }
            r.choices[key] = {got[0], got[1]};
        }
    return r;
}

bool got_enough(const got_t& g, int setting)
{
    // Without an accepted value the answer is no, whatever the number in value.
    return g.has && g.value >= made_thresholds[setting];
}

bool made_sufficient(const made_reading& r)
{
    // The same file serves all choices, so one that falls short is enough to have it rewritten.
    return std::all_of(r.choices.begin(), r.choices.end(),
                       [](const auto& c) { return got_enough(c.second.first, 0) && got_enough(c.second.second, 1); });
}

// The file as the rewrite must make it: the low lines that a choice falling
// short reads put right, the settings a choice lacks added before the first
// block (or after the last line read). The new lines it holds are returned
// in place of the old ones.
made_file expected_rewrite(const made_file& f, const made_reading& r)
{
    // For each setting the choices without enough of it. A choice may be short of files and still
    // have enough buffers, so they are kept apart.
    std::set<std::pair<std::string, int>> short_of[2];
    bool add[2] = {false, false};
    for (const auto& [key, got] : r.choices) {
        const got_t* g[2] = {&got.first, &got.second};
        for (int s = 0; s < 2; ++s)
            if (!got_enough(*g[s], s)) {
                short_of[s].insert(key);
                // One short choice that read no line for the setting is enough to add it. One that
                // read a low or refused line is helped by replacing that line.
                add[s] = add[s] || !g[s]->any;
            }
    }
    made_file out;
    out.tail = f.tail;
    // Both uses below need the same lines in the same order, FILES before BUFFERS. They carry no
    // prefix, so every choice reads them.
    auto additions = [&] {
        const char* words[2] = {"FILES=", "BUFFERS="};
        for (int s = 0; s < 2; ++s)
            if (add[s]) {
                made_line l;
                l.kind = made_line::setting;
                l.which = s;
                l.value = made_thresholds[s];
                l.text = words[s] + std::to_string(made_thresholds[s]);
                l.end = "\r\n";
                out.lines.push_back(l);
            }
    };
    bool added = false;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        made_line l = f.lines[i];
        // Ahead of the first header the lines are common to all choices, and they come early
        // enough for a block's own value to override them.
        if (!added && l.kind == made_line::block) {
            additions();
            added = true;
        }
        // A refused value counts as low although its number is large: FILES=300 has to go as well.
        bool low = l.kind == made_line::setting && !(l.accepted && l.value >= made_thresholds[l.which]);
        // Looks for a reader that is short of this very setting. A low line overridden by a later
        // good one has readers, but none of them short, and a line in an unreachable block has no
        // readers.
        bool read_short = std::any_of(r.readers[i].begin(), r.readers[i].end(),
                                      [&](const auto& key) { return short_of[l.which].count(key) != 0; });
        if (low && read_short) {
            const char* words[2][2] = {{"FILES=", "FILESHIGH="}, {"BUFFERS=", "BUFFERSHIGH="}};
            // Built from the kept parts, so blanks around the '=' and tails are dropped: "buffers
            // = 9 , 8 /X" becomes "BUFFERS=15,8".
            l.text = l.before_keyword + words[l.which][l.high ? 1 : 0] + std::to_string(made_thresholds[l.which]) +
                     (l.second.empty() ? "" : "," + l.second);
            // The record is changed along with the text, since the caller reads the result once
            // more with read_made.
            l.value = made_thresholds[l.which];
            l.accepted = true;
            l.end = "\r\n";
        }
        out.lines.push_back(l);
    }
    // No block header was met, so the additions go to the end, ahead of the Ctrl-Z tail.
    if (!added) {
        bool adding = add[0] || add[1];
        // Without this, a last line DEVICE=X.SYS and the new one would run together into
        // DEVICE=X.SYSFILES=20. When nothing is added, the missing line end is left alone.
        if (adding && !out.lines.empty() && out.lines.back().end.empty() && !out.lines.back().text.empty())
            out.lines.back().end = "\r\n";
        additions();
    }
    return out;
}

std::string mixed_case(std::mt19937& rng, std::string s)
{
    // Each capital becomes small about half the time. The record keeps the name in capitals, so a
    // reader that minds the case gives other choices than read_made.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z' && rng() % 2 == 0)
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Bytes that are no line end and no Ctrl-Z: NUL, controls, letters, 8-bit.
std::string odd_text(std::mt19937& rng, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        char c;
        // Draws again until the byte is allowed. A line end or a Ctrl-Z in here would split the
        // line or end the file, and the record would no longer describe the bytes.
        do
            c = static_cast<char>(rng() % 256);
        while (c == '\r' || c == '\n' || c == '\x1a');
        s += c;
    }
    return s;
}

// The order has a meaning: an INCLUDE names a block further on in this list, and the blocks from
// index 2 on are those a menu can offer. The count of 6 is written out where it is used.
const char* const block_names[] = {"MENU", "COMMON", "A", "B", "C", "D"};

made_line setting_line(std::mt19937& rng, bool freedos)
{
    made_line l;
    l.kind = made_line::setting;
    l.which = static_cast<int>(rng() % 2);
    l.high = rng() % 5 == 0;
    static const char* const words[2][2] = {{"FILES=", "FILESHIGH="}, {"BUFFERS=", "BUFFERSHIGH="}};
    // The empty entries are repeated to make them likelier: 4 of 7 picks put nothing there.
    static const char* const separators[] = {"", "", "", "", " ", "\t", " \t"};
    std::string word = mixed_case(rng, words[l.which][l.high ? 1 : 0]);
    // Goes in before the '=', the last character: "FILES=" with a blank becomes "FILES =".
    word.insert(word.size() - 1, separators[rng() % 7]);
    switch (rng() % 8) {
    case 0: l.before_keyword = "\t"; break;
    case 1: l.before_keyword = "  "; break;
    default: break;
    }
    // Prefixes appear in FreeDOS files only, on about half of the settings.
    if (freedos && rng() % 2 == 0) {
        static const char* const prefixes[] = {"!", "?", "1?", "2? ", "12?", "3?!", "0?"};
        std::string p = prefixes[rng() % 7];
        // The digits of the prefix become bits: "12?" gives 6 and "0?" gives 1. "!" and "?" have
        // no digits and leave 0, so the line is for all numbers.
        for (char c : p)
            if (c >= '0' && c <= '9')
                l.numbers = static_cast<std::uint16_t>(l.numbers | 1u << (c - '0'));
        l.before_keyword += p;
    }
    // Of 20 picks 15 give 0 to 44, on both sides of 20 and 15; 3 give a number above what DOS
    // accepts; 2 give no digits.
    int pick = static_cast<int>(rng() % 20);
    std::string digits;
    if (pick < 15) {
        l.value = static_cast<int>(rng() % 45);
        digits = std::to_string(l.value);
    } else if (pick < 18) {
        // 256 to 355 files or 100 to 199 buffers, starting right above the largest accepted
        // values.
        l.value = l.which == 0 ? 256 + static_cast<int>(rng() % 100) : 100 + static_cast<int>(rng() % 100);
        digits = std::to_string(l.value);
    } else {
        // Accepted as 0 and so low: such a line is replaced, and no second one is added.
        l.value = 0;  // no digits at all
    }
    l.accepted = l.value <= (l.which == 0 ? 255 : 99);
    // Both DOSes also take a blank or a tab for the '=' before a number.
    if (!digits.empty() && rng() % 6 == 0)
        word.back() = rng() % 2 ? ' ' : '\t';
    l.text = l.before_keyword + word + separators[rng() % 7] + digits;
    // Only BUFFERS has a second number. It is recorded because the rewrite has to keep it, while
    // the blanks around the comma are not.
    if (l.which == 1 && rng() % 3 == 0) {
        l.second = std::to_string(rng() % 9);
        l.text += (rng() % 2 ? "," : " , ") + l.second;
    }
    if (rng() % 6 == 0)
        l.text += rng() % 2 ? " /X" : " ; note";
    return l;
}

made_line random_made_line(std::mt19937& rng, const std::string& current_block, bool freedos)
{
    made_line l;
    // One draw decides the kind of line: 7 of 20 are settings, 2 headers, 3 menu lines, 1 an
    // INCLUDE. Two more are for FreeDOS files and turn into plain text in others, like the rest.
    int pick = static_cast<int>(rng() % 20);
    auto block_rank = [](const std::string& name) {
        for (int r = 0; r < 6; ++r)
            if (name == block_names[r])
                return r;
        return 0;
    };
    if (pick < 7)
        return setting_line(rng, freedos);
    if (pick < 9) {
        l.kind = made_line::block;
        l.name = block_names[rng() % 6];
        // Blanks inside the brackets and a tab after them must not change which block it is; the
        // record holds the bare name.
        l.text = rng() % 3 == 0 ? "[ " + mixed_case(rng, l.name) + " ]" : "[" + mixed_case(rng, l.name) + "]";
        if (rng() % 4 == 0)
            l.text += "\t";
        return l;
    }
    if (pick < 12) {
        // No header with the name GONE is made, so a menu item may lead to a block that does not
        // exist. It is still a choice, one that reads the common lines alone.
        static const char* const targets[] = {"A", "B", "C", "D", "GONE"};
        l.name = targets[rng() % 5];
        switch (rng() % 3) {
        case 0: l.kind = made_line::menu_item; l.text = mixed_case(rng, "MENUITEM=") + l.name + ",Start " + l.name; break;
        // Submenus are taken from A to D, so a block can be a menu and a menu's choice at once,
        // and two menus can lead to each other.
        case 1: l.kind = made_line::submenu; l.name = block_names[2 + rng() % 4]; l.text = "SUBMENU=" + l.name; break;
        default: l.kind = made_line::menu_default; l.text = "MENUDEFAULT=" + l.name + (rng() % 2 ? ",10" : ""); break;
        }
        return l;
    }
    if (pick < 13) {
        // Includes only name blocks further on, so there is no loop to follow.
        int rank = block_rank(current_block);
        // D is the last name and has none after it, so the line stays an empty one of kind other.
        if (rank >= 5)
            return l;
        l.kind = made_line::include;
        // From B, at index 3, the start is 4 and the draw adds 0 or 1, which gives C or D. From
        // MENU or COMMON the start is 2, which gives A to D.
        l.name = block_names[std::max(2, rank + 1) + static_cast<int>(rng() % static_cast<unsigned>(6 - std::max(2, rank + 1)))];
        l.text = "INCLUDE=" + mixed_case(rng, l.name);
        return l;
    }
    if (pick < 14 && freedos) {
        switch (rng() % 3) {
        case 0: l.kind = made_line::menu_colour; l.text = "MENUCOLOR=7,0"; break;
        case 1: {
            l.kind = made_line::menu_default;
            // 0 to 11, so that 10 and 11 try a default which is no single menu digit.
            l.name = std::to_string(rng() % 12);
            l.text = "MENUDEFAULT=" + l.name + ",5";
            break;
        }
        // Recorded as plain text: a MENU line alone makes no number a choice, only "n?" lines and
        // the default do.
        default: l.text = "MENU " + std::to_string(rng() % 4) + " - a choice"; break;
        }
        return l;
    }
    if (pick < 15 && freedos) {
        unsigned n = rng() % 4;
        // Recorded although the line sets nothing, because the number in it makes one more choice.
        l.numbers = static_cast<std::uint16_t>(1u << n);
        l.text = std::to_string(n) + "?DEVICE=C:\\X" + std::to_string(n) + ".SYS";
        return l;
    }
    switch (rng() % 5) {
    case 0: l.text = "REM FILES=" + std::to_string(rng() % 50); break;
    case 1: l.text = "; BUFFERS=" + std::to_string(rng() % 50); break;
    case 2: l.text = "REM " + odd_text(rng, rng() % 120); break;
    // The NUL and the odd bytes put FILES=5 at a different place each time; it must not count as a
    // setting at any of them.
    case 3: l.text = std::string(1, '\0') + odd_text(rng, rng() % 90) + "FILES=5"; break;
    default: l.text = rng() % 2 ? "" : mixed_case(rng, "DEVICE=C:\\DOS\\HIMEM.SYS"); break;
    }
    return l;
}

made_file random_made_file(std::mt19937& rng)
{
    made_file f;
    // About one file in three may have FreeDOS lines. The MENU blocks of MS-DOS occur in both
    // sorts, so some files have choices of both kinds.
    bool freedos = rng() % 3 == 0;
    std::string block = "COMMON";
    // 0 to 39 lines; with 0 the file is empty, or just a Ctrl-Z tail.
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) {
        made_line l = random_made_line(rng, block, freedos);
        // Follows the headers, so that random_made_line knows which blocks an INCLUDE may name
        // from here.
        if (l.kind == made_line::block)
            block = l.name;
        // Three of five are CR LF; single LF and CR ends are mixed into the same file.
        static const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r"};
        l.end = ends[rng() % 5];
        // CR then LF would be one line end, not two.
        if (l.text.empty() && !f.lines.empty() && f.lines.back().end == "\r")
            f.lines.back().end = "\r\n";
        f.lines.push_back(l);
    }
    // A last line without a line end (an empty one is no line at all).
    if (!f.lines.empty() && !f.lines.back().text.empty() && rng() % 4 == 0)
        f.lines.back().end.clear();
    // Half of these tails hold low settings as bait: a reader that went on after the Ctrl-Z would
    // get 1 for both.
    if (rng() % 8 == 0)
        f.tail = "\x1a" + (rng() % 2 ? "FILES=1\r\nBUFFERS=1\r\n" : odd_text(rng, rng() % 30));
    return f;
}

std::map<std::pair<std::string, int>, std::pair<int, int>> library_choices(const std::string& text)
{
    // Keyed by block and number, so the comparison with made_choices does not depend on the order
    // of the choices.
    std::map<std::pair<std::string, int>, std::pair<int, int>> m;
    for (const boot_choice& c : read_boot_choices(text))
        m[{c.block, c.digit}] = {c.files, c.buffers};
    return m;
}

std::map<std::pair<std::string, int>, std::pair<int, int>> made_choices(const made_reading& r)
{
    std::map<std::pair<std::string, int>, std::pair<int, int>> m;
    // -1 stands for no value, as in the library's answer. A choice that met nothing but refused
    // values gets it too.
    for (const auto& [key, got] : r.choices)
        m[key] = {got.first.has ? got.first.value : -1, got.second.has ? got.second.value : -1};
    return m;
}

TEST(ConfigSys, GeneratedFilesReadAndRewrittenSoundly)
{
    // The standard fixes what mt19937 yields for a seed, and the generator uses plain remainders,
    // not the library's distributions, so the same 3000 files come up in each run and a file
    // number from a failure can be looked up again.
    std::mt19937 rng(20240611);
    int rewritten = 0;
    int with_menu = 0;
    int with_numbers = 0;
    for (int file = 0; file < 3000; ++file) {
        SCOPED_TRACE("file " + std::to_string(file));
        made_file f = random_made_file(rng);
        std::string before = f.bytes();
        made_reading r = read_made(f);
        // ASSERT, because the expected rewrite is worked out from this reading; once the two
        // readers disagree, the later comparisons say nothing.
        ASSERT_EQ(library_choices(before), made_choices(r)) << testing::PrintToString(before);
        // There is at least one choice, so begin() is valid. The keys are sorted and a file has
        // either the unnamed choice or named ones, so the first key tells which.
        with_menu += r.choices.begin()->first.first.empty() ? 0 : 1;
        with_numbers += r.choices.begin()->first.second < 0 ? 0 : 1;

        bool sufficient = made_sufficient(r);
        ASSERT_EQ(config_sufficient(before), sufficient) << testing::PrintToString(before);
        std::string after = corrected_config(before);
        if (sufficient) {
            // Correcting a sufficient text must give it back unchanged, not merely tidied.
            ASSERT_EQ(after, before);
            continue;
        }
        ++rewritten;
        made_file expected = expected_rewrite(f, r);
        // Byte for byte, which covers the place of the additions, the line ends and the tail as
        // well.
        ASSERT_EQ(after, expected.bytes()) << testing::PrintToString(before);
        // The room check weighs the new text without making it.
        ASSERT_EQ(corrected_size(config_reading(before)), after.size()) << testing::PrintToString(before);
        // Every kept line is there, byte for byte and in order.
        std::size_t at = 0;
        // Settings are skipped as they may have been replaced. The search goes on from the end of
        // the last find, so a line that moved ahead of an earlier one is not found.
        for (const made_line& l : f.lines) {
            if (l.kind == made_line::setting)
                continue;
            std::size_t found = after.find(l.text + l.end, at);
            ASSERT_NE(found, std::string::npos) << testing::PrintToString(l.text);
            at = found + l.text.size() + l.end.size();
        }
        // The expected file is read again by the test's own reader, so expected_rewrite is itself
        // checked for leaving no choice short.
        made_reading now = read_made(expected);
        EXPECT_TRUE(made_sufficient(now)) << testing::PrintToString(after);
        EXPECT_TRUE(config_sufficient(after)) << testing::PrintToString(after);
    }
    // Every kind of file must have been met often enough to mean something.
    EXPECT_GT(rewritten, 1000);
    // An upper bound too: more than 100 of the 3000 files must have been sufficient, or the branch
    // that leaves a file alone was hardly tried.
    EXPECT_LT(rewritten, 2900);
    EXPECT_GT(with_menu, 200);
    EXPECT_GT(with_numbers, 300);
}

// The same on the disk, for a few of them: what the update writes is what
// the rewrite makes, and CONFIG.OLD is the file as it was.
TEST(ConfigSys, GeneratedFilesOnDisk)
{
    // Another seed than above, so these are other files and not the first 60 of the same ones.
    std::mt19937 rng(77);
    test_pc pc;
    for (int file = 0; file < 60; ++file) {
        SCOPED_TRACE("file " + std::to_string(file));
        std::string before = random_made_file(rng).bytes();
        // One PC serves all rounds, so the drive is emptied first; a CONFIG.OLD from the round
        // before would otherwise be set aside as an older backup.
        for (const auto& entry : fs::directory_iterator(pc.drive('C')))
            fs::remove(entry.path());
        start_pc(pc, before);
        int result = update();
        EXPECT_EQ(result, config_sufficient(before) ? 0 : 1);
        // Ties the file on the disk to corrected_config, whose result the test above compares with
        // a rewrite of its own.
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), result == 0 ? before : corrected_config(before));
        // A backup appears exactly when the file was rewritten.
        EXPECT_EQ(pc.has('C', "CONFIG.OLD"), result == 1);
        if (result == 1) {
            EXPECT_EQ(pc.get('C', "CONFIG.OLD"), before);
        }
    }
}

// The checks before any change (would it change, the room it needs) read
// the files once and the update takes what they read; a file changed,
// made or removed in between is read again, and the update does what it
// does without the checks.
TEST(ConfigSys, AFileChangedAfterTheChecksIsReadAgain)
{
    const std::string low = dos_lines({"DEVICE=X.SYS", "FILES=8"});
    const std::string other_low = dos_lines({"BUFFERS=3", "REM changed meanwhile"});
    const std::string enough = dos_lines({"FILES=30", "BUFFERS=20"});
    const std::string fd_low = dos_lines({"!BUFFERS=2"});
    // What happens between the checks and the update, and the whole drive afterwards. The case
    // with Y.SYS keeps the size and changes one byte, so comparing sizes alone would miss it.
    struct between_case {
        const char* what;
        std::function<void(test_pc&)> meanwhile;
        std::map<std::string, std::string> after;  // every file of C: then
    } cases[] = {
        {"nothing", [](test_pc&) {},
         {{"CONFIG.SYS", corrected_config(low)}, {"CONFIG.OLD", low}}},
        {"another low text", [&](test_pc& pc) { pc.put('C', "CONFIG.SYS", other_low); },
         {{"CONFIG.SYS", corrected_config(other_low)}, {"CONFIG.OLD", other_low}}},
        {"the same size, one byte other", [&](test_pc& pc) { pc.put('C', "CONFIG.SYS", dos_lines({"DEVICE=Y.SYS", "FILES=8"})); },
         {{"CONFIG.SYS", corrected_config(dos_lines({"DEVICE=Y.SYS", "FILES=8"}))},
          {"CONFIG.OLD", dos_lines({"DEVICE=Y.SYS", "FILES=8"})}}},
        {"made sufficient", [&](test_pc& pc) { pc.put('C', "CONFIG.SYS", enough); }, {{"CONFIG.SYS", enough}}},
        {"FDCONFIG.SYS put beside it", [&](test_pc& pc) { pc.put('C', "FDCONFIG.SYS", fd_low); },
         {{"CONFIG.SYS", corrected_config(low)}, {"CONFIG.OLD", low},
          {"FDCONFIG.SYS", corrected_config(fd_low)}, {"FDCONFIG.OLD", fd_low}}},
        {"removed", [](test_pc& pc) { fs::remove(pc.path('C', "CONFIG.SYS")); }, {{"CONFIG.SYS", created_config}}},
    };
    for (const between_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_pc pc;
        start_pc(pc, low);
        std::optional<dos::drive_room> room = dos::room_on(2);
        ASSERT_TRUE(room.has_value());
        // The two checks come before the change, so that they have read the old text by the time
        // it is replaced.
        EXPECT_TRUE(config_sys_would_change(2));
        room_need need = config_sys_needs(2, *room, true);
        // Backup and new file stand side by side on the drive. The old text has 23 bytes and the
        // corrected one 36, so together they are above this bound of 46.
        EXPECT_GE(need.bytes, 2 * low.size());
        // The moment under test: what was read before is out of date from here on, except in the
        // case "nothing".
        c.meanwhile(pc);
        // 0 is expected only where the one file left is the sufficient text. "removed" also ends
        // with one file, but that one was created, which counts as a change.
        EXPECT_EQ(update(), c.after.size() == 1 && c.after.begin()->second == enough ? 0 : 1);
        std::map<std::string, std::string> now;
        for (const std::string& name : host_names(pc))
            now[name] = pc.get('C', name);
        // Compares all files with their names, so a leftover temporary or a backup of the outdated
        // text would show.
        EXPECT_EQ(now, c.after);
    }
}

// A short fuzzing run: random texts made of the words and bytes CONFIG.SYS
// readers trip over, checked for what must hold whatever the text.
TEST(ConfigSys, SeededRandomTexts)
{
    static const char* const pieces[] = {
        "FILES=", "BUFFERS=", "FILESHIGH=", "BUFFERSHIGH=", "files =", "[MENU]", "[COMMON]", "[A]", "[B]", "[",
        "]", "MENUITEM=A", "MENUITEM=B", "SUBMENU=B", "SUBMENU=MENU", "MENUDEFAULT=", "INCLUDE=A", "INCLUDE=B",
        "INCLUDE=COMMON", "1?", "12?", "?", "!", "MENUCOLOR=7", "MENU 1", "REM ", ";", "=", ",", " ", "\t",
        "\r", "\n", "\r\n", std::string(1, '\0').c_str(), "\x1a", "\xff", "\x80", "0", "5", "9", "15", "20",
        "255", "256", "99999", "A", "B", "x"};
    // Taken from the table itself, so pieces can be added without changing a number here.
    constexpr std::size_t piece_count = sizeof pieces / sizeof pieces[0];
    std::mt19937 rng(4242);
    for (int run = 0; run < 20000; ++run) {
        std::string text;
        // 0 to 59 pieces in a row without line ends of their own: lines arise only where a CR or
        // LF piece falls, so most words run into each other as in a damaged file.
        for (int n = static_cast<int>(rng() % 60); n > 0; --n) {
            std::size_t p = rng() % piece_count;
            // Entry 34 is the NUL. It is built by count, since a string made from a char pointer
            // stops at the first NUL and would be empty. The number follows the order of the
            // table, so a piece added before that entry shifts it.
            text += p == 34 ? std::string(1, '\0') : std::string(pieces[p]);
        }
        // An empty answer means that no rule was broken; otherwise it names the problem, and the
        // text that caused it is printed beside it.
        std::string problem = check_correction(text);
        ASSERT_EQ(problem, "") << testing::PrintToString(text);
    }
}

}  // namespace
