// The answer file's text: what a line may say, what a recording writes, and
// the diskettes an "Insert ..." answer names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/answers.h"

using namespace installer;

namespace {

// Holds the three fields of a file_answer in a type that has ==, so a whole list, its order
// included, can be checked with one EXPECT_EQ.
struct parsed {
    std::string question;
    std::string text;
    int line;

    // The line number takes part in the comparison, so an answer with the right text but the wrong
    // line fails the test.
    bool operator==(const parsed&) const = default;
};

// An error line of 0 means success, since real lines count from 1. The check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value; after a failure the
// answers read so far are still returned.
std::vector<parsed> parse_ok(const std::string& text)
{
    std::vector<file_answer> answers;
    answer_file_error e = parse_answer_file(text, answers);
    EXPECT_EQ(e.line, 0) << e.what;
    std::vector<parsed> out;
    for (const file_answer& a : answers)
        out.push_back({a.question, a.text, a.line});
    return out;
}

TEST(AnswerFileText, TakesAnswersInFileOrderWithTheirLinesAndSkipsComments)
{
    std::string text = "# recorded\n"
                       "\n"
                       "menu = A\n"
                       "  install-drive=c  \r\n"
                       "\t# indented comment\n"
                       "drives-correct = N\n"
                       "install-drive = D\n"
                       "wordperfect-directory =\n"
                       "dos-directory = \"  DOS \"\"X\"\" \"\n"
                       "insert-boot-disk = A:BOOT B:\"BLANK 1\"";
    EXPECT_EQ(parse_ok(text), (std::vector<parsed>{
                                  {"menu", "A", 3},
                                  {"install-drive", "c", 4},
                                  {"drives-correct", "N", 6},
                                  {"install-drive", "D", 7},
                                  {"wordperfect-directory", "", 8},
                                  {"dos-directory", "  DOS \"X\" ", 9},
                                  {"insert-boot-disk", "A:BOOT B:\"BLANK 1\"", 10},
                              }));
}

TEST(AnswerFileText, RefusesALineItCannotReadNamingTheLine)
{
    // Names are matched with their case, so Menu is refused where menu is taken. Text after a
    // closing quote gives the same message as a quote that never closes.
    struct {
        const char* text;
        int line;
        const char* what;
    } cases[] = {
        {"menu = A\nboot drive C\n", 2, "not an answer: a line is \"question = answer\" or a comment starting with #"},
        {"= C\n", 1, "no question named before the ="},
        {"menu = A\n\nboot_drive = C\n", 3, "no question is named \"boot_drive\""},
        {"Menu = A\n", 1, "no question is named \"Menu\""},
        {"dos-directory = \"DOS\n", 1, "the quotes of the answer do not close at its end"},
        {"dos-directory = \"DOS\" X\n", 1, "the quotes of the answer do not close at its end"},
    };
    for (const auto& c : cases) {
        std::vector<file_answer> answers;
        answer_file_error e = parse_answer_file(c.text, answers);
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.what, c.what) << c.text;
    }
}

// What a recording writes reads back as the same answer, quoted only where
// it must be.
TEST(AnswerFileText, RecordedLinesReadBackAsTheAnswerGiven)
{
    // Quotes are needed for a blank at either end or a quote at the start: "Q is written as an
    // opening quote, a doubled quote, Q and a closing quote. A quote further in or a leading #
    // stays bare, as a comment can only start the line.
    struct {
        const char* answer;
        const char* line;
    } cases[] = {
        {"C", "install-drive = C"},
        {"", "install-drive ="},
        {"WP 51", "install-drive = WP 51"},
        {" DOS", "install-drive = \" DOS\""},
        {"DOS ", "install-drive = \"DOS \""},
        {"\"Q", "install-drive = \"\"\"Q\""},
        {"A\"B", "install-drive = A\"B"},
        {"#1", "install-drive = #1"},
    };
    for (const auto& c : cases) {
        std::string line = answer_file_line("install-drive", c.answer);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(parse_ok(line), (std::vector<parsed>{{"install-drive", c.answer, 1}})) << line;
    }
}

TEST(AnswerFileText, EveryQuestionNameIsOneAFileMayUse)
{
    for (std::string_view name : question_names)
        EXPECT_EQ(parse_ok(std::string(name) + " = x\n").size(), 1u) << name;
    // Adding or removing a question name fails here until this count is changed too.
    EXPECT_EQ(question_names.size(), 13u);
}

TEST(DisketteAnswer, NamesTheDisketteOfEachDrive)
{
    // Drives count from 0, so C: gives 2. The drive letter may be in either case, but the label
    // keeps its own.
    struct {
        const char* text;
        std::vector<std::pair<int, std::string>> choices;
    } cases[] = {
        {"A:BOOT B:BLANK1", {{0, "BOOT"}, {1, "BLANK1"}}},
        {"  b:blank2 ", {{1, "blank2"}}},
        {"A:\"my boot\" B:\"say \"\"hi\"\"\"", {{0, "my boot"}, {1, "say \"hi\""}}},
        {"C:disk.img", {{2, "disk.img"}}},
    };
    for (const auto& c : cases) {
        std::vector<diskette_choice> choices;
        // An empty message means the answer was accepted.
        EXPECT_EQ(parse_diskette_answer(c.text, choices), "") << c.text;
        std::vector<std::pair<int, std::string>> got;
        for (const diskette_choice& d : choices)
            got.emplace_back(d.drive, d.label);
        EXPECT_EQ(got, c.choices) << c.text;
    }
}

TEST(DisketteAnswer, RefusesWhatNamesNoDiskette)
{
    // K is the first letter past the last drive, J. The repeated drive is found although its
    // letters differ in case, and the message names it in upper case.
    struct {
        const char* text;
        const char* what;
    } cases[] = {
        {"", "no diskette given: the answer names the diskette of each drive, as in A:BOOT B:BLANK1, or is Esc"},
        {"BOOT", "each diskette is given as a drive letter A to J, a colon and its label, as in A:BOOT"},
        {"K:BOOT", "each diskette is given as a drive letter A to J, a colon and its label, as in A:BOOT"},
        {"A:", "no label given for A:"},
        {"A:\"BOOT", "the quotes of a label do not close"},
        {"A:\"BOOT\"X", "a blank must follow the closing quote of a label"},
        {"A:BOOT a:DIST", "A: is given twice"},
    };
    for (const auto& c : cases) {
        std::vector<diskette_choice> choices;
        EXPECT_EQ(parse_diskette_answer(c.text, choices), c.what) << c.text;
    }
}

}  // namespace
