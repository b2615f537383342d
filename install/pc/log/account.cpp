// The account of what the program changed: the PC's journal of changes
// folded into what each folder and file became, told by the names the
// program gave the folders.
#include "pc/log/account.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "pc/console/program_end.h"
#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/log/account_internal.h"
#include "pc/log/journal.h"
#include "pc/log/log.h"
#include "pc/paths/paths.h"
#include "pc/pc_state.h"

namespace dos {

using namespace internal;

namespace {

account_state& account = the_pc.booted.account;

// How the program's changes are taken back, when its log keeps what that
// needs.
std::string undo_line(const std::string& text)
{
    if (text.empty() || check_mode())
        return {};
    std::string command = undo_command();
    return command.empty() ? std::string() : "To take the installation back: " + command + "\n";
}

void set_note(const std::string& text)
{
    set_closing_note(text + account.tail + undo_line(text));
}

// Folds in the journal's entries up to end.
void fold_up_to(std::size_t end)
{
    const std::vector<change>& journal = changes();
    folded_journal& folded = account.folded;
    if (journal.size() < folded.entries)
        folded = {};  // entries went without a word: folded from the start
    for (; folded.entries < end; ++folded.entries) {
        const change& c = journal[folded.entries];
        auto [at, fresh] = folded.index.try_emplace(c.host_path, folded.net.size());
        if (fresh) {
            net_change n;
            n.dos_path = c.dos_path;
            n.host_path = c.host_path;
            n.first = folded.entries;
            n.existed = c.kind == change_kind::file_replaced || c.kind == change_kind::file_removed;
            folded.net.push_back(std::move(n));
        }
        net_change& n = folded.net[at->second];
        n.directory = c.kind == change_kind::directory_made;
        n.exists = c.kind != change_kind::file_removed;
    }
}

std::vector<net_change> fold_journal()
{
    fold_up_to(changes().size());
    std::vector<net_change> net;
    std::copy_if(account.folded.net.begin(), account.folded.net.end(), std::back_inserter(net),
                 [](const net_change& n) { return n.result() != account_outcome::none; });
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

const char* outcome_text(account_outcome o)
{
    switch (o) {
    case account_outcome::made: return "made";
    case account_outcome::replaced: return "replaced";
    case account_outcome::removed: return "removed";
    case account_outcome::none: break;
    }
    return "";
}

std::vector<folder_summary> folder_summaries(const std::vector<net_change>& net)
{
    std::vector<folder_summary> folders;
    for (const account_place& p : account.places)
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

// The backup beside the configuration file, when the run made or replaced it.
const net_change* backup_of(const net_change& config, const std::vector<net_change>& net)
{
    for (const net_change& n : net)
        if (dos_name_of(n.dos_path) == account.names.config_backup &&
            folder_of(n.host_path) == folder_of(config.host_path) && n.result() != account_outcome::removed)
            return &n;
    return nullptr;
}

std::string file_line(const net_change& n, const std::vector<net_change>& net)
{
    if (dos_name_of(n.dos_path) == account.names.config_file && n.result() == account_outcome::replaced) {
        if (const net_change* old = backup_of(n, net))
            return entry(n.dos_path, "rewritten; the old one is " + old->dos_path,
                         n.host_path + "\n    " + old->host_path + " (the old one)");
        return entry(n.dos_path, "rewritten", n.host_path);
    }
    return entry(n.dos_path, outcome_text(n.result()), n.host_path);
}

account_view view_of_journal()
{
    std::vector<net_change> net = fold_journal();
    std::vector<folder_summary> folders = folder_summaries(net);
    std::vector<account_line> lines;
    const account_names& names = account.names;
    for (const net_change& n : net) {
        if (n.directory)
            continue;
        std::string_view name = dos_name_of(n.dos_path);
        auto in = std::find_if(folders.begin(), folders.end(),
                               [&](const folder_summary& f) { return f.host_path == folder_of(n.host_path); });
        if (in != folders.end()) {
            in->first = std::min(in->first, n.first);
            account_outcome o = n.result();
            (o == account_outcome::made       ? in->made_files
             : o == account_outcome::replaced ? in->replaced_files
                                              : in->removed_files)++;
            in->has_mark = in->has_mark || (name == names.folder_mark && o != account_outcome::removed);
        }
        // The configuration file is named wherever it is, the marked file
        // with its folder; the backup is told with the configuration file
        // when beside it.
        bool told_with_config = false;
        if (name == names.config_backup) {
            for (const net_change& c : net)
                if (dos_name_of(c.dos_path) == names.config_file && c.result() == account_outcome::replaced &&
                    backup_of(c, net) == &n)
                    told_with_config = true;
        }
        if (told_with_config)
            continue;
        if (in == folders.end() || name == names.config_file)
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
            lines.push_back({f.first, f.text(account.names.folder_mark)});
    lines.insert(lines.end(), view.file_lines.begin(), view.file_lines.end());
    if (lines.empty())
        return {};
    std::stable_sort(lines.begin(), lines.end(),
                     [](const account_line& a, const account_line& b) { return a.first < b.first; });
    std::string text = check_mode() ? "What the installer would change:\n" : "What the installer changed:\n";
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

bool only_counts_in_a_folder(const change& c)
{
    std::string_view name = dos_name_of(c.dos_path);
    const account_names& names = account.names;
    if (c.kind == change_kind::directory_made || name == names.config_file || name == names.config_backup ||
        name == names.folder_mark)
        return false;
    std::string_view folder = folder_of(c.host_path);
    std::vector<folder_summary>& folders = account.kept_view.folders;
    auto in = std::find_if(folders.begin(), folders.end(),
                           [&](const folder_summary& f) { return f.host_path == folder; });
    if (in == folders.end())
        return false;
    // Its state before this change, then after it.
    folded_journal& folded = account.folded;
    if (folded.entries >= changes().size())
        return false;
    fold_up_to(changes().size() - 1);
    auto known = folded.index.find(c.host_path);
    bool was_listed = known != folded.index.end();
    if (was_listed && folded.net[known->second].directory)
        return false;
    account_outcome before = was_listed ? folded.net[known->second].result() : account_outcome::none;
    fold_up_to(changes().size());
    const net_change& n = folded.net[folded.index.at(c.host_path)];
    account_outcome after = n.result();
    if (after == account_outcome::none && before != account_outcome::none)
        return false;  // the folder's first entry may move: counted afresh
    auto count_of = [&](account_outcome o) -> std::size_t& {
        return o == account_outcome::made       ? in->made_files
               : o == account_outcome::replaced ? in->replaced_files
                                                : in->removed_files;
    };
    if (before != account_outcome::none)
        --count_of(before);
    if (after != account_outcome::none) {
        ++count_of(after);
        in->first = std::min(in->first, n.first);
    }
    return true;
}

// The account afresh from the whole journal, as the closing note.
void renew_all()
{
    account.view_kept = false;
    set_note(account_text());
}

}  // namespace

std::string folder_summary::text(const std::string& mark) const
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
    if (has_mark)
        what += ", " + mark + " among them";
    // The parts that stay as the counts change are made once: the account
    // is renewed at every file a copy adds.
    if (!named) {
        named = true;
        head = "  " + dos_path + (label.empty() ? "" : ", the " + label) + ": ";
        tail = "\n    " + host_path;
    }
    return head + what + tail;
}

namespace internal {

void account_after_change(const change& c)
{
    if (!account.started)
        return;
    if (!account.view_kept || !only_counts_in_a_folder(c)) {
        account.kept_view = view_of_journal();
        account.view_kept = true;
    }
    set_note(text_of(account.kept_view));
}

void account_after_drop()
{
    if (!account.started)
        return;
    account.folded = {};
    renew_all();
}

}  // namespace internal

void start_account(const account_names& names)
{
    account = {};
    account.started = true;
    account.names = names;
    renew_all();
}

void name_place(const std::string& label, std::string_view dos_path)
{
    resolved_path r = resolve_path(dos_path);
    if (r.error != dos_error::none || !r.exists || !r.is_directory)
        return;
    for (account_place& p : account.places) {
        if (p.host_path == r.host_path) {
            if (p.label.find(label) == std::string::npos)
                p.label += " and " + label;
            renew_all();
            return;
        }
    }
    account.places.push_back({label, r.dos_path, r.host_path});
    renew_all();
}

std::string account_text()
{
    if (!account.started)
        return {};
    return text_of(view_of_journal());
}

void set_account_tail(std::string text)
{
    account.tail = std::move(text);
    renew_all();
}

}  // namespace dos
