// The answer source of the questions: the keyboard, or an answer file read
// whole before the run starts; and the recording of the answers given.
#include "answers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "pc/dos_services.h"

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

struct answer_state {
    bool from_file = false;
    std::string file_name;  // as given, for the messages
    std::vector<file_answer> answers;
    // Where each question's search for its next answer starts.
    std::map<std::string, std::size_t, std::less<>> next;
    std::map<std::string, int, std::less<>> taken;
    std::FILE* recording = nullptr;
};

answer_state source;
// The line of the answer taken last, for the log.
int last_line = 0;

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

[[noreturn]] void end_with_answer_failure(const std::string& where, const std::string& what)
{
    std::string line = "install: " + where + ": " + what;
    std::fprintf(stderr, "%s\n", line.c_str());
    dos::log_entry("failure: " + where + ": " + what);
    // Ended as at Esc, the screen cleared: it is no closing message.
    dos::restore_normal_attribute();
    dos::clear_screen();
    dos::end_program(1);
}

}  // namespace

answer_file_error parse_answer_file(std::string_view text, std::vector<file_answer>& answers)
{
    answers.clear();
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

std::string use_answer_file(const std::string& path)
{
    // "-" is standard input, so that a script can pipe its answers in.
    bool from_stdin = path == "-";
    std::string name = from_stdin ? "standard input" : path;
    std::ifstream file;
    if (!from_stdin) {
        file.open(path, std::ios::binary);
        if (!file)
            return name + ": " + std::strerror(errno);
    }
    std::istream& in = from_stdin ? std::cin : file;
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (in.bad())
        return name + ": cannot be read";
    std::vector<file_answer> answers;
    answer_file_error e = parse_answer_file(text, answers);
    if (e.line != 0)
        return name + ":" + std::to_string(e.line) + ": " + e.what;
    source.from_file = true;
    source.file_name = name;
    source.answers = std::move(answers);
    source.next.clear();
    source.taken.clear();
    return {};
}

std::string record_answers(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return path + ": " + std::strerror(errno);
    std::fprintf(f,
                 "# Answers of an installation, recorded by install --record on %s.\n"
                 "# Repeat it with: install --answers FILE. One answer a line: question = answer.\n",
                 dos::local_time_text().c_str());
    std::fflush(f);
    source.recording = f;
    return {};
}

bool answers_from_file()
{
    return source.from_file;
}

file_answer take_answer(const char* question)
{
    std::size_t& at = source.next[question];
    for (; at < source.answers.size(); ++at) {
        if (source.answers[at].question == question) {
            ++source.taken[question];
            last_line = source.answers[at].line;
            return source.answers[at++];
        }
    }
    int taken = source.taken[question];
    std::string what = taken == 0 ? "the file has no answer for it"
                                  : "the file has no answer for it this time (it is asked again; the file answers it " +
                                        std::to_string(taken) + (taken == 1 ? " time)" : " times)");
    end_with_answer_failure(source.file_name, std::string("question ") + question + ": " + what);
}

void refuse_answer(const file_answer& answer, const std::string& why)
{
    end_with_answer_failure(source.file_name + ":" + std::to_string(answer.line),
                            "question " + answer.question + ": answer \"" + answer.text + "\" refused: " + why);
}

void answer_given(const char* question, const std::string& answer)
{
    std::string line = answer_file_line(question, answer);
    if (source.from_file)
        dos::log_entry("answer " + line + "  (" + source.file_name + ":" + std::to_string(last_line) + ")");
    else
        dos::log_entry("answer " + line + "  (keys)");
    if (source.recording) {
        std::fprintf(source.recording, "%s\n", line.c_str());
        std::fflush(source.recording);
    }
}

}  // namespace installer
