// Where the installer's questions take their answers: the keyboard, as
// always, or an answer file (install --answers) read whole at the start.
// Each question has a stable name, which the flows pass to the prompt that
// asks it; with install --record each answer given at the keyboard goes
// into a file of the same form, so that the run can be repeated.
//
// An answer file: one answer a line, "question = answer"; blank lines and
// lines whose first character (after blanks) is '#' are comments. Blanks
// around the answer are dropped; an answer in double quotes is taken as it
// stands between them, a doubled quote standing for one. A question asked
// more than once (the drives asked again after an N) takes its answers in
// the order they stand in the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/outcome.h"

namespace installer {

// The names of the questions.
namespace question {
inline constexpr const char* menu = "menu";
inline constexpr const char* install_drive = "install-drive";
inline constexpr const char* boot_drive = "boot-drive";
inline constexpr const char* drives_correct = "drives-correct";
inline constexpr const char* program_directory = "program-directory";
inline constexpr const char* directory_correct = "directory-correct";
inline constexpr const char* dos_directory = "dos-directory";
inline constexpr const char* wordperfect_directory = "wordperfect-directory";
inline constexpr const char* directories_correct = "directories-correct";
inline constexpr const char* insert_boot_disk = "insert-boot-disk";
inline constexpr const char* insert_postrider_disk = "insert-postrider-disk";
inline constexpr const char* insert_another_disk = "insert-another-disk";
inline constexpr const char* insert_formatted_disk = "insert-formatted-disk";
}  // namespace question

// Every question name; an answer file may name no other.
extern const std::vector<std::string_view> question_names;

// One answer of a file, with the line it stands on (from 1).
struct file_answer {
    std::string question;
    std::string text;
    int line = 0;
};

// What is wrong with an answer file's text: the line and what; line 0 when
// nothing is.
struct answer_file_error {
    int line = 0;
    std::string what;
};

// Reads the text of an answer file into its answers, in file order.
answer_file_error parse_answer_file(std::string_view text, std::vector<file_answer>& answers);
// The line a recording writes for an answer: the question, " = ", and the
// answer, quoted when parse_answer_file would not give it back as it is.
std::string answer_file_line(std::string_view question, std::string_view answer);

// The answer of an "Insert ..." screen: which diskette each drive holds.
struct diskette_choice {
    int drive = 0;  // 0 = A:
    std::string label;
};
// Reads "A:BOOT B:BLANK1" (a label with blanks in double quotes, a doubled
// quote for one). Empty on success, else what is wrong.
std::string parse_diskette_answer(std::string_view text, std::vector<diskette_choice>& choices);
// The diskettes now in A: and B: (those of the two that exist), in that form.
std::string diskettes_now();

// Reads and checks an answer file ("-": standard input); from then on every
// question takes its answer from it. The file must be a regular file of at
// most 1 MiB (standard input anything that ends within that); a UTF-8
// byte-order mark at its start is skipped. Empty on success, else the one
// line to show ("FILE:LINE: what is wrong"), before anything is changed.
// At the program's end, each answer no question took is named on standard
// error (unless the run ended at an answer that did not do).
std::string use_answer_file(const std::string& path);
// The file at path is the answer file in use (the same name, or the same
// device and inode).
bool is_answer_file(const std::string& path);
// Opens the file at path for the recording without changing it yet (made
// when missing; a regular file, a fifo that a program reads from, or a
// character device). Empty on success, else the line to show.
std::string open_recording(const std::string& path);
// The recording begins: the file emptied and its header written; from now
// on each answer given at the keyboard goes into it. A recording that
// cannot be written is said once (dos::report_output_lost).
void start_recording();
// The run was refused before it began: the file is closed, and removed
// when open_recording made it.
void give_up_recording();
bool answers_from_file();

// The question's next answer in the file. A question the file does not
// answer (or no longer) ends the run at once: refused, its closing text one
// line for standard error naming the question.
outcome take_answer(const char* question, file_answer& answer);
// The file's answer taken last does not do for its question: refused, its
// closing text one line for standard error ("install: FILE:LINE: question
// NAME: answer "X" refused: why"), the same line in the log.
outcome refuse_answer(const std::string& why);
// An answer its question does not take (what: "question = answer"). From
// the file it is refused as above; at the keys it goes into the log
// ("refused what: why"), and the run goes on to ask again.
outcome answer_not_taken(const std::string& what, const std::string& why);
// An answer the question took, from the keys or from the file: into the log,
// and into the recording.
void answer_given(const char* question, const std::string& answer);

}  // namespace installer
