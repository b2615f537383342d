// The built-in command interpreter: drive changes, COPY, DEL/ERASE and CLS, with > and >> redirection.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console/console_internal.h"
#include "pc/drives/drives.h"
#include "pc/files/files.h"
#include "pc/interpreter/interpreter.h"
#include "pc/names/dos_names.h"
#include "pc/pc_state.h"
#include "pc/files/directories.h"
#include "pc/log/log.h"

namespace dos {

using namespace internal;

namespace {

// ===================================================================
// The report of the running command
// ===================================================================

// Where the running command's report goes: standard output, the file named
// by > or >> (a temporary that takes its name when the command is done), or
// nowhere (>NUL).
// (pc_state.h)
report_channel& report = the_pc.booted.report;
// Every line of the running command's report, wherever it went, for the log.
std::string& report_text = the_pc.booted.report_text;

// One line of the report, ended with CR LF as DOS writes it.
void say(std::string_view text)
{
    report_text.append(text);
    report_text += '\n';
    if (report.discard)
        return;
    std::string line = std::string(text) + "\r\n";
    if (report.file)
        write_block(report.file, line.data(), line.size());
    else
        emit_standard_output(line);
}

std::string with_drive(const char* text, int drive)
{
    return std::string(text) + drive_letter(drive);
}

void report_bad_command() { say("Bad command or file name"); }
void report_syntax_error() { say("Syntax error"); }
void report_missing_parameter() { say("Required parameter missing"); }
void report_too_many_parameters(std::string_view extra)
{
    say("Too many parameters - " + std::string(extra));
}
void report_invalid_switch(std::string_view sw) { say("Invalid switch - " + std::string(sw)); }
void report_invalid_drive() { say("Invalid drive specification"); }
void report_access_denied() { say("Access denied"); }
void report_file_not_found() { say("File not found"); }
void report_file_not_found(std::string_view name) { say("File not found - " + std::string(name)); }
void report_onto_itself() { say("File cannot be copied onto itself"); }
void report_several_onto_one(std::string_view target)
{
    say("Cannot copy several files onto one file - " + std::string(target));
}

// DOS's critical-error wording, without its Abort, Retry, Fail? question.
void report_not_ready(int drive, bool writing)
{
    say(with_drive(writing ? "Not ready writing drive " : "Not ready reading drive ", drive));
}
void report_write_protected(int drive) { say(with_drive("Write protect error writing drive ", drive)); }
void report_read_fault(int drive) { say(with_drive("Read fault error reading drive ", drive)); }
void report_write_fault(int drive) { say(with_drive("Write fault error writing drive ", drive)); }
void report_disk_full() { say("Insufficient disk space"); }

// A write that failed: a full disk in DOS's words for it, else a write fault.
void report_written_badly(dos_error e, int drive)
{
    if (e == dos_error::insufficient_disk_space)
        report_disk_full();
    else
        report_write_fault(drive);
}

void report_files_copied(int count)
{
    char line[40];
    std::snprintf(line, sizeof line, "%9d file(s) copied", count);
    say(line);
}

// Reports a failed service in DOS's words; drive is the one read or written.
void report_error(dos_error e, int drive, bool writing)
{
    switch (e) {
    case dos_error::invalid_drive: report_invalid_drive(); break;
    case dos_error::not_ready: report_not_ready(drive, writing); break;
    case dos_error::write_protected: report_write_protected(drive); break;
    case dos_error::access_denied: report_access_denied(); break;
    case dos_error::read_fault: report_read_fault(drive); break;
    case dos_error::write_fault: report_write_fault(drive); break;
    case dos_error::insufficient_disk_space: report_disk_full(); break;
    default: say(error_text(e)); break;
    }
}

// ===================================================================
// Command line parsing
// ===================================================================

// A command line with its redirection taken out.
struct command_line {
    std::string text;
    std::string redirect_name;
    bool redirected = false;
    bool append = false;
};

bool is_word_end(char c)
{
    return c == ' ' || c == '\t' || c == '>' || c == '<' || c == '|';
}

// Takes ">name", "> name" and ">>name" out of the line, wherever they stand;
// the last one wins. False when a > has no name after it.
bool split_redirection(std::string_view line, command_line& cmd)
{
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '>') {
            cmd.text += line[i++];
            continue;
        }
        cmd.append = i + 1 < line.size() && line[i + 1] == '>';
        i += cmd.append ? 2 : 1;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !is_word_end(line[i]))
            ++i;
        if (i == start)
            return false;
        cmd.redirect_name = std::string(line.substr(start, i - start));
        cmd.redirected = true;
        cmd.text += ' ';
    }
    return true;
}

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=' || c == '\r' || c == '\n';
}

// Splits a line into words. '/' is DOS's switch character: it starts a word.
std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_separator(c) || (c == '/' && !word.empty())) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        }
        if (!is_separator(c))
            word += c;
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

bool is_switch(const std::string& word) { return word[0] == '/'; }

bool is_drive_designator(const std::string& word)
{
    return word.size() == 2 && word[1] == ':' && is_letter(word[0]);
}

using switch_test = bool (*)(const std::string& sw);

bool no_switch_known(const std::string&) { return false; }

// Takes the names among a command's arguments: at least one, at most most.
// A switch that known accepts is passed over; any other is refused first.
bool take_names(const std::vector<std::string>& args, std::size_t most, switch_test known,
                std::vector<std::string>& names)
{
    for (const std::string& a : args) {
        if (is_switch(a) && !known(a)) {
            report_invalid_switch(a);
            return false;
        }
        if (!is_switch(a))
            names.push_back(a);
    }
    if (names.empty()) {
        report_missing_parameter();
        return false;
    }
    if (names.size() > most) {
        report_too_many_parameters(names[most]);
        return false;
    }
    return true;
}

bool has_wildcard(std::string_view name)
{
    return name.find_first_of("*?") != std::string_view::npos;
}

// ===================================================================
// Names and the files they stand for
// ===================================================================

// A missing last part is no failure: it names a file still to be made.
bool resolve_failed(const resolved_path& r)
{
    return r.error != dos_error::none;
}

bool is_plain_file(const resolved_path& r)
{
    return !resolve_failed(r) && r.exists && !r.is_directory && !r.is_null_device;
}

bool is_directory(const resolved_path& r)
{
    return !resolve_failed(r) && r.exists && r.is_directory;
}

// The files a source or DEL name stands for: one file, every file matching a
// pattern, or every file of a directory (a bare drive, a path ending in \).
struct file_set {
    std::string prefix;              // drive and directory as typed
    std::vector<std::string> names;  // DOS names found there
    bool listed = false;             // DOS names each file of a pattern as it goes
};

file_set find_files(const std::string& path)
{
    file_set set;
    path_parts parts = split_last_part(path);
    set.prefix = parts.prefix;
    std::string pattern = parts.name.empty() ? "*.*" : parts.name;
    if (!has_wildcard(pattern)) {
        resolved_path r = resolve_path(path);
        // Kept as typed, so that the file used later is the one resolved
        // now: among host names alike but for case, the one spelled so.
        if (is_plain_file(r)) {
            set.names.push_back(parts.name);
            return set;
        }
        if (!is_directory(r))
            return set;
        set.prefix = path + "\\";
        pattern = "*.*";
    }
    set.listed = true;
    for (const dir_entry& e : list_directory(set.prefix + pattern))
        set.names.push_back(e.name);
    return set;
}

// Why a name found nothing: its drive or directory, else no such file.
dos_error why_none_found(const file_set& set, int& drive)
{
    resolved_path dir = resolve_path(set.prefix + ".");
    drive = dir.drive;
    if (resolve_failed(dir))
        return dir.error;
    return is_directory(dir) ? dos_error::file_not_found : dos_error::path_not_found;
}

// DOS's way with a wildcard target, base name and extension apart: ? takes
// the source's character at that place, * the rest of the source's part.
std::string fill_part(std::string_view pattern, std::string_view part)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*') {
            if (i < part.size())
                out += part.substr(i);
            break;
        }
        if (pattern[i] != '?')
            out += pattern[i];
        else if (i < part.size())
            out += part[i];
    }
    return out;
}

struct name_parts {
    std::string base;
    std::string ext;
};

name_parts split_name(const std::string& name)
{
    std::size_t dot = name.find('.');
    if (dot == std::string::npos)
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string apply_pattern(const std::string& pattern, const std::string& name)
{
    name_parts p = split_name(pattern), n = split_name(name);
    std::string base = fill_part(p.base, n.base);
    std::string ext = fill_part(p.ext, n.ext);
    return ext.empty() ? base : base + "." + ext;
}

// ===================================================================
// COPY
// ===================================================================

enum class target_kind { directory, file, pattern };

// What one COPY will do, settled before any file is touched.
struct copy_plan {
    file_set sources;
    target_kind kind = target_kind::directory;
    std::string target_prefix;  // directory of the targets, as typed
    std::string target_name;    // the file name or the pattern
    bool to_null = false;
};

bool copy_switch_known(const std::string& sw)
{
    std::string s = upper_case(sw);
    return s == "/B" || s == "/V" || s == "/Y" || s == "/-Y";
}

bool plan_sources(const std::string& source, copy_plan& plan)
{
    plan.sources = find_files(source);
    if (!plan.sources.names.empty())
        return true;
    int drive = 0;
    dos_error e = why_none_found(plan.sources, drive);
    if (e == dos_error::file_not_found)
        report_file_not_found(source);
    else
        report_error(e, drive, false);
    return false;
}

bool plan_target(const std::string& destination, copy_plan& plan)
{
    if (destination.empty())
        return true;  // the current directory of the current drive
    path_parts parts = split_last_part(destination);
    bool in_directory = has_wildcard(parts.name) || parts.name.empty();
    resolved_path r = resolve_path(in_directory ? parts.prefix + "." : destination);
    if (!resolve_failed(r) && in_directory && !is_directory(r))
        r.error = dos_error::path_not_found;
    if (resolve_failed(r)) {
        report_error(r.error, r.drive, true);
        return false;
    }
    if (has_wildcard(parts.name)) {
        plan.kind = target_kind::pattern;
        plan.target_prefix = parts.prefix;
        plan.target_name = parts.name;
    } else if (is_directory(r)) {
        plan.target_prefix = parts.name.empty() ? destination : destination + "\\";
    } else {
        plan.kind = target_kind::file;
        plan.target_prefix = parts.prefix;
        plan.target_name = parts.name;
        plan.to_null = r.is_null_device;
    }
    return true;
}

// The target's name below target_prefix.
std::string target_of(const copy_plan& plan, const std::string& name)
{
    switch (plan.kind) {
    case target_kind::file: return plan.target_name;
    case target_kind::pattern: return apply_pattern(plan.target_name, name);
    default: return name;
    }
}

// Set when a target did not fit: DOS's COPY stops there.
bool& disk_full = the_pc.booted.disk_full;

// A directory of a COPY's names, resolved at its first file for all the
// others: each then costs the lookup of its own name only.
struct copy_directory {
    std::string prefix;  // as typed
    std::optional<resolved_path> resolved;
};

resolved_path resolve_below(copy_directory& dir, const std::string& name)
{
    if (!dir.resolved) {
        dir.resolved = resolve_path(dir.prefix + ".");
        if (!is_directory(*dir.resolved))
            dir.resolved->error = dos_error::path_not_found;  // then each name is taken whole
    }
    if (std::optional<resolved_path> r = resolve_path_in(*dir.resolved, name))
        return std::move(*r);
    return resolve_path(dir.prefix + name);
}

// Copies one file; a failed copy leaves no partial target. True when done.
bool copy_one_file(copy_directory& from_dir, const std::string& from, copy_directory& to_dir, const std::string& to)
{
    resolved_path target = resolve_below(to_dir, to);
    if (resolve_failed(target)) {
        report_error(target.error, target.drive, true);
        return false;
    }
    resolved_path source = resolve_below(from_dir, from);
    copy_result result = copy_resolved(source, target, command_copy_block_size);
    int source_drive = source.drive;
    switch (result.failed_at) {
    case copy_step::done: return true;
    case copy_step::onto_itself: report_onto_itself(); break;
    case copy_step::open_source: report_error(result.error, source_drive, false); break;
    case copy_step::create_target:
        report_error(result.error, target.drive, true);
        disk_full = result.error == dos_error::insufficient_disk_space;
        break;
    case copy_step::read: report_read_fault(source_drive); break;
    case copy_step::write:
        disk_full = result.error == dos_error::insufficient_disk_space;
        report_written_badly(result.error, target.drive);
        break;
    case copy_step::rename:
        disk_full = result.error == dos_error::insufficient_disk_space;
        report_error(result.error, target.drive, true);
        break;
    }
    return false;
}

int cmd_copy(const std::vector<std::string>& args)
{
    // Switches are checked and otherwise ignored: the copy is always binary.
    std::vector<std::string> names;
    if (!take_names(args, 2, copy_switch_known, names))
        return 1;
    names.resize(2);  // the destination may be left out
    copy_plan plan;
    if (!plan_sources(names[0], plan) || !plan_target(names[1], plan)) {
        report_files_copied(0);
        return 1;
    }
    // DOS would join them into one file; a plain copy cannot, so it refuses.
    if (plan.sources.names.size() > 1 && plan.kind == target_kind::file && !plan.to_null) {
        report_several_onto_one(names[1]);
        report_files_copied(0);
        return 1;
    }
    int copied = 0;
    disk_full = false;
    copy_directory from_dir{plan.sources.prefix, std::nullopt};
    copy_directory to_dir{plan.target_prefix, std::nullopt};
    const std::string shown_prefix = upper_case(plan.sources.prefix);
    for (const std::string& name : plan.sources.names) {
        if (plan.sources.listed)
            say(shown_prefix + name);
        if (copy_one_file(from_dir, name, to_dir, target_of(plan, name)))
            ++copied;
        else if (disk_full)
            break;
    }
    report_files_copied(copied);
    return copied == static_cast<int>(plan.sources.names.size()) ? 0 : 1;
}

// ===================================================================
// DEL, CLS and drive changes
// ===================================================================

// Deletes without DOS's "Are you sure" question for *.*: nothing here can
// answer it.
int cmd_del(const std::vector<std::string>& args)
{
    std::vector<std::string> names;
    if (!take_names(args, 1, no_switch_known, names))
        return 1;
    const std::string& name = names[0];
    // DOS would empty a named directory only after "Are you sure (Y/N)?",
    // which nobody here can answer: such a DEL is refused.
    if (!has_wildcard(name) && is_directory(resolve_path(name))) {
        report_access_denied();
        return 1;
    }
    file_set set = find_files(name);
    if (set.names.empty()) {
        int drive = 0;
        dos_error e = why_none_found(set, drive);
        if (e == dos_error::file_not_found)
            report_file_not_found();
        else
            report_error(e, drive, false);
        return 1;
    }
    int level = 0;
    for (const std::string& file : set.names) {
        std::string path = set.prefix + file;
        int drive = resolve_path(path).drive;
        if (remove_file(path) != 0) {
            report_error(last_error(), drive, true);
            level = 1;
        }
    }
    return level;
}

int cmd_cls(const std::vector<std::string>&)
{
    clear_screen();
    return 0;
}

// A bare "C:": its one argument is the designator itself.
int cmd_select_drive(const std::vector<std::string>& args)
{
    int drive = drive_number(args[0][0]);
    if (drive < 0 || !drive_exists(drive)) {
        report_invalid_drive();
        return 1;
    }
    if (!drive_ready(drive) || !select_drive(drive)) {
        report_not_ready(drive, false);
        return 1;
    }
    return 0;
}

// ===================================================================
// The command table and the run of one line
// ===================================================================

using command_handler = int (*)(const std::vector<std::string>& args);

struct command_row {
    const char* name;
    command_handler run;
};

const command_row command_table[] = {
    {"CLS", cmd_cls},
    {"COPY", cmd_copy},
    {"DEL", cmd_del},
    {"ERASE", cmd_del},
};

command_handler find_command(const std::string& verb)
{
    for (const command_row& row : command_table)
        if (verb == row.name)
            return row.run;
    return nullptr;
}

// The old report of a >> file, but for a Ctrl-Z that ends it (the MS-DOS C
// library drops it before it appends). True when all of it was copied, or
// there was none.
bool copy_old_report(const std::string& name, dos_file* into)
{
    if (!file_exists(name))
        return true;
    dos_file* old = open_file(name, "rb");
    if (!old)
        return false;
    unsigned char block[2048];
    bool held = false;
    unsigned char last = 0;
    bool ok = true;
    for (std::size_t got; ok && (got = read_block(old, block, sizeof block)) > 0;) {
        if (held)
            ok = write_block(into, &last, 1) == 1;
        ok = ok && write_block(into, block, got - 1) == got - 1;
        last = block[got - 1];
        held = true;
    }
    if (held && last != 26)
        ok = ok && write_block(into, &last, 1) == 1;
    ok = ok && !file_failed(old);
    close_file(old);
    return ok;
}

// Runs a command whose report goes to a file. The file is written whole
// when the command is done. One that cannot be made keeps no command from
// running: the report then comes on the screen, after why, as a DOS prompt
// that is told Fail would.
int run_into_report_file(const command_line& cmd, command_handler run, const std::vector<std::string>& words)
{
    int drive = resolve_path(cmd.redirect_name).drive;
    int level = 0;
    bool ran = false;
    replace_result written = replace_file(cmd.redirect_name, "wb", [&](dos_file* f) {
        if (cmd.append && !copy_old_report(cmd.redirect_name, f))
            return false;
        report.file = f;
        level = run(words);
        ran = true;
        report = {};
        return !file_failed(f);
    });
    if (!ran) {
        report_error(written.error, drive, true);
        return run(words);
    }
    if (written.failed_at == replace_step::done)
        return level;
    if (written.failed_at == replace_step::write)
        report_written_badly(written.error, drive);
    else
        report_error(written.error, drive, true);
    return level == 0 ? 1 : level;
}

// Runs a command with its report where the line sends it.
int run_reported(const command_line& cmd, command_handler run, const std::vector<std::string>& words)
{
    report = {};
    if (!cmd.redirected)
        return run(words);
    if (!resolve_path(cmd.redirect_name).is_null_device)
        return run_into_report_file(cmd, run, words);
    report.discard = true;
    int level = run(words);
    report = {};
    return level;
}

}  // namespace

namespace {

int run_line(std::string_view line)
{
    command_line cmd;
    if (!split_redirection(line, cmd)) {
        report_syntax_error();
        return 1;
    }
    std::vector<std::string> words = split_words(cmd.text);
    if (words.empty())
        return 0;
    std::string verb = upper_case(words[0]);
    command_handler run = cmd_select_drive;
    if (!is_drive_designator(verb)) {
        run = find_command(verb);
        words.erase(words.begin());
    }
    if (!run) {
        report_bad_command();
        return 1;
    }
    diskettes_held held;
    return run_reported(cmd, run, words);
}

}  // namespace

// The log shows each command as at a DOS prompt before it runs, so that the
// files it changes follow it, and its error level and report after it.
int run_command(std::string_view line)
{
    show_screen_now();
    if (log_kept())
        log_entry("command " + std::string(1, drive_letter(current_drive())) + ":" +
                  current_directory(current_drive()) + ">" + std::string(line));
    report_text.clear();
    int level = run_line(line);
    if (log_kept()) {
        std::string done = "error level " + std::to_string(level) + " from " + std::string(line);
        log_entry(report_text.empty() ? done : log_lines(done + ", its report:", report_text));
    }
    report_text.clear();
    return level;
}

}  // namespace dos
