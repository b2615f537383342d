// Reads CONFIG.SYS as DOS reads it: line by line up to a Ctrl-Z, each
// line's meaning to MS-DOS and FreeDOS, and what every boot choice gets.
//
// The text is read in a few passes over it; nothing is kept per line, so
// memory follows the size of the file, not its number of lines.
#include "installer/config_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "installer/ascii.h"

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
std::size_t where_reading_ends(std::string_view text)
{
    std::size_t at = text.find(ctrl_z);
    return at == std::string_view::npos ? text.size() : at;
}

// The lines of text up to the end of the reading, one after the other.
// The next CR and the next LF are each looked for with memchr and kept
// until the walk passes them: a long file is not looked at byte by byte.
class line_walker {
public:
    line_walker(std::string_view text, std::size_t end) : text_(text), end_(end) {}

    bool next(line_span& line)
    {
        if (at_ >= end_)
            return false;
        std::size_t e = std::min(next_of('\n', lf_), next_of('\r', cr_));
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
    // Where the next c stands from at_ on (end_ when none does), found
    // again only once the walk is past the one found before.
    std::size_t next_of(char c, std::size_t& found)
    {
        if (found < at_ || found == unknown) {
            const void* p = std::memchr(text_.data() + at_, c, end_ - at_);
            found = p ? static_cast<std::size_t>(static_cast<const char*>(p) - text_.data()) : end_;
        }
        return found;
    }

    static constexpr std::size_t unknown = std::numeric_limits<std::size_t>::max();
    std::string_view text_;
    std::size_t end_;
    std::size_t at_ = 0;
    std::size_t lf_ = unknown;
    std::size_t cr_ = unknown;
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
    std::size_t at = 0;
    while (at < line.size() && is_separator(line[at]))
        ++at;
    if (at == line.size())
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
    return v.accepted && v.value >= needed_at_least[setting];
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
    return s.accepted != none && s.value >= needed_at_least[setting];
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
    std::size_t number;     // index into config_reading::parts::numbers
    setting_seen got[2];
};

}  // namespace

// Everything the checker and the rewrite need, found in two passes over
// the text (the rewrite makes a third). Blocks are known by name: all blocks
// of one name are read together.
struct config_reading::parts {
    explicit parts(std::string_view text);

    bool sufficient() const;
    std::vector<boot_choice> boot_choices() const;
    void each_line_to_raise(const std::function<void(const line_to_raise&)>& visit) const;

    void find_names_and_menu_numbers();
    void read_blocks();
    void follow_includes();
    void make_choices();
    void mark_short_choices();

    // Each line DOS reads that may matter, with its facts; with the block it
    // stands in, for the walks that need it.
    template <typename Visit>
    void each_line(Visit visit) const;
    template <typename Visit>
    void each_line_in_its_block(Visit visit) const;

    std::uint32_t id_of(const std::string& name);
    std::uint32_t find_id(const std::string& name) const;
    std::uint16_t numbers_reading(std::uint16_t line_numbers) const;
    setting_seen& seen_at(std::vector<setting_seen>& table, std::uint32_t id, std::size_t n, int setting) const
    {
        return table[(id * numbers.size() + n) * 2 + static_cast<std::size_t>(setting)];
    }
    void mark_read_by(std::uint32_t id, std::uint16_t bit, int setting);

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

template <typename Visit>
void config_reading::parts::each_line(Visit visit) const
{
    line_walker lines(text, end);
    for (line_span l; lines.next(l);) {
        std::string_view line = text.substr(l.begin, l.end - l.begin);
        if (may_matter(line))
            visit(l, line, read_line_facts(line));
    }
}

// A block's own line comes with the block it opens; lines of a block that
// cannot be read (no_block) are left out.
template <typename Visit>
void config_reading::parts::each_line_in_its_block(Visit visit) const
{
    std::uint32_t current = common_id;
    each_line([&](const line_span& l, std::string_view line, const line_facts& f) {
        if (f.kind == line_kind::block)
            current = find_id(f.name);
        if (current != no_block)
            visit(l, line, f, current);
    });
}

config_reading::parts::parts(std::string_view t) : text(t), end(where_reading_ends(t))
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
void config_reading::parts::find_names_and_menu_numbers()
{
    id_of("COMMON");
    std::uint16_t named = 0;
    std::uint16_t defaults = 0;  // bits of menu numbers, no_number included
    bool colour = false;
    each_line([&](const line_span& l, std::string_view, const line_facts& f) {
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
    });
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

std::uint32_t config_reading::parts::id_of(const std::string& name)
{
    auto [it, added] = ids.try_emplace(name, static_cast<std::uint32_t>(names.size()));
    if (added)
        names.push_back(&it->first);
    return it->second;
}

std::uint32_t config_reading::parts::find_id(const std::string& name) const
{
    auto it = ids.find(name);
    return it == ids.end() ? no_block : it->second;
}

// The menu numbers (bits over `numbers`) whose choices read a line made
// for line_numbers.
std::uint16_t config_reading::parts::numbers_reading(std::uint16_t line_numbers) const
{
    std::uint16_t bits = 0;
    for (std::size_t n = 0; n < numbers.size(); ++n)
        if (line_numbers == 0 || (numbers[n] < no_number && (line_numbers >> numbers[n] & 1u)))
            bits = static_cast<std::uint16_t>(bits | 1u << n);
    return bits;
}

// What the own lines of each block that can be read set, and which blocks
// it includes or names in a menu, each pair once.
void config_reading::parts::read_blocks()
{
    std::unordered_map<std::uint64_t, std::size_t> include_at;
    std::unordered_set<std::uint64_t> choices_named;
    std::unordered_set<std::uint64_t> submenus_named;
    each_line_in_its_block([&](const line_span& l, std::string_view line, const line_facts& f, std::uint32_t current) {
        if (f.kind == line_kind::other || f.kind == line_kind::block)
            return;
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
    });
}

// An included block is read where its INCLUDE line stands. A block that
// includes itself, directly or not, is not read again.
void config_reading::parts::follow_includes()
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
void config_reading::parts::make_choices()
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
void config_reading::parts::mark_read_by(std::uint32_t id, std::uint16_t bit, int setting)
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

void config_reading::parts::mark_short_choices()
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

bool config_reading::parts::sufficient() const
{
    return std::all_of(choices.begin(), choices.end(),
                       [](const choice& c) { return seen_enough(c.got[0], 0) && seen_enough(c.got[1], 1); });
}

std::vector<boot_choice> config_reading::parts::boot_choices() const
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

// The setting lines the rewrite must raise: too low, and read by a choice
// that falls short of that setting.
void config_reading::parts::each_line_to_raise(const std::function<void(const line_to_raise&)>& visit) const
{
    each_line_in_its_block([&](const line_span& l, std::string_view line, const line_facts& f, std::uint32_t current) {
        if (f.kind != line_kind::setting)
            return;
        setting_value v = read_value(line, f.value_at, f.setting);
        if (value_enough(v, f.setting) || !(short_for[f.setting][current] & numbers_reading(f.numbers)))
            return;
        visit({l.begin, l.next, line.substr(0, f.keyword_at), f.setting, f.high, v.second});
    });
}

config_reading::config_reading(std::string_view text) : parts_(std::make_unique<parts>(text)) {}

config_reading::~config_reading() = default;

bool config_reading::sufficient() const
{
    return parts_->sufficient();
}

std::vector<boot_choice> config_reading::boot_choices() const
{
    return parts_->boot_choices();
}

std::string_view config_reading::text() const
{
    return parts_->text;
}

std::size_t config_reading::reading_end() const
{
    return parts_->end;
}

std::size_t config_reading::first_block() const
{
    return parts_->first_block;
}

bool config_reading::lacks(int setting) const
{
    return parts_->add[setting];
}

void config_reading::each_line_to_raise(const std::function<void(const line_to_raise&)>& visit) const
{
    parts_->each_line_to_raise(visit);
}

std::vector<boot_choice> read_boot_choices(std::string_view text)
{
    return config_reading(text).boot_choices();
}

bool config_sufficient(std::string_view text)
{
    return config_reading(text).sufficient();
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
