// Checks CONFIG.SYS (and FDCONFIG.SYS) for enough FILES and BUFFERS for
// every boot choice, and creates or rewrites them when they fall short:
// never half-written, and never a byte of a kept line changed.
//
// The file is held as one buffer and read in a few passes over it; nothing
// is kept per line, so memory follows the size of the file, not its number
// of lines.
#include "installer/config_sys.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "installer/ascii.h"
#include "pc/dos_services.h"

namespace installer {

namespace {

// ---------------------------------------------------------------------
// Lines as DOS reads them
// ---------------------------------------------------------------------

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
constexpr char ctrl_z = 26;

// One line: its characters [begin, end), and where the next one starts,
// after the line end (LF, CR LF, or a CR alone).
struct line_span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
};

// DOS stops reading at the first Ctrl-Z.
std::size_t reading_end(std::string_view text)
{
    std::size_t at = text.find(ctrl_z);
    return at == std::string_view::npos ? text.size() : at;
}

// The lines of text up to the end of the reading, one after the other.
class line_walker {
public:
    line_walker(std::string_view text, std::size_t end) : text_(text), end_(end) {}

    bool next(line_span& line)
    {
        if (at_ >= end_)
            return false;
        std::size_t e = at_;
        while (e < end_ && text_[e] != '\n' && text_[e] != '\r')
            ++e;
        line.begin = at_;
        line.end = e;
        if (e == end_)
            line.next = e;
        else if (text_[e] == '\r' && e + 1 < end_ && text_[e + 1] == '\n')
            line.next = e + 2;
        else
            line.next = e + 1;
        at_ = line.next;
        return true;
    }

private:
    std::string_view text_;
    std::size_t end_;
    std::size_t at_ = 0;
};

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

bool is_separator(char c)
{
    return c == ' ' || c == '\t';
}

// A line as DOS matches its words: letters upper-cased, blanks and tabs
// left out. MS-DOS and FreeDOS both take tabs as they take blanks around a
// command's word and its '='.
class key_reader {
public:
    explicit key_reader(std::string_view line) : line_(line) {}

    // The next character that is not a blank or a tab, or -1 at the end.
    int peek()
    {
        while (pos_ < line_.size() && is_separator(line_[pos_]))
            ++pos_;
        return pos_ < line_.size() ? static_cast<unsigned char>(upper_char(line_[pos_])) : -1;
    }
    void skip() { ++pos_; }
    std::size_t position()
    {
        peek();
        return pos_;
    }
    void go_back_to(std::size_t pos) { pos_ = pos; }
    // True when a blank or a tab stands right here, before peek skips it.
    bool at_separator() const { return pos_ < line_.size() && is_separator(line_[pos_]); }
    // Takes the word when the line goes on with it.
    bool take(std::string_view word)
    {
        std::size_t start = pos_;
        for (char w : word) {
            if (peek() != static_cast<unsigned char>(w)) {
                pos_ = start;
                return false;
            }
            skip();
        }
        return true;
    }
    // The name that follows, up to a stop character, a tab or the end;
    // blanks within it are left out.
    std::string name(char stop)
    {
        std::string text;
        peek();
        for (;;) {
            while (pos_ < line_.size() && line_[pos_] == ' ')
                ++pos_;
            if (pos_ >= line_.size() || line_[pos_] == '\t' || upper_char(line_[pos_]) == stop)
                return text;
            text += upper_char(line_[pos_++]);
        }
    }

private:
    std::string_view line_;
    std::size_t pos_ = 0;
};

enum class line_kind { other, setting, block, include, menu_item, submenu, menu_default };

constexpr int files_setting = 0;
constexpr int buffers_setting = 1;
constexpr int thresholds[2] = {20, 15};
// DOS refuses a larger value and keeps what it had, so such a line gives
// no files or buffers at all.
constexpr int maxima[2] = {255, 99};
constexpr int largest_value = 32767;

// What a line means to DOS.
struct line_facts {
    line_kind kind = line_kind::other;
    std::uint16_t numbers = 0;   // FreeDOS menu numbers it is for ("12?"); 0: every one
    bool prefixed = false;       // has a FreeDOS prefix, which MS-DOS does not know
    bool menu_colour = false;    // FreeDOS MENUCOLOR
    int setting = files_setting;
    bool high = false;           // FILESHIGH= or BUFFERSHIGH=
    std::size_t keyword_at = 0;  // where the setting's word starts in the line
    std::size_t value_at = 0;    // where its value may start: after the '=', or the word without one
    std::string name;            // of a block, or what a menu or include line names
};

// "[NAME]" with nothing but tabs after it.
bool read_block_line(key_reader& key, line_facts& facts)
{
    std::size_t start = key.position();
    key.skip();
    std::string name;
    for (int c; (c = key.peek()) >= 0 && c != ']'; key.skip())
        name += static_cast<char>(c);
    bool closed = key.peek() == ']';
    if (closed)
        key.skip();
    if (!closed || name.empty() || key.peek() >= 0) {
        key.go_back_to(start);
        return false;
    }
    facts.kind = line_kind::block;
    facts.name = std::move(name);
    return true;
}

// FreeDOS lets "12?" (only for menu choices 1 and 2), "?" (ask first) and
// "!" (never ask) stand before a command.
void read_prefix(key_reader& key, line_facts& facts)
{
    std::size_t start = key.position();
    std::uint16_t numbers = 0;
    for (int c; is_digit(c = key.peek()); key.skip())
        numbers = static_cast<std::uint16_t>(numbers | 1u << (c - '0'));
    if (key.peek() == '?') {
        key.skip();
        facts.numbers = numbers;
        facts.prefixed = true;
    } else {
        key.go_back_to(start);
    }
    if (key.peek() == '!') {
        key.skip();
        facts.prefixed = true;
    }
}

// "FILES=20", and as both DOSes read it too "FILES 20": the word, then an
// '=' or a blank or tab before the value.
bool read_setting(key_reader& key, line_facts& facts)
{
    struct word {
        const char* text;
        int setting;
        bool high;
    };
    static const word words[] = {
        {"FILESHIGH", files_setting, true},
        {"FILES", files_setting, false},
        {"BUFFERSHIGH", buffers_setting, true},
        {"BUFFERS", buffers_setting, false},
    };
    facts.keyword_at = key.position();
    for (const word& w : words) {
        if (!key.take(w.text))
            continue;
        bool separated = key.at_separator();
        if (key.peek() == '=') {
            key.skip();
        } else if (!separated || key.peek() < 0) {
            key.go_back_to(facts.keyword_at);
            continue;
        }
        facts.kind = line_kind::setting;
        facts.setting = w.setting;
        facts.high = w.high;
        facts.value_at = key.position();
        return true;
    }
    return false;
}

// MS-DOS's menu and include commands, each naming a block.
void read_block_command(key_reader& key, line_facts& facts)
{
    struct word {
        const char* text;
        line_kind kind;
    };
    static const word words[] = {
        {"INCLUDE=", line_kind::include},
        {"MENUITEM=", line_kind::menu_item},
        {"SUBMENU=", line_kind::submenu},
        {"MENUDEFAULT=", line_kind::menu_default},
    };
    for (const word& w : words) {
        if (key.take(w.text)) {
            facts.kind = w.kind;
            facts.name = key.name(',');
            return;
        }
    }
}

// Most lines cannot matter: only these can start a setting, a block, a
// FreeDOS prefix or a menu or include command. Checked before anything else,
// so that a file of many plain lines is read quickly.
bool may_matter(std::string_view line)
{
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos)
        return false;
    switch (upper_char(line[at])) {
    case '[': case '?': case '!': case 'F': case 'B': case 'M': case 'I': case 'S':
        return true;
    default:
        return is_digit(line[at]);
    }
}

line_facts read_line_facts(std::string_view line)
{
    line_facts facts;
    key_reader key(line);
    if (key.peek() == '[' && read_block_line(key, facts))
        return facts;
    read_prefix(key, facts);
    if (read_setting(key, facts))
        return facts;
    if (key.take("MENUCOLOR")) {
        facts.menu_colour = true;
        return facts;
    }
    read_block_command(key, facts);
    // FreeDOS reads MENUDEFAULT whatever stands before it; MS-DOS knows no
    // prefixes, so its other block commands must stand alone.
    if (facts.prefixed && facts.kind != line_kind::menu_default)
        facts.kind = line_kind::other;
    return facts;
}

// The value of a setting line, as DOS reads it from the raw characters.
struct setting_value {
    int value = 0;
    bool accepted = false;
    std::string_view second;  // BUFFERS' second number (read-ahead buffers)
};

std::size_t skip_blanks_and_tabs(std::string_view line, std::size_t at)
{
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at;
}

int read_number(std::string_view line, std::size_t& at)
{
    int value = 0;
    for (; at < line.size() && is_digit(line[at]); ++at)
        value = std::min(value * 10 + (line[at] - '0'), largest_value);
    return value;
}

// The value from where it may start (line_facts::value_at).
setting_value read_value(std::string_view line, std::size_t from, int setting)
{
    setting_value v;
    std::size_t at = skip_blanks_and_tabs(line, from);
    v.value = read_number(line, at);
    v.accepted = v.value <= maxima[setting];
    if (setting == buffers_setting) {
        at = skip_blanks_and_tabs(line, at);
        if (at < line.size() && line[at] == ',') {
            std::size_t first = skip_blanks_and_tabs(line, at + 1);
            std::size_t last = first;
            read_number(line, last);
            v.second = line.substr(first, last - first);
        }
    }
    return v;
}

bool value_enough(const setting_value& v, int setting)
{
    return v.accepted && v.value >= thresholds[setting];
}

// ---------------------------------------------------------------------
// The file read for every boot choice
// ---------------------------------------------------------------------

constexpr std::uint32_t common_id = 0;  // the lines before the first block, and [COMMON]
constexpr std::uint32_t no_block = std::numeric_limits<std::uint32_t>::max();
constexpr int no_number = 10;  // a FreeDOS choice that no "n?" line is for

// The last line of one setting that DOS reads: any such line, and the last
// one whose value it accepted.
struct setting_seen {
    std::size_t any = none;
    std::size_t accepted = none;
    int value = 0;
};

// Takes what `from` saw as seen at position at, when that is later.
void see_at(setting_seen& into, const setting_seen& from, std::size_t at)
{
    if (from.any != none && (into.any == none || at > into.any))
        into.any = at;
    if (from.accepted != none && (into.accepted == none || at > into.accepted)) {
        into.accepted = at;
        into.value = from.value;
    }
}

// The later of two, each seen at its own positions.
setting_seen later_of(const setting_seen& a, const setting_seen& b)
{
    setting_seen r = a;
    if (b.any != none && (r.any == none || b.any > r.any))
        r.any = b.any;
    if (b.accepted != none && (r.accepted == none || b.accepted > r.accepted)) {
        r.accepted = b.accepted;
        r.value = b.value;
    }
    return r;
}

bool seen_enough(const setting_seen& s, int setting)
{
    return s.accepted != none && s.value >= thresholds[setting];
}

struct include_line {
    std::uint32_t from;  // the block that includes
    std::size_t at;      // where the INCLUDE line stands
    std::uint32_t to;    // the block included
};

struct menu_line {
    std::uint32_t menu;  // the menu block it stands in
    line_kind kind;
    std::uint32_t target;
};

struct choice {
    std::uint32_t block;    // no_block without a menu
    std::size_t number;     // index into config_reading::numbers
    setting_seen got[2];
};

// Everything the checker and the rewrite need, found in two passes over
// the text (the rewrite makes a third). Blocks are known by name: all blocks
// of one name are read together.
class config_reading {
public:
    explicit config_reading(std::string_view text);

    bool sufficient() const;
    // diff, when given, gets the change as the hunks of a unified diff.
    bool write_corrected(const text_sink& out, std::string* diff = nullptr) const;
    std::vector<boot_choice> boot_choices() const;

private:
    void find_names_and_menu_numbers();
    void read_blocks();
    void follow_includes();
    void make_choices();
    void mark_short_choices();

    std::uint32_t id_of(const std::string& name);
    std::uint32_t find_id(const std::string& name) const;
    std::uint16_t numbers_reading(std::uint16_t line_numbers) const;
    setting_seen& seen_at(std::vector<setting_seen>& table, std::uint32_t id, std::size_t n, int setting) const
    {
        return table[(id * numbers.size() + n) * 2 + static_cast<std::size_t>(setting)];
    }
    void mark_read_by(std::uint32_t id, std::uint16_t bit, int setting);
    std::string additions() const;

    std::string_view text;
    std::size_t end = 0;               // where DOS stops reading
    std::size_t first_block = none;    // the first block line
    std::vector<int> numbers;          // FreeDOS menu numbers to read for, or no_number
    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<const std::string*> names;
    std::vector<setting_seen> own;       // per block name, number and setting: its own lines
    std::vector<setting_seen> resolved;  // the same with what it includes
    std::vector<include_line> includes;  // by block; one for each block included
    std::vector<std::uint32_t> first_include;
    std::vector<menu_line> menu_lines;     // one for each block named
    std::vector<choice> choices;
    std::vector<std::uint16_t> short_for[2];  // per block: numbers of short choices that read it
    bool add[2] = {false, false};
};

config_reading::config_reading(std::string_view t) : text(t), end(reading_end(t))
{
    find_names_and_menu_numbers();
    read_blocks();
    follow_includes();
    make_choices();
    mark_short_choices();
}

// The blocks that can be read at all: [COMMON], [MENU], and those a menu
// or include line names; no other block gets a record, however many there
// are. And FreeDOS's menu, which offers the numbers that "n?" lines name,
// its default (MENUDEFAULT, else 0), and 0 unless MENUCOLOR draws a menu of
// its own. Without "n?" lines there is no menu and every line counts.
void config_reading::find_names_and_menu_numbers()
{
    id_of("COMMON");
    std::uint16_t named = 0;
    std::uint16_t defaults = 0;  // bits of menu numbers, no_number included
    bool colour = false;
    line_walker lines(text, end);
    for (line_span l; lines.next(l);) {
        std::string_view line = text.substr(l.begin, l.end - l.begin);
        if (!may_matter(line))
            continue;
        line_facts f = read_line_facts(line);
        named = static_cast<std::uint16_t>(named | f.numbers);
        colour = colour || f.menu_colour;
        if (f.kind == line_kind::block && first_block == none)
            first_block = l.begin;
        if (f.kind == line_kind::block && f.name == "MENU")
            id_of(f.name);
        if (f.kind == line_kind::include || f.kind == line_kind::menu_item || f.kind == line_kind::submenu ||
            f.kind == line_kind::menu_default)
            id_of(f.name);
        if (f.kind == line_kind::menu_default) {
            std::size_t at = 0;
            int n = is_digit(f.name.empty() ? -1 : f.name[0]) ? read_number(f.name, at) : 0;
            defaults = static_cast<std::uint16_t>(defaults | 1u << (n <= 9 ? n : no_number));
        }
    }
    if (named == 0) {
        numbers = {no_number};
    } else {
        if (defaults == 0 || !colour)
            defaults |= 1u;
        for (int n = 0; n <= no_number; ++n)
            if ((named | defaults) >> n & 1u)
                numbers.push_back(n);
    }
    own.resize(names.size() * numbers.size() * 2);
}

std::uint32_t config_reading::id_of(const std::string& name)
{
    auto [it, added] = ids.try_emplace(name, static_cast<std::uint32_t>(names.size()));
    if (added)
        names.push_back(&it->first);
    return it->second;
}

std::uint32_t config_reading::find_id(const std::string& name) const
{
    auto it = ids.find(name);
    return it == ids.end() ? no_block : it->second;
}

// The menu numbers (bits over `numbers`) whose choices read a line made
// for line_numbers.
std::uint16_t config_reading::numbers_reading(std::uint16_t line_numbers) const
{
    std::uint16_t bits = 0;
    for (std::size_t n = 0; n < numbers.size(); ++n)
        if (line_numbers == 0 || (numbers[n] < no_number && (line_numbers >> numbers[n] & 1u)))
            bits = static_cast<std::uint16_t>(bits | 1u << n);
    return bits;
}

// What the own lines of each block that can be read set, and which blocks
// it includes or names in a menu, each pair once.
void config_reading::read_blocks()
{
    std::unordered_map<std::uint64_t, std::size_t> include_at;
    std::unordered_set<std::uint64_t> choices_named;
    std::unordered_set<std::uint64_t> submenus_named;
    std::uint32_t current = common_id;
    line_walker lines(text, end);
    for (line_span l; lines.next(l);) {
        std::string_view line = text.substr(l.begin, l.end - l.begin);
        if (!may_matter(line))
            continue;
        line_facts f = read_line_facts(line);
        if (f.kind == line_kind::block)
            current = find_id(f.name);
        if (f.kind == line_kind::other || f.kind == line_kind::block || current == no_block)
            continue;
        std::uint64_t pair = std::uint64_t{current} << 32 | (f.kind == line_kind::setting ? 0 : find_id(f.name));
        if (f.kind == line_kind::setting) {
            setting_value v = read_value(line, f.value_at, f.setting);
            std::uint16_t bits = numbers_reading(f.numbers);
            for (std::size_t n = 0; n < numbers.size(); ++n) {
                if (!(bits >> n & 1u))
                    continue;
                setting_seen& s = seen_at(own, current, n, f.setting);
                s.any = l.begin;
                if (v.accepted) {
                    s.accepted = l.begin;
                    s.value = v.value;
                }
            }
        } else if (f.kind == line_kind::include) {
            // Only the last INCLUDE of a block in another counts: it is read later.
            auto [it, added] = include_at.try_emplace(pair, includes.size());
            if (added)
                includes.push_back({current, l.begin, find_id(f.name)});
            else
                includes[it->second].at = l.begin;
        } else {
            // A default is a choice like an item.
            bool submenu = f.kind == line_kind::submenu;
            if ((submenu ? submenus_named : choices_named).insert(pair).second)
                menu_lines.push_back({current, submenu ? line_kind::submenu : line_kind::menu_item, find_id(f.name)});
        }
    }
}

// An included block is read where its INCLUDE line stands. A block that
// includes itself, directly or not, is not read again.
void config_reading::follow_includes()
{
    std::size_t count = names.size();
    std::stable_sort(includes.begin(), includes.end(),
                     [](const include_line& a, const include_line& b) { return a.from < b.from; });
    first_include.assign(count + 1, 0);
    for (const include_line& i : includes)
        ++first_include[i.from + 1];
    for (std::size_t id = 0; id < count; ++id)
        first_include[id + 1] += first_include[id];

    resolved = own;
    enum : std::uint8_t { unseen, open, done };
    std::vector<std::uint8_t> state(count, unseen);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // block, next include
    for (std::uint32_t start = 0; start < count; ++start) {
        if (state[start] != unseen)
            continue;
        state[start] = open;
        stack.push_back({start, first_include[start]});
        while (!stack.empty()) {
            auto& [id, next] = stack.back();
            if (next == first_include[id + 1]) {
                state[id] = done;
                stack.pop_back();
                continue;
            }
            const include_line& inc = includes[next];
            if (state[inc.to] == unseen) {
                state[inc.to] = open;
                stack.push_back({inc.to, first_include[inc.to]});
                continue;
            }
            if (state[inc.to] == done)
                for (std::size_t n = 0; n < numbers.size(); ++n)
                    for (int s = 0; s < 2; ++s)
                        see_at(seen_at(resolved, id, n, s), seen_at(resolved, inc.to, n, s), inc.at);
            ++next;
        }
    }
}

// MS-DOS's choices are the items of [MENU] and of the submenus it leads
// to, and their defaults; without a menu there is one choice. Each is
// taken with every FreeDOS menu number.
void config_reading::make_choices()
{
    std::vector<std::uint32_t> blocks;
    std::uint32_t menu = find_id("MENU");
    if (menu != no_block) {
        std::stable_sort(menu_lines.begin(), menu_lines.end(),
                         [](const menu_line& a, const menu_line& b) { return a.menu < b.menu; });
        std::vector<bool> visited(names.size(), false);
        std::vector<bool> chosen(names.size(), false);
        std::vector<std::uint32_t> queue{menu};
        visited[menu] = true;
        for (std::size_t q = 0; q < queue.size(); ++q) {
            auto first = std::lower_bound(menu_lines.begin(), menu_lines.end(), queue[q],
                                          [](const menu_line& m, std::uint32_t id) { return m.menu < id; });
            for (auto m = first; m != menu_lines.end() && m->menu == queue[q]; ++m) {
                if (m->kind == line_kind::submenu) {
                    if (!visited[m->target]) {
                        visited[m->target] = true;
                        queue.push_back(m->target);
                    }
                } else if (!chosen[m->target]) {
                    chosen[m->target] = true;
                    blocks.push_back(m->target);
                }
            }
        }
    }
    if (blocks.empty())
        blocks.push_back(no_block);
    for (std::uint32_t b : blocks) {
        for (std::size_t n = 0; n < numbers.size(); ++n) {
            choice c{b, n, {}};
            for (int s = 0; s < 2; ++s) {
                c.got[s] = seen_at(resolved, common_id, n, s);
                if (b != no_block)
                    c.got[s] = later_of(c.got[s], seen_at(resolved, b, n, s));
            }
            choices.push_back(c);
        }
    }
}

// Marks a block, and the blocks it includes, as read by a choice that falls
// short of a setting.
void config_reading::mark_read_by(std::uint32_t id, std::uint16_t bit, int setting)
{
    std::vector<std::uint16_t>& marks = short_for[setting];
    std::vector<std::uint32_t> stack{id};
    while (!stack.empty()) {
        std::uint32_t b = stack.back();
        stack.pop_back();
        if (marks[b] & bit)
            continue;
        marks[b] = static_cast<std::uint16_t>(marks[b] | bit);
        for (std::uint32_t i = first_include[b]; i < first_include[b + 1]; ++i)
            stack.push_back(includes[i].to);
    }
}

void config_reading::mark_short_choices()
{
    for (int s = 0; s < 2; ++s)
        short_for[s].assign(names.size(), 0);
    for (const choice& c : choices) {
        for (int s = 0; s < 2; ++s) {
            if (seen_enough(c.got[s], s))
                continue;
            std::uint16_t bit = static_cast<std::uint16_t>(1u << c.number);
            mark_read_by(common_id, bit, s);
            if (c.block != no_block)
                mark_read_by(c.block, bit, s);
            add[s] = add[s] || c.got[s].any == none;
        }
    }
}

bool config_reading::sufficient() const
{
    return std::all_of(choices.begin(), choices.end(),
                       [](const choice& c) { return seen_enough(c.got[0], 0) && seen_enough(c.got[1], 1); });
}

std::vector<boot_choice> config_reading::boot_choices() const
{
    std::vector<boot_choice> list;
    for (const choice& c : choices) {
        boot_choice b;
        if (c.block != no_block)
            b.block = *names[c.block];
        b.digit = numbers[c.number] == no_number ? -1 : numbers[c.number];
        b.files = c.got[0].accepted == none ? -1 : c.got[0].value;
        b.buffers = c.got[1].accepted == none ? -1 : c.got[1].value;
        list.push_back(b);
    }
    return list;
}

// ---------------------------------------------------------------------
// The corrected text
// ---------------------------------------------------------------------

// New lines end as DOS writes them, whatever the file's own lines do.
constexpr std::string_view new_line_end = "\r\n";

// Hands the text on in large pieces.
class chunk_writer {
public:
    explicit chunk_writer(const text_sink& out) : out_(out) { buffer_.reserve(chunk); }

    void put(std::string_view s)
    {
        if (s.empty())
            return;
        last_ = s.back();
        wrote_ = true;
        if (buffer_.size() + s.size() > chunk) {
            flush();
            for (; s.size() >= chunk; s.remove_prefix(chunk))
                send(s.substr(0, chunk));
        }
        buffer_.append(s);
    }
    bool ends_line() const { return !wrote_ || last_ == '\n' || last_ == '\r'; }
    bool finish()
    {
        flush();
        return ok_;
    }

private:
    static constexpr std::size_t chunk = 64 * 1024;
    void send(std::string_view s) { ok_ = ok_ && out_(s); }
    void flush()
    {
        if (!buffer_.empty())
            send(buffer_);
        buffer_.clear();
    }

    const text_sink& out_;
    std::string buffer_;
    char last_ = 0;
    bool wrote_ = false;
    bool ok_ = true;
};

// A setting line put right: what stood before its word (indent, FreeDOS
// prefix) kept, the value raised, BUFFERS' second number kept.
std::string replacement_line(std::string_view line, const line_facts& f, const setting_value& v)
{
    static const char* const words[2][2] = {{"FILES=", "FILESHIGH="}, {"BUFFERS=", "BUFFERSHIGH="}};
    std::string text(line.substr(0, f.keyword_at));
    text += words[f.setting][f.high ? 1 : 0];
    text += std::to_string(thresholds[f.setting]);
    if (!v.second.empty()) {
        text += ',';
        text += v.second;
    }
    text += new_line_end;
    return text;
}

std::string config_reading::additions() const
{
    std::string text;
    if (add[files_setting])
        text += "FILES=20" + std::string(new_line_end);
    if (add[buffers_setting])
        text += "BUFFERS=15" + std::string(new_line_end);
    return text;
}

// The change of a rewrite for the log, as a unified diff without context
// lines: a rewrite changes a line or two of a file that may be long, and
// this says which. Its lines are those patch counts, each ended by LF, with
// every byte kept (CR included), so that patch --binary turns the old file
// into the new one byte for byte; an edit inside such a line takes all of it.
class diff_hunks {
public:
    diff_hunks(std::string* out, std::string_view old_text) : out_(out), old_(old_text) {}

    // The old bytes [from, to) become text; edits come in the file's order.
    void edit(std::size_t from, std::size_t to, std::string_view text)
    {
        if (out_ && (from != to || !text.empty()))
            edits_.push_back({from, to, std::string(text)});
    }
    // Writes the hunks of all edits.
    void finish()
    {
        if (!out_)
            return;
        for (std::size_t i = 0; i < edits_.size();)
            i = write_hunk(i);
    }

private:
    struct change {
        std::size_t from, to;
        std::string text;
    };

    bool at_line_start(std::size_t at) const { return at == 0 || old_[at - 1] == '\n'; }
    std::size_t line_start(std::size_t at) const
    {
        std::size_t lf = at == 0 ? std::string_view::npos : old_.rfind('\n', at - 1);
        return lf == std::string_view::npos ? 0 : lf + 1;
    }
    std::size_t line_end(std::size_t at) const
    {
        std::size_t lf = old_.find('\n', at);
        return lf == std::string_view::npos ? old_.size() : lf + 1;
    }
    // Where the old lines an edit touches end.
    std::size_t hunk_end(const change& c) const { return at_line_start(c.to) ? c.to : line_end(c.to); }
    static std::size_t line_count(std::string_view text)
    {
        std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
    }
    // "3", "3,2" or, for no lines, "2,0" (the line before).
    static std::string range(std::size_t before, std::size_t count)
    {
        if (count == 1)
            return std::to_string(before + 1);
        return std::to_string(count == 0 ? before : before + 1) + "," + std::to_string(count);
    }
    // Each line behind the mark as it stands; one without its LF (the end
    // of the file) is said to be so, as diff says it.
    static std::string marked(char mark, std::string_view text)
    {
        std::string s;
        while (!text.empty()) {
            std::size_t e = text.find('\n');
            s += mark;
            s += text.substr(0, e);
            s += '\n';
            if (e == std::string_view::npos) {
                s += "\\ No newline at end of file\n";
                break;
            }
            text.remove_prefix(e + 1);
        }
        return s;
    }

    // The hunk of edit i and of those that share its lines; returns the
    // first edit after them.
    std::size_t write_hunk(std::size_t i)
    {
        std::size_t from = line_start(edits_[i].from);
        std::size_t to = hunk_end(edits_[i]);
        std::string now(old_.substr(from, edits_[i].from - from));
        for (;;) {
            now += edits_[i].text;
            std::size_t kept_from = edits_[i].to;
            ++i;
            if (i == edits_.size() || line_start(edits_[i].from) >= to) {
                now += old_.substr(kept_from, to - kept_from);
                break;
            }
            to = std::max(to, hunk_end(edits_[i]));
            now += old_.substr(kept_from, edits_[i].from - kept_from);
        }
        lines_before_ += static_cast<std::size_t>(std::count(old_.begin() + counted_, old_.begin() + from, '\n'));
        std::string_view was = old_.substr(from, to - from);
        std::size_t old_lines = line_count(was), new_lines = line_count(now);
        *out_ += "@@ -" + range(lines_before_, old_lines) + " +" + range(lines_before_ + added_ - removed_, new_lines) +
                 " @@\n" + marked('-', was) + marked('+', now);
        lines_before_ += static_cast<std::size_t>(std::count(was.begin(), was.end(), '\n'));
        counted_ = to;
        added_ += new_lines;
        removed_ += old_lines;
        return i;
    }

    std::string* out_;
    std::string_view old_;
    std::vector<change> edits_;
    std::size_t counted_ = 0;       // the old text's LFs are counted up to here
    std::size_t lines_before_ = 0;  // old lines before counted_
    std::size_t added_ = 0;         // lines of the new text in the hunks so far
    std::size_t removed_ = 0;       // and of the old
};

// Replaced lines where they stand, added lines before the first block (or
// after the last line DOS reads), everything else byte for byte.
bool config_reading::write_corrected(const text_sink& out, std::string* diff) const
{
    chunk_writer w(out);
    diff_hunks hunks(diff, text);
    std::size_t kept = 0;  // text from here on is not written yet
    bool added = false;
    std::uint32_t current = common_id;
    line_walker lines(text, end);
    for (line_span l; lines.next(l);) {
        if (!added && l.begin == first_block) {
            w.put(text.substr(kept, l.begin - kept));
            w.put(additions());
            hunks.edit(l.begin, l.begin, additions());
            kept = l.begin;
            added = true;
        }
        std::string_view line = text.substr(l.begin, l.end - l.begin);
        if (!may_matter(line))
            continue;
        line_facts f = read_line_facts(line);
        if (f.kind == line_kind::block)
            current = find_id(f.name);
        if (f.kind != line_kind::setting || current == no_block)
            continue;
        setting_value v = read_value(line, f.value_at, f.setting);
        if (value_enough(v, f.setting) || !(short_for[f.setting][current] & numbers_reading(f.numbers)))
            continue;
        w.put(text.substr(kept, l.begin - kept));
        std::string replacement = replacement_line(line, f, v);
        w.put(replacement);
        hunks.edit(l.begin, l.next, replacement);
        kept = l.next;
    }
    if (!added) {
        std::string more = additions();
        w.put(text.substr(kept, end - kept));
        kept = end;
        if (!more.empty() && !w.ends_line())
            more.insert(0, new_line_end);
        w.put(more);
        if (!more.empty())
            hunks.edit(end, end, more);
    }
    w.put(text.substr(kept));
    hunks.finish();
    return w.finish();
}

// ---------------------------------------------------------------------
// The files on the boot drive
// ---------------------------------------------------------------------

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

[[noreturn]] void fail(std::string_view message)
{
    dos::standard_output(message);
    dos::end_program(1);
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

// The file is always either the old one or the whole new one. The log gets
// the change as a diff once it is in place.
void put_in_place(const config_file& file, const std::function<bool(const text_sink&, std::string*)>& produce,
                  bool created)
{
    std::string hunks;
    std::string* diff = dos::log_kept() ? &hunks : nullptr;
    dos::replace_result r = dos::replace_file(file.name, "wb", [&produce, diff](dos::dos_file* f) {
        if (diff)
            diff->clear();
        return produce(
            [f](std::string_view piece) { return dos::write_block(f, piece.data(), piece.size()) == piece.size(); },
            diff);
    });
    if (r.failed_at == dos::replace_step::create)
        fail(cannot_open_text);
    if (r.failed_at != dos::replace_step::done)
        fail(write_failed_text(file));
    if (diff) {
        std::string name = dos::resolve_path(file.name).dos_path;
        std::string head = (created ? "--- /dev/null\n" : "--- " + name + "\n") + "+++ " + name + "\n";
        dos::log_entry(dos::log_lines((created ? "created " : "changed ") + name + ":", head + hunks, true));
    }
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

// The whole file, read in binary. False when it cannot be opened; a read
// error ends the program: a rewrite from part of the file would lose lines.
bool read_whole_file(const char* name, std::string& text)
{
    file_read got = read_file_text(name, text);
    if (got == file_read::failed)
        fail(cannot_open_text);
    return got == file_read::done;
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

// Where an earlier backup that differs from this file must go first: the
// first free name of <stem>01 ... <stem>99, or none when it can simply be
// replaced. Ends the program, with nothing changed, when it cannot be kept.
std::string place_for_earlier_backup(const config_file& file, std::string_view text)
{
    if (!dos::resolve_path(file.backup).exists)
        return {};
    if (backup_is_the_file(file))
        fail(backup_failed_text(file));
    if (file_holds(file.backup, text))
        return {};
    for (int n = 1; n <= 99; ++n)
        if (std::string name = older_name(file, n); !dos::resolve_path(name).exists)
            return name;
    fail(std::string(file.shown) + " was not changed: " + older_name(file, 1) + " to " + older_name(file, 99) +
         " are all taken.\n");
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
    std::string text;
    std::unique_ptr<config_reading> reading;
    bool rewrite = false;
    std::string older;  // the name the earlier backup is kept under
};

void rewrite_config_file(const file_plan& p)
{
    const config_file& file = *p.file;
    if (!p.older.empty() && dos::rename_file(file.backup, p.older) != 0)
        fail(std::string(file.backup_shown) + " could not be kept as " + p.older + ": " + file.shown +
             " was not changed.\n");
    dos::run_command(file.copy_command);
    if (backup_is_the_file(file) || !file_holds(file.backup, p.text))
        fail(backup_failed_text(file));
    if (!writable(file.name))
        fail(cannot_open_text);
    put_in_place(
        file, [&p](const text_sink& out, std::string* diff) { return p.reading->write_corrected(out, diff); }, false);
    changes.push_back({current_root() + file.shown, file.backup_shown, p.older});
}

// CONFIG.SYS could not be opened for reading. A missing one is made with the
// two settings. One that is there but cannot be read is left alone: it could
// not be backed up, and lines added blindly could run into its last line.
void create_config_sys()
{
    if (dos::file_exists(config_sys.name))
        fail(cannot_open_text);
    put_in_place(
        config_sys,
        [](const text_sink& out, std::string* diff) {
            if (diff)
                *diff = "@@ -0,0 +1,2 @@\n+FILES=20\r\n+BUFFERS=15\r\n";
            return out(created_text);
        },
        true);
}

}  // namespace

std::vector<boot_choice> read_boot_choices(std::string_view text)
{
    return config_reading(text).boot_choices();
}

bool config_sufficient(std::string_view text)
{
    return config_reading(text).sufficient();
}

bool write_corrected_config(std::string_view text, const text_sink& out)
{
    return config_reading(text).write_corrected(out);
}

std::string corrected_config(std::string_view text)
{
    std::string result;
    write_corrected_config(text, [&result](std::string_view piece) {
        result += piece;
        return true;
    });
    return result;
}

std::int16_t update_config_sys()
{
    changes.clear();
    std::vector<file_plan> plans;
    plans.reserve(2);
    bool freedos = dos::file_exists(fdconfig_sys.name);
    if (freedos) {
        file_plan& p = plans.emplace_back();
        p.file = &fdconfig_sys;
        if (!read_whole_file(fdconfig_sys.name, p.text))
            fail(cannot_open_text);
    }
    file_plan& p = plans.emplace_back();
    p.file = &config_sys;
    if (!read_whole_file(config_sys.name, p.text)) {
        plans.pop_back();
        // With FDCONFIG.SYS alone the PC boots FreeDOS, which needs no CONFIG.SYS.
        if (!freedos) {
            create_config_sys();
            return 1;
        }
        if (dos::file_exists(config_sys.name))
            fail(cannot_open_text);
    }
    // Everything is judged, and every earlier backup given its place, before
    // anything is changed.
    for (file_plan& plan : plans) {
        plan.reading = std::make_unique<config_reading>(plan.text);
        plan.rewrite = !plan.reading->sufficient();
        if (plan.rewrite)
            plan.older = place_for_earlier_backup(*plan.file, plan.text);
    }
    bool rewritten = false;
    for (const file_plan& plan : plans) {
        if (plan.rewrite) {
            rewrite_config_file(plan);
            rewritten = true;
        }
    }
    if (!rewritten) {
        dos::standard_output("config.sys ok");
        return 0;
    }
    return 1;
}

// The same judgement as update_config_sys makes, on names with the drive.
bool config_sys_would_change(int drive)
{
    std::string at = std::string(1, dos::drive_letter(drive)) + ":";
    std::string text;
    bool freedos = dos::file_exists(at + fdconfig_sys.name);
    if (freedos) {
        if (read_file_text(at + fdconfig_sys.name, text) != file_read::done)
            return false;
        if (!config_sufficient(text))
            return true;
    }
    file_read got = read_file_text(at + config_sys.name, text);
    if (got == file_read::done)
        return !config_sufficient(text);
    return got == file_read::not_opened && !freedos && !dos::file_exists(at + config_sys.name);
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

namespace {

std::size_t after_equals(std::string_view line)
{
    std::size_t at = line.find('=');
    return at == std::string_view::npos ? line.size() : at + 1;
}

}  // namespace

std::int16_t parse_files_value(std::string_view line)
{
    return static_cast<std::int16_t>(read_value(line, after_equals(line), files_setting).value);
}

std::int16_t parse_buffers_value(std::string_view line)
{
    return static_cast<std::int16_t>(read_value(line, after_equals(line), buffers_setting).value);
}

}  // namespace installer
