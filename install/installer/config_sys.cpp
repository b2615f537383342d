// The file plan of the CONFIG.SYS check: which of CONFIG.SYS and
// FDCONFIG.SYS are there, read whole, judged, and created or rewritten
// after a backup; never half-written, and nothing changed before every
// file is judged and every earlier backup has its place.
#include "installer/config_sys.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "installer/account.h"
#include "installer/config_reader.h"
#include "installer/config_rewrite.h"
#include "pc/console/screen.h"
#include "pc/drives/drives.h"
#include "pc/files/directories.h"
#include "pc/files/files.h"
#include "pc/interpreter/interpreter.h"
#include "pc/log/log.h"

namespace installer {

namespace {

struct config_file {
    const char* name;          // as opened
    const char* shown;         // as named in messages
    const char* backup;
    const char* backup_shown;
    const char* older_stem;    // an earlier backup is kept as <stem>01 ... <stem>99
    const char* copy_command;  // makes the backup
};

constexpr config_file config_sys = {"config.sys",  "CONFIG.SYS", "config.old", "CONFIG.OLD",
                                    "CONFIG.O",    "copy config.sys config.old"};
// FreeDOS reads FDCONFIG.SYS instead of CONFIG.SYS when it is there.
constexpr config_file fdconfig_sys = {"fdconfig.sys", "FDCONFIG.SYS", "fdconfig.old", "FDCONFIG.OLD",
                                      "FDCONFIG.O",   "copy fdconfig.sys fdconfig.old"};

constexpr std::string_view cannot_open_text = "Cannot open file\n";
constexpr std::string_view created_text = "FILES=20\r\nBUFFERS=15\r\n";
constexpr std::size_t compare_block = 64 * 1024;

struct config_change {
    std::string file;    // with drive and directory
    std::string backup;
    std::string older;   // where an earlier backup went; empty when there was none
};

std::vector<config_change> changes;

// A file that cannot be read, backed up or written ends the run: the
// message on standard output, below what the screen shows.
outcome not_changed(std::string_view message)
{
    closing_text c;
    c.clear = false;
    c.output = message;
    return not_complete(c);
}

std::string backup_failed_text(const config_file& file)
{
    return std::string(file.backup_shown) + " could not be made, so " + file.shown + " was not changed.\n";
}

std::string write_failed_text(const config_file& file)
{
    return std::string(file.shown) + " could not be written, so it was not changed.\n";
}

std::string older_name(const config_file& file, int n)
{
    return std::string(file.older_stem) + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
}

// A diff as a terminal shows it: DOS's CR before each line end goes.
std::string without_carriage_returns(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || (i + 1 < text.size() && text[i + 1] != '\n'))
            out += text[i];
    return out;
}

// The file is always either the old one or the whole new one. The log gets
// the change as a diff once it is in place.
outcome put_in_place(const config_file& file, const std::function<bool(const text_sink&, std::string*)>& produce,
                     bool created)
{
    std::string hunks;
    std::string* diff = dos::log_kept() || dos::check_mode() ? &hunks : nullptr;
    dos::replace_result r = dos::replace_file(file.name, "wb", [&produce, diff](dos::dos_file* f) {
        if (diff)
            diff->clear();
        return produce(
            [f](std::string_view piece) { return dos::write_block(f, piece.data(), piece.size()) == piece.size(); },
            diff);
    });
    if (r.failed_at == dos::replace_step::create)
        return not_changed(cannot_open_text);
    if (r.failed_at != dos::replace_step::done)
        return not_changed(write_failed_text(file));
    if (diff) {
        std::string name = dos::resolve_path(file.name).dos_path;
        std::string head = (created ? "--- /dev/null\n" : "--- " + name + "\n") + "+++ " + name + "\n";
        dos::log_entry(dos::log_lines((created ? "created " : "changed ") + name + ":", head + hunks, true));
        if (dos::check_mode())
            note_config_diff(without_carriage_returns(head + hunks));
    }
    return going_on();
}

enum class file_read { done, not_opened, failed };

// The whole file, read in binary.
file_read read_file_text(const std::string& name, std::string& text)
{
    dos::dos_file* f = dos::open_file(name, "rb");
    if (f == nullptr)
        return file_read::not_opened;
    text.resize(dos::file_size(name).value_or(0));
    std::size_t got = 0;
    for (std::size_t n; got < text.size() && (n = dos::read_block(f, text.data() + got, text.size() - got)) > 0;)
        got += n;
    text.resize(got);
    char more[4096];
    for (std::size_t n; (n = dos::read_block(f, more, sizeof more)) > 0;)
        text.append(more, n);
    bool failed = dos::file_failed(f);
    dos::close_file(f);
    return failed ? file_read::failed : file_read::done;
}

// True when the file holds exactly these bytes; false too when it cannot be read.
bool file_holds(const char* name, std::string_view text)
{
    dos::dos_file* f = dos::open_file(name, "rb");
    if (f == nullptr)
        return false;
    std::unique_ptr<char[]> block(new char[compare_block]);
    std::size_t at = 0;
    bool same = true;
    for (std::size_t n; same && (n = dos::read_block(f, block.get(), compare_block)) > 0; at += n)
        same = n <= text.size() - at && std::memcmp(block.get(), text.data() + at, n) == 0;
    same = same && at == text.size() && !dos::file_failed(f);
    dos::close_file(f);
    return same;
}

// A backup that is the file itself (a link) would be rewritten with it.
bool backup_is_the_file(const config_file& file)
{
    return dos::same_file(dos::resolve_path(file.name), dos::resolve_path(file.backup));
}

// Where an earlier backup that differs from this file must go first (older):
// the first free name of <stem>01 ... <stem>99, or none when it can simply
// be replaced. The run ends, with nothing changed, when it cannot be kept.
outcome place_for_earlier_backup(const config_file& file, std::string_view text, std::string& older)
{
    older.clear();
    if (!dos::resolve_path(file.backup).exists)
        return going_on();
    if (backup_is_the_file(file))
        return not_changed(backup_failed_text(file));
    if (file_holds(file.backup, text))
        return going_on();
    for (int n = 1; n <= 99; ++n)
        if (std::string name = older_name(file, n); !dos::resolve_path(name).exists) {
            older = name;
            return going_on();
        }
    return not_changed(std::string(file.shown) + " was not changed: " + older_name(file, 1) + " to " +
                       older_name(file, 99) + " are all taken.\n");
}

// A read-only file cannot be replaced: found out before anything is written.
bool writable(const char* name)
{
    dos::dos_file* f = dos::open_file(name, "a");
    if (f == nullptr)
        return false;
    dos::close_file(f);
    return true;
}

std::string current_root()
{
    int drive = dos::current_drive();
    std::string dir = dos::current_directory(drive);
    if (!dir.ends_with('\\'))
        dir += '\\';
    return std::string(1, dos::drive_letter(drive)) + ":" + dir;
}

struct file_plan {
    const config_file* file = nullptr;
    file_read got = file_read::not_opened;
    std::string text;
    std::unique_ptr<config_reading> reading;
    bool rewrite = false;
    std::optional<std::uint64_t> new_size;  // of the corrected text, once the room check asked
    std::string older;                      // the name the earlier backup is kept under
};

// Both files of one directory, each read and judged once: for the checks
// before any change and for the change itself.
struct config_plan {
    std::string place;  // CONFIG.SYS's host path: the plan is of no other directory
    bool freedos = false;
    bool whole = false;  // CONFIG.SYS read too after FDCONFIG.SYS could not be
    file_plan fdconfig, config;
};

// The plan the checks made, kept for the change that follows them.
std::unique_ptr<config_plan> kept_plan;

void read_and_judge(file_plan& p, const std::string& name)
{
    p.got = read_file_text(name, p.text);
    if (p.got != file_read::done)
        return;
    p.reading = std::make_unique<config_reading>(p.text);
    p.rewrite = !p.reading->sufficient();
}

// Reads as the change reads: FDCONFIG.SYS first, and CONFIG.SYS only when
// that one could be read, unless whole asks for both anyway.
std::unique_ptr<config_plan> make_plan(const std::string& at, bool whole)
{
    auto plan = std::make_unique<config_plan>();
    plan->place = dos::resolve_path(at + config_sys.name).host_path;
    plan->fdconfig.file = &fdconfig_sys;
    plan->config.file = &config_sys;
    plan->freedos = dos::file_exists(at + fdconfig_sys.name);
    if (plan->freedos)
        read_and_judge(plan->fdconfig, at + fdconfig_sys.name);
    plan->whole = !plan->freedos || plan->fdconfig.got == file_read::done || whole;
    if (plan->whole)
        read_and_judge(plan->config, at + config_sys.name);
    return plan;
}

// The kept plan, while both files are still there as it read them: each
// read whole, and FDCONFIG.SYS where it was. Anything else is read afresh.
bool still_holds(const config_plan& plan, const std::string& at)
{
    if (plan.place != dos::resolve_path(at + config_sys.name).host_path)
        return false;
    if (dos::file_exists(at + fdconfig_sys.name) != plan.freedos)
        return false;
    auto unchanged = [&](const file_plan& p) {
        return p.got == file_read::done && file_holds((at + p.file->name).c_str(), p.text);
    };
    return (!plan.freedos || unchanged(plan.fdconfig)) && unchanged(plan.config);
}

// The plan of the directory: the kept one where it still holds, else one
// read now and kept.
config_plan& plan_for(const std::string& at, bool whole)
{
    if (!kept_plan || (whole && !kept_plan->whole) || !still_holds(*kept_plan, at)) {
        kept_plan.reset();
        kept_plan = make_plan(at, whole);
    }
    return *kept_plan;
}

outcome rewrite_config_file(const file_plan& p)
{
    const config_file& file = *p.file;
    if (!p.older.empty() && dos::rename_file(file.backup, p.older) != 0)
        return not_changed(std::string(file.backup_shown) + " could not be kept as " + p.older + ": " + file.shown +
                           " was not changed.\n");
    dos::run_command(file.copy_command);
    if (backup_is_the_file(file) || !file_holds(file.backup, p.text))
        return not_changed(backup_failed_text(file));
    if (!writable(file.name))
        return not_changed(cannot_open_text);
    if (outcome o = put_in_place(
            file, [&p](const text_sink& out, std::string* diff) { return write_corrected(*p.reading, out, diff); },
            false);
        o.ended())
        return o;
    changes.push_back({current_root() + file.shown, file.backup_shown, p.older});
    return going_on();
}

// CONFIG.SYS could not be opened for reading. A missing one is made with the
// two settings. One that is there but cannot be read is left alone: it could
// not be backed up, and lines added blindly could run into its last line.
outcome create_config_sys()
{
    if (dos::file_exists(config_sys.name))
        return not_changed(cannot_open_text);
    return put_in_place(
        config_sys,
        [](const text_sink& out, std::string* diff) {
            if (diff)
                *diff = "@@ -0,0 +1,2 @@\n+FILES=20\r\n+BUFFERS=15\r\n";
            return out(created_text);
        },
        true);
}

}  // namespace

// A read error ends the run as a file that cannot be opened does: a
// rewrite from part of the file would lose lines.
outcome update_config_sys(bool& changed)
{
    changed = false;
    changes.clear();
    std::unique_ptr<config_plan> plan;
    if (kept_plan && still_holds(*kept_plan, ""))
        plan = std::move(kept_plan);
    kept_plan.reset();
    if (!plan)
        plan = make_plan("", false);
    std::vector<file_plan*> plans;
    if (plan->freedos) {
        if (plan->fdconfig.got != file_read::done)
            return not_changed(cannot_open_text);
        plans.push_back(&plan->fdconfig);
    }
    if (file_read got = plan->config.got; got != file_read::done) {
        if (got == file_read::failed)
            return not_changed(cannot_open_text);
        // With FDCONFIG.SYS alone the PC boots FreeDOS, which needs no CONFIG.SYS.
        if (!plan->freedos) {
            outcome o = create_config_sys();
            changed = !o.ended();
            return o;
        }
        if (dos::file_exists(config_sys.name))
            return not_changed(cannot_open_text);
    } else {
        plans.push_back(&plan->config);
    }
    // Everything is judged, and every earlier backup given its place, before
    // anything is changed.
    for (file_plan* p : plans)
        if (p->rewrite)
            if (outcome o = place_for_earlier_backup(*p->file, p->text, p->older); o.ended())
                return o;
    for (const file_plan* p : plans) {
        if (!p->rewrite)
            continue;
        if (outcome o = rewrite_config_file(*p); o.ended())
            return o;
        changed = true;
    }
    if (!changed)
        dos::standard_output("config.sys ok");
    return going_on();
}

// The same judgement as update_config_sys makes, on names with the drive.
bool config_sys_would_change(int drive)
{
    std::string at = std::string(1, dos::drive_letter(drive)) + ":";
    const config_plan& plan = plan_for(at, false);
    if (plan.freedos) {
        if (plan.fdconfig.got != file_read::done)
            return false;
        if (plan.fdconfig.rewrite)
            return true;
    }
    if (plan.config.got == file_read::done)
        return plan.config.rewrite;
    return plan.config.got == file_read::not_opened && !plan.freedos && !dos::file_exists(at + config_sys.name);
}

room_need config_sys_needs(int drive, const dos::drive_room& room, bool in_root)
{
    room_need need;
    std::string at = std::string(1, dos::drive_letter(drive)) + ":";
    config_plan& plan = plan_for(at, true);
    for (file_plan* p : {&plan.fdconfig, &plan.config}) {
        if (p == &plan.fdconfig && !plan.freedos)
            continue;
        const config_file& file = *p->file;
        if (p->got == file_read::not_opened && &file == &config_sys && !plan.freedos &&
            !dos::file_exists(at + file.name)) {
            add_file(need, room, created_text.size(), in_root);
            continue;
        }
        if (p->got != file_read::done || !p->rewrite)
            continue;
        // The backup, then the new file while the old one is still there.
        std::string backup = at + file.backup;
        add_file(need, room, p->text.size(),
                 in_root && (!dos::resolve_path(backup).exists || !file_holds(backup.c_str(), p->text)));
        if (!p->new_size)
            p->new_size = corrected_size(*p->reading);
        add_file(need, room, *p->new_size, false);
    }
    return need;
}

std::string config_change_note()
{
    std::string text;
    for (const config_change& c : changes) {
        text += c.file + " changed; old one kept as " + c.backup;
        if (!c.older.empty())
            text += " (older one: " + c.older + ")";
        text += '\n';
    }
    return text;
}

}  // namespace installer
