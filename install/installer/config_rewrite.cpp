// Puts a CONFIG.SYS text right for every boot choice: the low lines
// replaced where they stand, the missing settings added, every other byte
// as it was; and the change as a diff for the log.
#include "installer/config_rewrite.h"

#include <algorithm>
#include <vector>

namespace installer {

namespace {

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
std::string replacement_line(const line_to_raise& l)
{
    static const char* const words[2][2] = {{"FILES=", "FILESHIGH="}, {"BUFFERS=", "BUFFERSHIGH="}};
    std::string text(l.before_word);
    text += words[l.setting][l.high ? 1 : 0];
    text += std::to_string(needed_at_least[l.setting]);
    if (!l.second.empty()) {
        text += ',';
        text += l.second;
    }
    text += new_line_end;
    return text;
}

// The settings a choice lacks altogether, as new lines.
std::string additions(const config_reading& reading)
{
    std::string text;
    if (reading.lacks(files_setting))
        text += "FILES=20" + std::string(new_line_end);
    if (reading.lacks(buffers_setting))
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

// Counts what a chunk_writer would hand on, keeping nothing.
class size_counter {
public:
    void put(std::string_view s)
    {
        if (s.empty())
            return;
        size_ += s.size();
        last_ = s.back();
        wrote_ = true;
    }
    bool ends_line() const { return !wrote_ || last_ == '\n' || last_ == '\r'; }
    std::uint64_t size() const { return size_; }

private:
    std::uint64_t size_ = 0;
    char last_ = 0;
    bool wrote_ = false;
};

// Replaced lines where they stand, added lines before the first block (or
// after the last line DOS reads), everything else byte for byte; the same
// walk writes the text or only weighs it.
template <typename Writer>
void put_corrected(const config_reading& reading, Writer& w, diff_hunks& hunks)
{
    std::string_view text = reading.text();
    std::size_t end = reading.reading_end();
    std::size_t first_block = reading.first_block();
    std::string more = additions(reading);
    std::size_t kept = 0;  // text from here on is not written yet
    bool added = false;
    auto add_before_first_block = [&] {
        w.put(text.substr(kept, first_block - kept));
        w.put(more);
        hunks.edit(first_block, first_block, more);
        kept = first_block;
        added = true;
    };
    reading.each_line_to_raise([&](const line_to_raise& l) {
        if (!added && first_block < l.begin)
            add_before_first_block();
        w.put(text.substr(kept, l.begin - kept));
        std::string replacement = replacement_line(l);
        w.put(replacement);
        hunks.edit(l.begin, l.next, replacement);
        kept = l.next;
    });
    if (!added && first_block != std::string_view::npos)
        add_before_first_block();
    if (!added) {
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
}

}  // namespace

bool write_corrected(const config_reading& reading, const text_sink& out, std::string* diff)
{
    chunk_writer w(out);
    diff_hunks hunks(diff, reading.text());
    put_corrected(reading, w, hunks);
    return w.finish();
}

std::uint64_t corrected_size(const config_reading& reading)
{
    size_counter w;
    diff_hunks no_diff(nullptr, reading.text());
    put_corrected(reading, w, no_diff);
    return w.size();
}

bool write_corrected_config(std::string_view text, const text_sink& out)
{
    return write_corrected(config_reading(text), out);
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

}  // namespace installer
