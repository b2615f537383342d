// Taking an installation back: the last run of a log read, the PC booted
// with the diskettes its changes were made on, and each change taken back,
// newest first, through the same drive services the installation used, each
// only while the file still holds what the run left.
#include "undo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pc/console/console.h"
#include "pc/console/program_end.h"
#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/files/directories.h"
#include "pc/files/files.h"
#include "pc/log/journal.h"
#include "pc/media/images.h"
#include "pc/media/sha256.h"
#include "pc/paths/paths.h"

namespace installer {

namespace {

// One change as the log has it, with its undo line.
struct logged_change {
    dos::change_kind kind = dos::change_kind::file_made;
    std::string dos_path;
    int drive = -1;
    std::string medium;
    std::string sha, old_sha, kept, backup, moved_from, moved_to;
    bool has_undo = false;
    // The digest of the file the path held before the run, where the log
    // tells it: a file made where the run had moved another away.
    std::string before_run;
    bool made_by_run = false;  // the path held nothing before the run
};

// For each change, what its path held before the run, from the first
// change of the path: the bytes a rename took elsewhere, or those a
// replacement or removal found.
void find_what_was_before(std::vector<logged_change>& run)
{
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> moved_bytes;  // the source's path -> the bytes it moved
    for (const logged_change& c : run)
        if (!c.moved_from.empty())
            moved_bytes[c.moved_from] = c.sha;
    for (const logged_change& c : run) {
        if (before.count(c.dos_path))
            continue;
        if (!c.moved_to.empty())
            before[c.dos_path] = moved_bytes[c.dos_path];
        else if (c.kind != dos::change_kind::file_made && c.kind != dos::change_kind::directory_made)
            before[c.dos_path] = c.old_sha;
        else
            before[c.dos_path] = "";
    }
    std::map<std::string, bool> made;
    for (const logged_change& c : run)
        made.try_emplace(c.dos_path, c.kind == dos::change_kind::file_made && c.moved_to.empty());
    for (logged_change& c : run) {
        c.before_run = before[c.dos_path];
        c.made_by_run = made[c.dos_path];
    }
}

constexpr const char* kind_words[] = {"directory made ", "made ", "replaced ", "removed "};
constexpr dos::change_kind kinds[] = {dos::change_kind::directory_made, dos::change_kind::file_made,
                                      dos::change_kind::file_replaced, dos::change_kind::file_removed};

// A change's first line: its kind and DOS path; false for any other line.
bool read_change_line(const std::string& line, logged_change& c)
{
    for (std::size_t i = 0; i < std::size(kind_words); ++i) {
        std::string_view words = kind_words[i];
        if (!line.starts_with(words))
            continue;
        std::size_t end = line.find("  ", words.size());
        if (end == std::string::npos)
            return false;
        c = {};
        c.kind = kinds[i];
        c.dos_path = line.substr(words.size(), end - words.size());
        return c.dos_path.size() >= 3 && c.dos_path[1] == ':';
    }
    return false;
}

// "    undo\tdrive=C\t...\tmedium=/srv/C"
void read_undo_line(const std::string& line, logged_change& c)
{
    std::string_view rest = std::string_view(line).substr(line.find("undo\t") + 5);
    while (!rest.empty()) {
        std::size_t tab = rest.find('\t');
        std::string_view field = rest.substr(0, tab);
        std::size_t eq = field.find('=');
        std::string key(field.substr(0, eq));
        std::string value(eq == std::string_view::npos ? "" : field.substr(eq + 1));
        if (key == "medium") {
            // The medium's path is the rest of the line, tabs and all.
            c.medium = std::string(rest.substr(eq + 1));
            break;
        }
        if (key == "drive" && value.size() == 1)
            c.drive = dos::drive_number(value[0]);
        else if (key == "sha256")
            c.sha = value;
        else if (key == "old-sha256")
            c.old_sha = value;
        else if (key == "kept")
            c.kept = value;
        else if (key == "backup")
            c.backup = value;
        else if (key == "moved-from")
            c.moved_from = value;
        else if (key == "moved-to")
            c.moved_to = value;
        rest.remove_prefix(tab == std::string_view::npos ? rest.size() : tab + 1);
    }
    c.has_undo = c.drive >= 0 && !c.medium.empty();
}

// The changes of the log's last run, in their order; none for a check.
std::vector<logged_change> read_last_run(std::istream& in, bool& was_check)
{
    std::vector<logged_change> run;
    std::string line;
    bool in_change = false;
    while (std::getline(in, line)) {
        if (line.starts_with("started ")) {
            run.clear();
            in_change = false;
            was_check = line.find(", a check (--check) that changes nothing") != std::string::npos;
            continue;
        }
        logged_change c;
        if (read_change_line(line, c)) {
            run.push_back(std::move(c));
            in_change = true;
            continue;
        }
        if (in_change && line.starts_with("    undo\t"))
            read_undo_line(line, run.back());
        in_change = false;
    }
    return run;
}

// Each drive's diskettes in the order the run met them.
std::map<int, std::vector<std::string>> media_of(const std::vector<logged_change>& run)
{
    std::map<int, std::vector<std::string>> media;
    for (const logged_change& c : run) {
        if (!c.has_undo)
            continue;
        std::vector<std::string>& list = media[c.drive];
        if (std::find(list.begin(), list.end(), c.medium) == list.end())
            list.push_back(c.medium);
    }
    return media;
}

// The PC with those diskettes in its drives and no other drive.
void boot_with(const std::map<int, std::vector<std::string>>& media)
{
    for (int d = 0; d < dos::drive_count; ++d)
        unsetenv((std::string("DOS_DRIVE_") + dos::drive_letter(d)).c_str());
    dos::set_drive_sources({});
    for (const auto& [drive, list] : media) {
        std::string value;
        // Only A: and B: hold a list; another drive holds its first diskette.
        for (std::size_t i = 0; i < (drive < 2 ? list.size() : 1); ++i)
            value += (i ? ":" : "") + list[i];
        setenv((std::string("DOS_DRIVE_") + dos::drive_letter(drive)).c_str(), value.c_str(), 1);
    }
    dos::boot_pc();
}

// The change's diskette in its drive; false when the drive does not hold it.
bool put_in(const logged_change& c)
{
    for (int tries = 0; tries < dos::diskette_count(c.drive); ++tries) {
        if (dos::diskette_in(c.drive) == c.medium)
            return dos::drive_ready(c.drive);
        dos::next_diskette(c.drive);
    }
    return false;
}

// The whole file; nothing when it is not there or cannot be read.
std::optional<std::string> file_bytes(const std::string& dos_path)
{
    dos::resolved_path r = dos::resolve_path(dos_path);
    if (r.error != dos::dos_error::none || !r.exists || r.is_directory)
        return std::nullopt;
    dos::dos_file* f = dos::open_file(dos_path, "rb");
    if (!f)
        return std::nullopt;
    std::string bytes;
    char block[64 * 1024];
    for (std::size_t n; (n = dos::read_block(f, block, sizeof block)) > 0;)
        bytes.append(block, n);
    bool failed = dos::file_failed(f);
    dos::close_file(f);
    return failed ? std::nullopt : std::optional(bytes);
}

std::optional<std::string> host_file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::optional<std::string> digest_of(const std::string& dos_path)
{
    std::optional<std::string> bytes = file_bytes(dos_path);
    return bytes ? std::optional(dos::sha256_hex(*bytes)) : std::nullopt;
}

bool exists(const std::string& dos_path)
{
    return dos::resolve_path(dos_path).exists;
}

// What undo did, or in a check would do, and what it kept.
struct undo_report {
    bool check = false;
    std::vector<std::string> done;
    std::vector<std::string> kept;

    void did(const std::string& path, const char* what, const char* would)
    {
        done.push_back("  " + path + ": " + (check ? would : what));
    }
    void keep(const std::string& line) { kept.push_back("  " + line); }
    void failed(const std::string& path, const char* what)
    {
        kept.push_back("  " + path + " could not be " + what + ": " + dos::error_text(dos::last_error()));
    }
};

void take_back_directory(const logged_change& c, undo_report& report)
{
    dos::resolved_path r = dos::resolve_path(c.dos_path);
    if (!r.exists || !r.is_directory)
        return;
    if (!dos::list_directory(c.dos_path + "\\*.*", true).empty()) {
        report.keep(c.dos_path + " is not empty: kept");
        return;
    }
    if (dos::remove_directory(c.dos_path) != 0)
        return report.failed(c.dos_path, "removed");
    report.did(c.dos_path, "removed", "would be removed");
}

// The old bytes of a replaced file: kept beside the log, or its backup
// (CONFIG.OLD) while that still holds them.
std::optional<std::string> old_bytes(const logged_change& c)
{
    std::optional<std::string> bytes;
    if (!c.kept.empty())
        bytes = host_file_bytes(c.kept);
    else if (!c.backup.empty())
        bytes = file_bytes(c.backup);
    if (bytes && !c.old_sha.empty() && dos::sha256_hex(*bytes) != c.old_sha)
        return std::nullopt;
    return bytes;
}

void take_back_file(const logged_change& c, undo_report& report)
{
    std::optional<std::string> now = digest_of(c.dos_path);
    bool made = c.kind == dos::change_kind::file_made;
    if (!now) {
        // Gone already, as a run cut short may leave it: nothing to take back.
        if (made || c.moved_from.empty())
            return;
    }
    if (now && !c.old_sha.empty() && *now == c.old_sha && *now != c.sha)
        return;  // its old bytes are back already
    if (now && !c.before_run.empty() && *now == c.before_run && *now != c.sha)
        return;  // what it held before the run is back already
    if (now && *now != c.sha) {
        report.keep(c.dos_path + " changed since the install: kept");
        return;
    }
    if (!c.moved_from.empty()) {
        if (exists(c.moved_from)) {
            report.keep(c.dos_path + " cannot go back to " + c.moved_from + ", which is there again: kept");
            return;
        }
        if (dos::rename_file(c.dos_path, c.moved_from) != 0)
            return report.failed(c.dos_path, "renamed back");
        report.did(c.dos_path, ("renamed back to " + c.moved_from).c_str(), ("would be renamed back to " + c.moved_from).c_str());
        if (made)
            return;
    }
    if (made) {
        if (dos::remove_file(c.dos_path) != 0)
            return report.failed(c.dos_path, "removed");
        report.did(c.dos_path, "removed", "would be removed");
        return;
    }
    std::optional<std::string> old = old_bytes(c);
    if (!old) {
        report.keep(c.dos_path + " has no old bytes kept to go back to: kept");
        return;
    }
    if (dos::replace_file(c.dos_path, *old).failed_at != dos::replace_step::done)
        return report.failed(c.dos_path, "given its old bytes");
    report.did(c.dos_path, "its old bytes back", "would get its old bytes back");
}

// A file the run removed comes back from its kept bytes.
void take_back_removal(const logged_change& c, undo_report& report)
{
    if (!c.moved_to.empty() || c.kept.empty() || c.made_by_run)
        return;  // a rename, taken back with its new name; or a file the run made
    std::optional<std::string> now = digest_of(c.dos_path);
    if (now && *now == c.old_sha)
        return;
    if (exists(c.dos_path)) {
        report.keep(c.dos_path + " is there again, made since the install: kept");
        return;
    }
    std::optional<std::string> old = old_bytes(c);
    if (!old || dos::replace_file(c.dos_path, *old).failed_at != dos::replace_step::done) {
        report.keep(c.dos_path + " could not be made again from its kept bytes");
        return;
    }
    report.did(c.dos_path, "made again", "would be made again");
}

void take_back(const logged_change& c, undo_report& report)
{
    if (!c.has_undo) {
        report.keep(c.dos_path + ": the log keeps nothing undo could take it back with");
        return;
    }
    if (!put_in(c)) {
        report.keep(c.dos_path + ": its diskette " + c.medium + " cannot be used now: " + dos::drive_problem(c.drive));
        return;
    }
    switch (c.kind) {
    case dos::change_kind::directory_made: take_back_directory(c, report); break;
    case dos::change_kind::file_made:
    case dos::change_kind::file_replaced: take_back_file(c, report); break;
    case dos::change_kind::file_removed: take_back_removal(c, report); break;
    }
}

std::string report_text(const undo_report& report, const std::string& log)
{
    std::string text;
    if (!report.done.empty()) {
        text += report.check ? "What undo would take back:\n" : "What undo took back:\n";
        for (const std::string& line : report.done)
            text += line + "\n";
    }
    if (!report.kept.empty()) {
        text += report.check ? "What undo would keep:\n" : "What undo kept:\n";
        for (const std::string& line : report.kept)
            text += line + "\n";
    }
    if (report.done.empty() && report.kept.empty())
        text += "Nothing to take back: every change " + log + " records is undone already.\n";
    return text;
}

}  // namespace

undo_result undo_installation(const std::string& log, bool check, const dos::console_backend& console)
{
    std::ifstream in(log, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "install: the log %s cannot be read (%s)\n", log.c_str(), std::strerror(errno));
        return {2, false};
    }
    bool was_check = false;
    std::vector<logged_change> run = read_last_run(in, was_check);
    find_what_was_before(run);
    if (was_check) {
        std::printf("Nothing to take back: the last run of %s was a check, which changed nothing.\n", log.c_str());
        return {0, false};
    }
    if (run.empty()) {
        std::printf("Nothing to take back: %s records no change.\n", log.c_str());
        return {0, false};
    }
    dos::set_check_mode(check);
    boot_with(media_of(run));
    dos::install_console_backend(console);
    undo_report report;
    report.check = check;
    for (auto c = run.rbegin(); c != run.rend(); ++c)
        take_back(*c, report);
    std::string lost = dos::commit_images();
    if (!lost.empty())
        report.kept.push_back("  " + lost.substr(0, lost.size() - 1));
    dos::set_closing_note(report_text(report, log));
    return {report.kept.empty() ? 0 : 1, true};
}

}  // namespace installer
