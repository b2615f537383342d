// The account of what the installation changed: the PC's journal of
// changes folded into what each folder and file became, told by the names
// the installation gave the folders.
#include "account.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#include "pc/dos_services.h"

namespace installer {

namespace {

// A folder named by the installation.
struct place {
    std::string label;
    std::string dos_path;
    std::string host_path;
};

std::vector<place> places;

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

std::vector<net_change> fold_journal()
{
    std::vector<net_change> net;
    std::map<std::string, std::size_t> index;
    const std::vector<dos::change>& journal = dos::changes();
    for (std::size_t i = 0; i < journal.size(); ++i) {
        const dos::change& c = journal[i];
        auto [at, fresh] = index.try_emplace(c.host_path, net.size());
        if (fresh) {
            net_change n;
            n.dos_path = c.dos_path;
            n.host_path = c.host_path;
            n.first = i;
            n.existed = c.kind == dos::change_kind::file_replaced || c.kind == dos::change_kind::file_removed;
            net.push_back(n);
        }
        net_change& n = net[at->second];
        n.directory = c.kind == dos::change_kind::directory_made;
        n.exists = c.kind != dos::change_kind::file_removed;
    }
    net.erase(std::remove_if(net.begin(), net.end(), [](const net_change& n) { return n.result() == outcome::none; }),
              net.end());
    return net;
}

std::string folder_of(const std::string& host_path)
{
    std::size_t slash = host_path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : host_path.substr(0, slash);
}

// The DOS name of a path's last part: "C:\PRD\DRVCFG.MEM" gives "DRVCFG.MEM".
std::string dos_name_of(const std::string& dos_path)
{
    std::size_t backslash = dos_path.find_last_of('\\');
    return backslash == std::string::npos ? dos_path : dos_path.substr(backslash + 1);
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
        return entry(dos_path + (label.empty() ? "" : ", the " + label), what, dos::host_name(host_path));
    }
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
    std::string name = dos_name_of(n.dos_path);
    if (name == "CONFIG.SYS" && n.result() == outcome::replaced) {
        if (const net_change* old = backup_of(n, net))
            return entry(n.dos_path, "rewritten; the old one is " + old->dos_path,
                         dos::host_name(n.host_path) + "\n    " + dos::host_name(old->host_path) + " (the old one)");
        return entry(n.dos_path, "rewritten", dos::host_name(n.host_path));
    }
    return entry(n.dos_path, outcome_text(n.result()), dos::host_name(n.host_path));
}

void renew_note(const dos::change&)
{
    dos::set_closing_note(account_text());
}

}  // namespace

void start_account()
{
    places.clear();
    dos::add_change_listener(renew_note);
    dos::set_closing_note(account_text());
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
            dos::set_closing_note(account_text());
            return;
        }
    }
    places.push_back({label, r.dos_path, r.host_path});
    dos::set_closing_note(account_text());
}

std::string account_text()
{
    std::vector<net_change> net = fold_journal();
    std::vector<folder_summary> folders = folder_summaries(net);
    std::vector<account_line> lines;
    for (const net_change& n : net) {
        if (n.directory)
            continue;
        std::string name = dos_name_of(n.dos_path);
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
    // A folder's line before a file's that stands at the same entry.
    std::vector<account_line> folder_lines;
    for (const folder_summary& f : folders)
        if (f.changed())
            folder_lines.push_back({f.first, f.text()});
    lines.insert(lines.begin(), folder_lines.begin(), folder_lines.end());
    if (lines.empty())
        return {};
    std::stable_sort(lines.begin(), lines.end(),
                     [](const account_line& a, const account_line& b) { return a.first < b.first; });
    std::string text = "What the installer changed:\n";
    for (const account_line& l : lines)
        text += l.text + "\n";
    return text;
}

}  // namespace installer
