// Checks CONFIG.SYS for enough FILES and BUFFERS and creates or rewrites it
// when they fall short, never leaving it half-written.
#include "installer/config_sys.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/dos_services.h"

namespace installer {

config_line_store config_lines;

namespace {

constexpr const char* config_name = "config.sys";
constexpr const char* backup_name = "config.old";
constexpr const char* backup_command = "copy config.sys config.old";
constexpr std::string_view files_line = "FILES=20\n";
constexpr std::string_view buffers_line = "BUFFERS=15\n";
constexpr int files_threshold = 20;
constexpr int buffers_threshold = 15;
constexpr std::size_t entry_chars = 79;
constexpr int largest_value = 32767;
// DOS refuses a larger value and keeps its default (8 files), so such a
// line gives the PC no files or buffers at all.
constexpr int files_maximum = 255;
constexpr int buffers_maximum = 99;

constexpr std::string_view cannot_open_text = "Cannot open file\n";
constexpr std::string_view backup_failed_text = "CONFIG.OLD could not be made, so CONFIG.SYS was not changed.\n";
constexpr std::string_view write_failed_text = "CONFIG.SYS could not be written, so it was not changed.\n";

enum class setting { none, files, buffers };

struct setting_line {
    setting kind = setting::none;
    bool plain = false;  // FILES= or BUFFERS= with nothing before it: replaced in its place
};

[[noreturn]] void fail(std::string_view message)
{
    dos::standard_output(message);
    dos::end_program(1);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------
// The line store
// ---------------------------------------------------------------------

bool ends_line(const config_entry& entry)
{
    return entry.length > 0 && entry.raw[entry.length - 1] == '\n';
}

// The entry after the last one of the line that starts at entry i.
std::size_t line_end(std::size_t i)
{
    const auto& entries = config_lines.entries;
    while (i < entries.size() && !ends_line(entries[i]))
        ++i;
    return std::min(i + 1, entries.size());
}

// The raw characters of the line that starts at entry i, over all its entries.
std::string line_raw(std::size_t i)
{
    std::string text;
    for (std::size_t k = i, end = line_end(i); k < end; ++k)
        text.append(config_lines.entries[k].raw, config_lines.entries[k].length);
    return text;
}

// The key line of a whole line: keys are made character by character, so
// the keys of its entries put together are the key of the line.
std::string line_key(std::size_t i)
{
    std::string text;
    for (std::size_t k = i, end = line_end(i); k < end; ++k)
        text += config_lines.entries[k].key;
    return text;
}

// The next piece of at most 79 characters; false when the file had no more.
bool read_entry(dos::dos_file* f, config_entry& entry)
{
    std::size_t n = 0;
    while (n < entry_chars) {
        int c = dos::read_char(f);
        if (c < 0)
            break;
        entry.raw[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    entry.raw[n] = '\0';
    entry.length = static_cast<std::uint8_t>(n);
    return n > 0;
}

void make_key(config_entry& entry)
{
    std::memcpy(entry.key, entry.raw, sizeof entry.raw);
    for (char* p = entry.key; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    squeeze_blanks(entry.key);
}

// Reads the open CONFIG.SYS as a DOS text file into the line store. A read
// error ends the program: a rewrite from part of the file would lose lines.
void read_config_sys(dos::dos_file* f)
{
    config_entry entry{};
    while (read_entry(f, entry)) {
        make_key(entry);
        config_lines.entries.push_back(entry);
    }
    bool failed = dos::file_failed(f);
    dos::close_file(f);
    if (failed)
        fail(cannot_open_text);
}

// ---------------------------------------------------------------------
// Judging the lines
// ---------------------------------------------------------------------

// FreeDOS lets "!" (no prompt) or "n?" / "?" (ask, or menu choice n) stand
// before a setting. The length of such a prefix, 0 when there is none.
std::size_t setting_prefix(std::string_view key)
{
    if (key.starts_with('!'))
        return 1;
    std::size_t digits = 0;
    while (digits < key.size() && is_digit(key[digits]))
        ++digits;
    return digits < key.size() && key[digits] == '?' ? digits + 1 : 0;
}

// What a line sets, as DOS reads it: FILESHIGH= and BUFFERSHIGH= set the
// same as FILES= and BUFFERS=. A comment (REM, ';') never begins with one
// of these, so it never counts.
setting_line classify(std::string_view key)
{
    // DOS skips the tabs that indent a line, as it skips its blanks.
    key.remove_prefix(std::min(key.find_first_not_of('\t'), key.size()));
    std::size_t prefix = setting_prefix(key);
    std::string_view rest = key.substr(prefix);
    bool plain = prefix == 0;
    if (rest.starts_with("FILES="))
        return {setting::files, plain};
    if (rest.starts_with("FILESHIGH="))
        return {setting::files, false};
    if (rest.starts_with("BUFFERS="))
        return {setting::buffers, plain};
    if (rest.starts_with("BUFFERSHIGH="))
        return {setting::buffers, false};
    return {};
}

// A block name in brackets, such as [MENU] or [COMMON]. MS-DOS applies the
// lines before the first one to every configuration.
bool is_block_line(std::string_view key)
{
    if (!key.starts_with('['))
        return false;
    std::size_t close = key.find(']');
    return close != std::string_view::npos && close > 1 &&
           key.find_first_not_of("\t\n", close + 1) == std::string_view::npos;
}

std::int16_t setting_value(int i)
{
    if (i < 0 || static_cast<std::size_t>(i) >= config_lines.entries.size())
        return 0;
    std::string line = line_raw(static_cast<std::size_t>(i));
    std::size_t at = line.find('=');
    if (at == std::string::npos)
        return 0;
    at = line.find_first_not_of(" \t", at + 1);
    int value = 0;
    for (; at < line.size() && is_digit(line[at]); ++at)
        value = std::min(value * 10 + (line[at] - '0'), largest_value);
    return static_cast<std::int16_t>(value);
}

// Sets the two flags: one line that reaches the threshold is enough,
// whatever other lines of its kind say.
void judge_settings()
{
    for (std::size_t i = 0; i < config_lines.entries.size(); i = line_end(i)) {
        setting_line s = classify(line_key(i));
        int files = parse_files_value(static_cast<int>(i));
        int buffers = parse_buffers_value(static_cast<int>(i));
        if (s.kind == setting::files && files >= files_threshold && files <= files_maximum)
            config_lines.files_enough = 1;
        if (s.kind == setting::buffers && buffers >= buffers_threshold && buffers <= buffers_maximum)
            config_lines.buffers_enough = 1;
    }
}

// ---------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------

// The change the rewrite makes, as the hunks of a unified diff without
// context lines, for the log: a rewrite changes a line or two of a file that
// may be long, and this says which.
struct config_diff {
    std::string hunks;
    std::size_t old_line = 0;  // lines of the old file passed so far
    std::size_t new_line = 0;  // lines of the new file written so far
};

config_diff diff;

std::string without_line_end(std::string_view line)
{
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    return std::string(line);
}

void diff_replaced(std::string_view old_text, std::string_view new_text)
{
    diff.hunks += "@@ -" + std::to_string(diff.old_line) + " +" + std::to_string(diff.new_line) + " @@\n";
    diff.hunks += "-" + without_line_end(old_text) + "\n+" + without_line_end(new_text) + "\n";
}

// Lines added after the old lines passed so far; new_line counts them in.
void diff_added(const std::vector<std::string_view>& lines)
{
    if (lines.empty())
        return;
    diff.hunks += "@@ -" + std::to_string(diff.old_line) + ",0 +" + std::to_string(diff.new_line + 1) + "," +
                  std::to_string(lines.size()) + " @@\n";
    for (std::string_view line : lines)
        diff.hunks += "+" + without_line_end(line) + "\n";
    diff.new_line += lines.size();
}

void log_config_diff(bool created)
{
    std::string name = dos::resolve_path(config_name).dos_path;
    dos::log_entry(dos::log_lines((created ? "created " : "changed ") + name + ":",
                                  (created ? "--- /dev/null\n" : "--- " + name + "\n") + "+++ " + name + "\n" +
                                      diff.hunks));
}

// Whether some line of the store is a plain line of the kind: the first
// such line is where the rewrite puts a setting that fell short.
bool has_plain_line(setting kind)
{
    for (std::size_t i = 0; i < config_lines.entries.size(); i = line_end(i)) {
        setting_line s = classify(line_key(i));
        if (s.plain && s.kind == kind)
            return true;
    }
    return false;
}

// What the new file has for the line that starts at entry i, whose key is key.
std::string new_line(std::size_t i, std::string_view key, bool& files_done, bool& buffers_done)
{
    setting_line s = classify(key);
    if (s.plain && s.kind == setting::files && !files_done) {
        files_done = true;
        return std::string(files_line);
    }
    if (s.plain && s.kind == setting::buffers && !buffers_done) {
        buffers_done = true;
        return std::string(buffers_line);
    }
    std::string line = line_raw(i);
    if (!line.ends_with('\n'))
        line += '\n';
    return line;
}

// Writes the new file line by line, so that even a huge CONFIG.SYS is never
// held twice: the first plain line of a kind that was not enough replaced in
// its place, a missing setting added before the first block line (or at the
// end), every other line as it was, each with a line end so that nothing
// can run into it. False at the first line that could not be written.
bool write_new_config(dos::dos_file* f)
{
    bool files_done = config_lines.files_enough != 0;
    bool buffers_done = config_lines.buffers_enough != 0;
    std::vector<std::string_view> added;
    if (!files_done && !has_plain_line(setting::files))
        added.push_back(files_line);
    if (!buffers_done && !has_plain_line(setting::buffers))
        added.push_back(buffers_line);
    bool added_written = false;
    auto write_added = [&] {
        added_written = true;
        diff_added(added);
        for (std::string_view line : added)
            if (!dos::write_text(f, line))
                return false;
        return true;
    };
    diff = {};
    for (std::size_t i = 0; i < config_lines.entries.size(); i = line_end(i)) {
        std::string key = line_key(i);
        if (!added_written && is_block_line(key) && !write_added())
            return false;
        ++diff.old_line;
        ++diff.new_line;
        bool files_before = files_done, buffers_before = buffers_done;
        std::string line = new_line(i, key, files_done, buffers_done);
        // Only a setting put in its place changes a line; the others are
        // not looked at twice, so a long file costs no more.
        if (files_done != files_before || buffers_done != buffers_before)
            diff_replaced(line_raw(i), line);
        if (!dos::write_text(f, line))
            return false;
    }
    return added_written || write_added();
}

// Puts the new CONFIG.SYS in place only when all of it is written and
// closed: CONFIG.SYS is always either the old file or the whole new one.
void put_in_place(bool creating)
{
    dos::replace_result r = dos::replace_file(config_name, "w", write_new_config);
    if (r.failed_at == dos::replace_step::create)
        fail(cannot_open_text);
    if (r.failed_at != dos::replace_step::done)
        fail(write_failed_text);
    log_config_diff(creating);
}

// The whole content of a file, read in binary. False when it cannot be read.
bool read_binary(const char* name, std::string& bytes)
{
    dos::dos_file* f = dos::open_file(name, "rb");
    if (f == nullptr)
        return false;
    char buffer[2048];
    std::size_t n;
    while ((n = dos::read_block(f, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    bool read = !dos::file_failed(f);
    dos::close_file(f);
    return read;
}

// Only a backup that holds exactly the bytes of CONFIG.SYS lets the rewrite
// go on; a stale CONFIG.OLD left in the way would not do.
bool backup_matches()
{
    // A CONFIG.OLD that is CONFIG.SYS itself (a link) would be rewritten too.
    if (dos::same_file(dos::resolve_path(config_name), dos::resolve_path(backup_name)))
        return false;
    std::string original;
    std::string backup;
    return read_binary(config_name, original) && read_binary(backup_name, backup) && original == backup;
}

// A read-only CONFIG.SYS cannot be opened for the rewrite: found out before
// anything is written.
bool config_sys_writable()
{
    dos::dos_file* f = dos::open_file(config_name, "a");
    if (f == nullptr)
        return false;
    dos::close_file(f);
    return true;
}

void rewrite_config_sys()
{
    dos::run_command(backup_command);
    if (!backup_matches())
        fail(backup_failed_text);
    if (!config_sys_writable())
        fail(cannot_open_text);
    put_in_place(false);
}

// CONFIG.SYS could not be opened for reading. A missing one is made with the
// two settings (what the rewrite of an empty store gives). One that is there
// but cannot be read is left alone: it could not be backed up, and lines
// added blindly could run into its last line.
void create_config_sys()
{
    if (dos::file_exists(config_name))
        fail(cannot_open_text);
    put_in_place(true);
}

}  // namespace

std::int16_t update_config_sys()
{
    config_lines.entries.clear();
    config_lines.files_enough = 0;
    config_lines.buffers_enough = 0;
    dos::dos_file* f = dos::open_file(config_name, "r");
    if (f == nullptr) {
        create_config_sys();
        return 1;
    }
    read_config_sys(f);
    judge_settings();
    if (config_lines.files_enough != 0 && config_lines.buffers_enough != 0) {
        dos::standard_output("config.sys ok");
        return 0;
    }
    rewrite_config_sys();
    return 1;
}

// Done in place: the text only gets shorter, so it never overtakes itself.
void squeeze_blanks(char* line)
{
    char* to = line;
    for (const char* from = line; *from != '\0'; ++from)
        if (*from != ' ')
            *to++ = *from;
    *to = '\0';
}

std::int16_t parse_files_value(int i)
{
    return setting_value(i);
}

std::int16_t parse_buffers_value(int i)
{
    return setting_value(i);
}

}  // namespace installer
