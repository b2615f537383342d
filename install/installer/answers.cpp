// The answer source of the questions: the keyboard, or an answer file read
// whole before the run starts; and the recording of the answers given.
#include "answers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/account.h"
#include "pc/console/console.h"
#include "pc/console/program_end.h"
#include "pc/drives/drives.h"
#include "pc/log/log.h"

namespace installer {

const std::vector<std::string_view> question_names = {
    question::menu,
    question::install_drive,
    question::boot_drive,
    question::drives_correct,
    question::program_directory,
    question::directory_correct,
    question::dos_directory,
    question::wordperfect_directory,
    question::directories_correct,
    question::insert_boot_disk,
    question::insert_postrider_disk,
    question::insert_another_disk,
    question::insert_formatted_disk,
};

namespace {

// An answer file is a few hundred bytes: one far larger is no answer file
// (a device that never ends, a file named by mistake).
constexpr std::size_t most_answer_bytes = 1024 * 1024;

struct answer_state {
    bool from_file = false;
    std::string file_name;  // as given, for the messages
    std::string path;       // as given on the command line
    dev_t device = 0;       // the file as opened, to know it under another name
    ino_t inode = 0;
    std::vector<file_answer> answers;
    std::vector<bool> used;  // for each answer: a question took it
    // Where each question's search for its next answer starts.
    std::map<std::string, std::size_t, std::less<>> next;
    std::map<std::string, int, std::less<>> taken;
    // The run ended at an answer that did not do: the answers after it are
    // not named as left over.
    bool ended_at_answer = false;
    std::FILE* recording = nullptr;
    std::string recording_name;
    bool recording_made = false;  // made by open_recording: given up, it goes again
};

answer_state source;
// The answer taken last: the one a refusal is about, and its line for the log.
file_answer last_taken;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The text between the quotes of "..." with "" for one quote; false when
// the quotes do not close at the end.
bool unquote(std::string_view s, std::string& out)
{
    out.clear();
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] != '"') {
            out.push_back(s[i]);
        } else if (i + 1 < s.size() && s[i + 1] == '"') {
            out.push_back('"');
            ++i;
        } else {
            return i + 1 == s.size();
        }
    }
    return false;
}

bool known_question(std::string_view name)
{
    return std::find(question_names.begin(), question_names.end(), name) != question_names.end();
}

void name_answers_left_over();

// The run ends at an answer that did not do: the screen cleared as at Esc,
// since it is no closing message.
outcome answer_failure(const std::string& where, const std::string& what)
{
    source.ended_at_answer = true;
    name_answers_left_over();
    closing_text c;
    c.error_line = "install: " + where + ": " + what;
    c.failure = where + ": " + what;
    return refused(c);
}

}  // namespace

answer_file_error parse_answer_file(std::string_view text, std::vector<file_answer>& answers)
{
    answers.clear();
    // Editors on some systems begin a UTF-8 file with a byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    int number = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        std::string_view raw = text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        from = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#')
            continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return {number, "not an answer: a line is \"question = answer\" or a comment starting with #"};
        std::string_view name = trimmed(line.substr(0, eq));
        if (name.empty())
            return {number, "no question named before the ="};
        if (!known_question(name))
            return {number, "no question is named \"" + std::string(name) + "\""};
        std::string_view value = trimmed(line.substr(eq + 1));
        file_answer a{std::string(name), std::string(value), number};
        if (!value.empty() && value.front() == '"' && !unquote(value, a.text))
            return {number, "the quotes of the answer do not close at its end"};
        answers.push_back(std::move(a));
    }
    return {};
}

std::string answer_file_line(std::string_view question, std::string_view answer)
{
    bool as_is = answer.empty() || (!is_blank(answer.front()) && !is_blank(answer.back()) && answer.front() != '"' &&
                                    answer.find_first_of("\r\n") == std::string_view::npos);
    std::string line = std::string(question) + " =";
    if (answer.empty())
        return line;
    line += ' ';
    if (as_is)
        return line + std::string(answer);
    line += '"';
    for (char c : answer)
        line += c == '"' ? std::string("\"\"") : std::string(1, c);
    return line + '"';
}

std::string parse_diskette_answer(std::string_view text, std::vector<diskette_choice>& choices)
{
    choices.clear();
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i == text.size())
            break;
        int drive = dos::drive_number(text[i]);
        if (drive < 0 || i + 1 >= text.size() || text[i + 1] != ':')
            return "each diskette is given as a drive letter A to J, a colon and its label, as in A:BOOT";
        i += 2;
        diskette_choice c{drive, {}};
        if (i < text.size() && text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size())
                    return "the quotes of a label do not close";
                if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                    c.label.push_back('"');
                    ++i;
                } else if (text[i] == '"') {
                    ++i;
                    break;
                } else {
                    c.label.push_back(text[i]);
                }
            }
            if (i < text.size() && !is_blank(text[i]))
                return "a blank must follow the closing quote of a label";
        } else {
            while (i < text.size() && !is_blank(text[i]))
                c.label.push_back(text[i++]);
        }
        if (c.label.empty())
            return std::string("no label given for ") + dos::drive_letter(drive) + ":";
        for (const diskette_choice& other : choices)
            if (other.drive == drive)
                return std::string(1, dos::drive_letter(drive)) + ": is given twice";
        choices.push_back(std::move(c));
    }
    if (choices.empty())
        return "no diskette given: the answer names the diskette of each drive, as in A:BOOT B:BLANK1, or is Esc";
    return {};
}

std::string diskettes_now()
{
    std::string text;
    for (int drive = 0; drive < 2; ++drive) {
        if (!dos::drive_exists(drive))
            continue;
        std::string label = dos::diskette_label(drive);
        bool plain = !label.empty() && label.find_first_of(" \t\"") == std::string::npos;
        if (!text.empty())
            text += ' ';
        text += std::string(1, dos::drive_letter(drive)) + ":";
        if (plain) {
            text += label;
            continue;
        }
        text += '"';
        for (char c : label)
            text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
    }
    return text;
}

namespace {

// What kind of file it is, for a message that says why it will not do.
std::string file_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a fifo";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Reads at most limit + 1 bytes, so that a larger file is known as such
// without reading it all. Empty on success, else why not.
std::string read_bounded(int fd, std::size_t limit, std::string& text)
{
    char block[64 * 1024];
    while (text.size() <= limit) {
        ssize_t n = ::read(fd, block, std::min(sizeof block, limit + 1 - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::strerror(errno);
        if (n == 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
    }
    return {};
}

// Opens the answer file, checks that it is one, and reads it whole; "-" is
// standard input, which may be anything that can be read to its end.
std::string read_answer_file(const std::string& path, const std::string& name, std::string& text)
{
    bool from_stdin = path == "-";
    // Without waiting: a fifo that no program writes to must not block.
    int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return name + ": " + std::strerror(errno);
    struct stat st {};
    std::string wrong;
    if (::fstat(fd, &st) != 0)
        wrong = name + ": " + std::strerror(errno);
    else if (!from_stdin && !S_ISREG(st.st_mode))
        wrong = name + ": " + file_kind(st.st_mode) + ", not an answer file (a plain text file, or - for standard input)";
    else if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > most_answer_bytes)
        wrong = name + ": " + std::to_string(st.st_size) + " bytes, more than the 1 MiB an answer file may have";
    else if (std::string why = read_bounded(fd, most_answer_bytes, text); !why.empty())
        wrong = name + ": cannot be read: " + why;
    else if (text.size() > most_answer_bytes)
        wrong = name + ": more than the 1 MiB an answer file may have";
    source.device = st.st_dev;
    source.inode = st.st_ino;
    if (!from_stdin)
        ::close(fd);
    return wrong;
}

// The same file: the same name, or the same device and inode.
bool same_file(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    namespace fs = std::filesystem;
    std::error_code ec1, ec2;
    return fs::weakly_canonical(fs::absolute(a), ec1) == fs::weakly_canonical(fs::absolute(b), ec2) && !ec1 && !ec2;
}

// Each answer of the file that no question took, named at the end of a run
// that did not end at an answer: given to the PC afresh whenever that
// changes, so that it is there however the run ends.
void name_answers_left_over()
{
    std::vector<dos::end_line> lines;
    if (source.from_file && !source.ended_at_answer) {
        for (std::size_t i = 0; i < source.answers.size(); ++i) {
            if (source.used[i])
                continue;
            const file_answer& a = source.answers[i];
            std::string line = source.file_name + ":" + std::to_string(a.line) +
                               ": no question took the answer " + answer_file_line(a.question, a.text);
            lines.push_back({"install: " + line, "left over: " + line});
        }
    }
    dos::set_end_lines(std::move(lines));
}

}  // namespace

std::string use_answer_file(const std::string& path)
{
    std::string name = path == "-" ? "standard input" : path;
    std::string text;
    if (std::string wrong = read_answer_file(path, name, text); !wrong.empty())
        return wrong;
    std::vector<file_answer> answers;
    answer_file_error e = parse_answer_file(text, answers);
    if (e.line != 0)
        return name + ":" + std::to_string(e.line) + ": " + e.what;
    source.from_file = true;
    source.file_name = name;
    source.path = path;
    source.used.assign(answers.size(), false);
    source.answers = std::move(answers);
    source.next.clear();
    source.taken.clear();
    source.ended_at_answer = false;
    name_answers_left_over();
    return {};
}

bool is_answer_file(const std::string& path)
{
    if (!source.from_file)
        return false;
    if (source.path != "-" && same_file(source.path, path))
        return true;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == source.device && st.st_ino == source.inode;
}

namespace {

// The recording could not be written: said once, and it ends there.
void recording_lost()
{
    std::string why = std::strerror(errno);
    std::fclose(source.recording);
    source.recording = nullptr;
    dos::report_output_lost("install: the recording " + source.recording_name + " cannot be written (" + why +
                            "); the installation goes on without it");
}

bool flushed(std::FILE* f)
{
    return std::fflush(f) == 0 && !std::ferror(f);
}

}  // namespace

std::string open_recording(const std::string& path)
{
    // Nothing is truncated here, and a fifo without a reader fails at once:
    // the run may still be refused before the recording starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0644);
    source.recording_made = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0)
        return path + ": " +
               (errno == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) ? "a fifo that no program reads from"
                                                                                        : std::strerror(errno));
    std::string wrong;
    if (::fstat(fd, &st) != 0)
        wrong = path + ": " + std::strerror(errno);
    else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        wrong = path + ": " + file_kind(st.st_mode) + ", not a file a recording can go to";
    std::FILE* f = wrong.empty() ? ::fdopen(fd, "w") : nullptr;
    if (!f) {
        if (wrong.empty())
            wrong = path + ": " + std::strerror(errno);
        ::close(fd);
        if (source.recording_made)
            ::unlink(path.c_str());
        return wrong;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    source.recording = f;
    source.recording_name = path;
    return {};
}

void start_recording()
{
    std::FILE* f = source.recording;
    if (!f)
        return;
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(::fileno(f), 0) != 0)
        return recording_lost();
    std::fprintf(f,
                 "# Answers of an installation, recorded by install --record on %s.\n"
                 "# Repeat it with: install --answers FILE. One answer a line: question = answer.\n",
                 dos::local_time_text().c_str());
    if (!flushed(f))
        recording_lost();
}

void give_up_recording()
{
    if (!source.recording)
        return;
    std::fclose(source.recording);
    source.recording = nullptr;
    if (source.recording_made)
        ::unlink(source.recording_name.c_str());
}

bool answers_from_file()
{
    return source.from_file;
}

outcome take_answer(const char* question, file_answer& answer)
{
    std::size_t& at = source.next[question];
    for (; at < source.answers.size(); ++at) {
        if (source.answers[at].question == question) {
            ++source.taken[question];
            source.used[at] = true;
            name_answers_left_over();
            last_taken = source.answers[at];
            answer = source.answers[at++];
            return going_on();
        }
    }
    int taken = source.taken[question];
    std::string what = taken == 0 ? "the file has no answer for it"
                                  : "the file has no answer for it this time (it is asked again; the file answers it " +
                                        std::to_string(taken) + (taken == 1 ? " time)" : " times)");
    return answer_failure(source.file_name, std::string("question ") + question + ": " + what);
}

outcome refuse_answer(const std::string& why)
{
    return answer_failure(source.file_name + ":" + std::to_string(last_taken.line),
                          "question " + last_taken.question + ": answer \"" + last_taken.text + "\" refused: " + why);
}

outcome answer_not_taken(const std::string& what, const std::string& why)
{
    if (source.from_file)
        return refuse_answer(why);
    dos::log_entry("refused " + what + ": " + why);
    return going_on();
}

void answer_given(const char* question, const std::string& answer)
{
    std::string line = answer_file_line(question, answer);
    if (source.from_file)
        dos::log_entry("answer " + line + "  (" + source.file_name + ":" + std::to_string(last_taken.line) + ")");
    else
        dos::log_entry("answer " + line + "  (keys)");
    if (source.recording) {
        std::fprintf(source.recording, "%s\n", line.c_str());
        if (!flushed(source.recording))
            recording_lost();
    }
}

}  // namespace installer
