// The account of what the installation changed: the PC's journal of
// changes folded into what each folder and file became, told by the names
// the installation gave the folders.
#include "account.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pc/console/program_end.h"
#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/log/journal.h"
#include "pc/log/log.h"
#include "pc/paths/paths.h"

namespace installer {

namespace {

// A folder named by the installation.
struct place {
    std::string label;
    std::string dos_path;
    std::string host_path;
};

std::vector<place> places;
// What the account ends with, below its lines: "To start PRD in the emulator".
std::string closing_section;
// A check run's report below the account: the diffs, what would fail.
std::string config_diffs;
std::vector<std::string> failures;

// A check run's diffs and failures, as its report shows them.
std::string check_report()
{
    std::string text = config_diffs;
    if (!failures.empty()) {
        text += "What would fail:\n";
        for (const std::string& f : failures)
            text += "  " + f + "\n";
    }
    return text;
}

// How the installation is taken back, when its log keeps what that needs.
std::string undo_line(const std::string& account)
{
    std::string command = dos::undo_command();
    if (account.empty() || command.empty() || dos::check_mode())
        return {};
    return "To take the installation back: " + command + "\n";
}

void set_note(const std::string& account)
{
    dos::set_closing_note(account + check_report() + closing_section + undo_line(account));
}

enum class outcome { none, made, replaced, removed };

// What one folder or file became over the whole journal.
struct net_change {
    std::string dos_path;
    std::string host_path;
    std::size_t first = 0;  // its first entry, for the order of the lines
    bool directory = false;
    bool existed = false;   // before the run
    bool exists = false;    // now
    outcome result() const
    {
        if (!existed && exists)
            return outcome::made;
        if (existed && exists)
            return outcome::replaced;
        return existed ? outcome::removed : outcome::none;
    }
};

// The journal folded so far, those that came to nothing included. Kept
// from one change to the next, so that each is folded in once.
struct folded_journal {
    std::vector<net_change> net;
    std::unordered_map<std::string, std::size_t> index;  // by host path
    std::size_t entries = 0;                   // of the journal folded in
};

folded_journal folded;

// Folds in the journal's entries up to end (a journal started again, as at
// boot, is folded from its start).
void fold_up_to(std::size_t end)
{
    const std::vector<dos::change>& journal = dos::changes();
    if (journal.size() < folded.entries)
        folded = {};
    for (; folded.entries < end; ++folded.entries) {
        const dos::change& c = journal[folded.entries];
        auto [at, fresh] = folded.index.try_emplace(c.host_path, folded.net.size());
        if (fresh) {
            net_change n;
            n.dos_path = c.dos_path;
            n.host_path = c.host_path;
            n.first = folded.entries;
            n.existed = c.kind == dos::change_kind::file_replaced || c.kind == dos::change_kind::file_removed;
            folded.net.push_back(std::move(n));
        }
        net_change& n = folded.net[at->second];
        n.directory = c.kind == dos::change_kind::directory_made;
        n.exists = c.kind != dos::change_kind::file_removed;
    }
}

std::vector<net_change> fold_journal()
{
    fold_up_to(dos::changes().size());
    std::vector<net_change> net;
    std::copy_if(folded.net.begin(), folded.net.end(), std::back_inserter(net),
                 [](const net_change& n) { return n.result() != outcome::none; });
    return net;
}

// Views into the path given: these are asked at every change of a copy.
std::string_view folder_of(const std::string& host_path)
{
    std::size_t slash = host_path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return std::string_view(host_path).substr(0, slash);
}

// The DOS name of a path's last part: "C:\PRD\DRVCFG.MEM" gives "DRVCFG.MEM".
std::string_view dos_name_of(const std::string& dos_path)
{
    std::size_t backslash = dos_path.find_last_of('\\');
    return std::string_view(dos_path).substr(backslash == std::string::npos ? 0 : backslash + 1);
}

// An entry of the account: what became of it by its DOS path, and on the
// line below where it is on the host, so that long host paths do not wrap
// the first line.
std::string entry(const std::string& dos_text, const std::string& what, const std::string& host_text)
{
    return "  " + dos_text + ": " + what + "\n    " + host_text;
}

std::string counted(std::size_t n, const char* what)
{
    return std::to_string(n) + (n == 1 ? " file " : " files ") + what;
}

// One line of the account, with the entry it stands at in the journal.
struct account_line {
    std::size_t first;
    std::string text;
};

// A named folder, or one the run made, with what happened to the files in
// it; the files themselves are not listed one by one.
struct folder_summary {
    std::string label;
    std::string dos_path;
    std::string host_path;
    std::size_t first = SIZE_MAX;
    bool made = false;
    std::size_t made_files = 0, replaced_files = 0, removed_files = 0;
    bool has_drive_config = false;  // drvcfg.mem is among the files

    bool changed() const { return made || made_files + replaced_files + removed_files > 0; }

    std::string text() const
    {
        std::vector<std::string> parts;
        if (made_files)
            parts.push_back(std::to_string(made_files) + (made_files == 1 ? " new file" : " new files"));
        if (replaced_files)
            parts.push_back(counted(replaced_files, "replaced"));
        if (removed_files)
            parts.push_back(counted(removed_files, "removed"));
        std::string what = made ? (parts.empty() ? "made" : "made, with ") : "";
        for (std::size_t i = 0; i < parts.size(); ++i)
            what += (i ? ", " : "") + parts[i];
        if (has_drive_config)
            what += ", DRVCFG.MEM among them";
        // The parts that stay as the counts change are made once: the
        // account is renewed at every file a copy adds.
        if (!named) {
            named = true;
            head = "  " + dos_path + (label.empty() ? "" : ", the " + label) + ": ";
            tail = "\n    " + host_path;
        }
        return head + what + tail;
    }

    // Made by text(), from the fields above, which do not change.
    mutable bool named = false;
    mutable std::string head = {}, tail = {};
};

const char* outcome_text(outcome o)
{
    switch (o) {
    case outcome::made: return "made";
    case outcome::replaced: return "replaced";
    case outcome::removed: return "removed";
    case outcome::none: break;
    }
    return "";
}

std::vector<folder_summary> folder_summaries(const std::vector<net_change>& net)
{
    std::vector<folder_summary> folders;
    for (const place& p : places)
        folders.push_back({p.label, p.dos_path, p.host_path});
    for (const net_change& n : net) {
        if (!n.directory)
            continue;
        auto known = std::find_if(folders.begin(), folders.end(),
                                  [&](const folder_summary& f) { return f.host_path == n.host_path; });
        if (known == folders.end())
            known = folders.insert(folders.end(), folder_summary{"", n.dos_path, n.host_path});
        known->made = true;
        known->first = std::min(known->first, n.first);
    }
    return folders;
}

// The backup beside CONFIG.SYS, when the run made or replaced it.
const net_change* backup_of(const net_change& config, const std::vector<net_change>& net)
{
    for (const net_change& n : net)
        if (dos_name_of(n.dos_path) == "CONFIG.OLD" && folder_of(n.host_path) == folder_of(config.host_path) &&
            n.result() != outcome::removed)
            return &n;
    return nullptr;
}

std::string file_line(const net_change& n, const std::vector<net_change>& net)
{
    std::string_view name = dos_name_of(n.dos_path);
    if (name == "CONFIG.SYS" && n.result() == outcome::replaced) {
        if (const net_change* old = backup_of(n, net))
            return entry(n.dos_path, "rewritten; the old one is " + old->dos_path,
                         n.host_path + "\n    " + old->host_path + " (the old one)");
        return entry(n.dos_path, "rewritten", n.host_path);
    }
    return entry(n.dos_path, outcome_text(n.result()), n.host_path);
}

// What the account says, before it is put in words.
struct account_view {
    std::vector<folder_summary> folders;
    std::vector<account_line> file_lines;
};

account_view view_of_journal();
std::string text_of(const account_view& view);

// The view of the last change, kept so that the common change (one more
// file made or replaced in a folder the account sums up) costs the same
// however long the journal has grown; any other folds the whole journal.
account_view kept_view;
bool view_kept = false;

bool only_counts_in_a_folder(const dos::change& c)
{
    std::string_view name = dos_name_of(c.dos_path);
    if (c.kind == dos::change_kind::directory_made || name == "CONFIG.SYS" || name == "CONFIG.OLD" ||
        name == "DRVCFG.MEM")
        return false;
    std::string_view folder = folder_of(c.host_path);
    auto in = std::find_if(kept_view.folders.begin(), kept_view.folders.end(),
                           [&](const folder_summary& f) { return f.host_path == folder; });
    if (in == kept_view.folders.end())
        return false;
    // Its state before this change, then after it; a change folded in
    // already (by another listener) is counted afresh.
    if (folded.entries >= dos::changes().size())
        return false;
    fold_up_to(dos::changes().size() - 1);
    auto known = folded.index.find(c.host_path);
    bool was_listed = known != folded.index.end();
    if (was_listed && folded.net[known->second].directory)
        return false;
    outcome before = was_listed ? folded.net[known->second].result() : outcome::none;
    fold_up_to(dos::changes().size());
    const net_change& n = folded.net[folded.index.at(c.host_path)];
    outcome after = n.result();
    if (after == outcome::none && before != outcome::none)
        return false;  // the folder's first entry may move: counted afresh
    auto count_of = [&](outcome o) -> std::size_t& {
        return o == outcome::made ? in->made_files : o == outcome::replaced ? in->replaced_files : in->removed_files;
    };
    if (before != outcome::none)
        --count_of(before);
    if (after != outcome::none) {
        ++count_of(after);
        in->first = std::min(in->first, n.first);
    }
    return true;
}

void renew_note(const dos::change& c)
{
    if (!view_kept || !only_counts_in_a_folder(c)) {
        kept_view = view_of_journal();
        view_kept = true;
    }
    set_note(text_of(kept_view));
}

}  // namespace

void start_account()
{
    places.clear();
    closing_section.clear();
    config_diffs.clear();
    failures.clear();
    view_kept = false;
    dos::add_change_listener(renew_note);
    set_note(account_text());
}

void name_place(const std::string& label, std::string_view dos_path)
{
    dos::resolved_path r = dos::resolve_path(dos_path);
    if (r.error != dos::dos_error::none || !r.exists || !r.is_directory)
        return;
    for (place& p : places) {
        if (p.host_path == r.host_path) {
            if (p.label.find(label) == std::string::npos)
                p.label += " and " + label;
            view_kept = false;
            set_note(account_text());
            return;
        }
    }
    places.push_back({label, r.dos_path, r.host_path});
    view_kept = false;
    set_note(account_text());
}

std::string account_text()
{
    return text_of(view_of_journal());
}

void note_config_diff(const std::string& diff)
{
    config_diffs += diff;
    if (!diff.empty() && diff.back() != '\n')
        config_diffs += '\n';
    set_note(account_text());
}

void note_failure(const std::string& line)
{
    if (!dos::check_mode())
        return;
    for (const std::string& row : std::vector<std::string>{line}) {
        std::size_t from = 0;
        while (from < row.size()) {
            std::size_t end = row.find('\n', from);
            std::string part = row.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!part.empty())
                failures.push_back(part);
            from = end == std::string::npos ? row.size() : end + 1;
        }
    }
    set_note(account_text());
}

void close_account_with(const std::string& section)
{
    closing_section = section;
    set_note(account_text());
}

namespace {

account_view view_of_journal()
{
    std::vector<net_change> net = fold_journal();
    std::vector<folder_summary> folders = folder_summaries(net);
    std::vector<account_line> lines;
    for (const net_change& n : net) {
        if (n.directory)
            continue;
        std::string_view name = dos_name_of(n.dos_path);
        auto in = std::find_if(folders.begin(), folders.end(),
                               [&](const folder_summary& f) { return f.host_path == folder_of(n.host_path); });
        if (in != folders.end()) {
            in->first = std::min(in->first, n.first);
            outcome o = n.result();
            (o == outcome::made ? in->made_files : o == outcome::replaced ? in->replaced_files : in->removed_files)++;
            in->has_drive_config = in->has_drive_config || (name == "DRVCFG.MEM" && o != outcome::removed);
        }
        // CONFIG.SYS is named wherever it is, the drive configuration with
        // its folder; the backup is told with CONFIG.SYS when beside it.
        bool told_with_config = false;
        if (name == "CONFIG.OLD") {
            for (const net_change& c : net)
                if (dos_name_of(c.dos_path) == "CONFIG.SYS" && c.result() == outcome::replaced &&
                    backup_of(c, net) == &n)
                    told_with_config = true;
        }
        if (told_with_config)
            continue;
        if (in == folders.end() || name == "CONFIG.SYS")
            lines.push_back({n.first, file_line(n, net)});
    }
    return {folders, lines};
}

std::string text_of(const account_view& view)
{
    // A folder's line before a file's that stands at the same entry.
    std::vector<account_line> lines;
    for (const folder_summary& f : view.folders)
        if (f.changed())
            lines.push_back({f.first, f.text()});
    lines.insert(lines.end(), view.file_lines.begin(), view.file_lines.end());
    if (lines.empty())
        return {};
    std::stable_sort(lines.begin(), lines.end(),
                     [](const account_line& a, const account_line& b) { return a.first < b.first; });
    std::string text = dos::check_mode() ? "What the installer would change:\n" : "What the installer changed:\n";
    std::size_t size = text.size();
    for (const account_line& l : lines)
        size += l.text.size() + 1;
    text.reserve(size);
    for (const account_line& l : lines) {
        text += l.text;
        text += '\n';
    }
    return text;
}

}  // namespace

}  // namespace installer
