// The console behind the emulated PC: the type-ahead buffer and the two key
// reads over it, the PC's own diskette swap keys and the words that tell
// them, DOS line input, the speaker, and standard error.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "pc/console/console.h"
#include "pc/console/console_internal.h"
#include "pc/console/pc_keys.h"
#include "pc/console/program_end.h"
#include "pc/drives/drives.h"
#include "pc/files/files.h"
#include "pc/log/log.h"
#include "pc/media/image_drive.h"
#include "pc/media/overlay.h"
#include "pc/paths/listings.h"
#include "pc/pc_state.h"

namespace dos {

namespace {

bool no_key(pc_key&) { return false; }
void nothing() {}
void nothing_for(int) {}

// This file's parts of the PC's state (pc_state.h).
console_backend& backend = internal::the_pc.setup.backend;
std::deque<pc_key>& type_ahead_buffer = internal::the_pc.booted.type_ahead;
// A key without a character read through the DOS console leaves its scan
// code behind for the next read, as DOS does.
int& pending_scan = internal::the_pc.booted.pending_scan;

// Lines for standard error kept while the terminal shows the screen.
std::vector<std::string>& held_error_lines = internal::the_pc.setup.held_error_lines;
}  // namespace

void write_standard_error(std::string_view line)
{
    flush_standard_output();
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

namespace {

// Ctrl-F3 and Ctrl-F4 change the diskette in A: and B:, as the well-known
// PC emulators' swap keys do; F3 and F4 do the same where a terminal or a
// desktop keeps the Ctrl forms for itself. True when the key was one of
// them; the program never sees it, even on a drive with one diskette.
bool take_swap_key(pc_key key)
{
    int drive = swap_key_drive(key);
    if (drive < 0)
        return false;
    if (diskette_count(drive) > 1) {
        next_diskette(drive);
        backend.diskette_changed(drive);
    }
    return true;
}

// Takes the next keystroke, waiting for the backend when none is typed
// ahead. The screen is shown before each wait, after a diskette change too,
// so that the terminal's status line tells the diskette now in.
pc_key take_key()
{
    if (type_ahead_buffer.empty()) {
        pc_key key;
        do {
            flush_standard_output();
            internal::key_wait_begins();
            backend.show_screen();
            bool got = backend.next_key(key);
            internal::key_wait_ends();
            if (!got)
                end_program(1);
            // The user may have changed any folder while the program waited.
            internal::forget_listings();
            internal::forget_what_was_held();
        } while (take_swap_key(key));
        return key;
    }
    pc_key key = type_ahead_buffer.front();
    type_ahead_buffer.pop_front();
    return key;
}

// The keys of a drive as the status line names them.
std::string swap_keys_of(int drive)
{
    return drive == 0 ? "F3 or Ctrl-F3" : "F4 or Ctrl-F4";
}

std::string position_of(int drive)
{
    return std::to_string(diskette_index(drive) + 1) + " of " + std::to_string(diskette_count(drive));
}

void erase_last_char()
{
    console_write("\b \b");
}

// The label each diskette of A: and B: was last seen with, by its place in
// the drive's list: an image's volume label is known only once it was in.
std::vector<std::string> (&seen_labels)[2] = internal::the_pc.booted.seen_labels;

// How many characters at the start of the label in the drive its other
// diskettes share with it (by their labels seen, else their file names).
std::size_t shared_start(int drive, const std::string& label)
{
    const internal::drive_state& d = internal::disk.drives[drive];
    std::vector<std::string>& seen = seen_labels[drive];
    seen.resize(d.diskettes.size());
    seen[static_cast<std::size_t>(d.diskette)] = label;
    std::size_t most = 0;
    for (std::size_t i = 0; i < d.diskettes.size(); ++i) {
        if (static_cast<int>(i) == d.diskette)
            continue;
        std::string other = seen[i].empty() ? std::filesystem::path(d.diskettes[i]).filename().string() : seen[i];
        std::size_t n = 0;
        while (n < label.size() && n < other.size() && label[n] == other[n])
            ++n;
        most = std::max(most, n);
    }
    return most;
}

// The label in at most n characters. What the drive's other diskettes
// share with it is shortened, not the part that tells it from them
// ("blank-..one" and "blank-..two", not twice "blank-form").
std::string shortened(const std::string& label, std::size_t shared, std::size_t n)
{
    constexpr std::string_view mark = "..";
    if (label.size() <= n)
        return label;
    if (shared == 0 || n <= mark.size())
        return label.substr(0, n);
    // A label that another begins with is told by its last character.
    shared = std::min(shared, label.size() - 1);
    std::string tail = label.substr(shared);
    if (tail.size() + mark.size() < n)
        return label.substr(0, n - mark.size() - tail.size()) + std::string(mark) + tail;
    return std::string(mark) + tail.substr(0, n - mark.size());
}

}  // namespace

int swap_key_drive(pc_key key)
{
    if (key == key_ctrl_f3 || key == key_f3)
        return 0;
    if (key == key_ctrl_f4 || key == key_f4)
        return 1;
    return -1;
}

console_backend quiet_backend()
{
    return {no_key, nothing, nothing, nothing_for, true, nothing_for, false, false};
}

void install_console_backend(const console_backend& b)
{
    backend.next_key = b.next_key ? b.next_key : no_key;
    backend.show_screen = b.show_screen ? b.show_screen : nothing;
    backend.sound_beep = b.sound_beep ? b.sound_beep : nothing;
    backend.end = b.end ? b.end : nothing_for;
    backend.stdout_is_console = b.stdout_is_console;
    backend.diskette_changed = b.diskette_changed ? b.diskette_changed : nothing_for;
    backend.stdout_in_lines = b.stdout_in_lines;
    backend.holds_terminal = b.holds_terminal;
}

bool stdout_in_lines()
{
    return backend.stdout_in_lines;
}

void tell_standard_error(std::string_view line)
{
    if (backend.holds_terminal && isatty(STDERR_FILENO))
        held_error_lines.emplace_back(line);
    else
        write_standard_error(line);
}

bool stdout_is_console()
{
    return backend.stdout_is_console;
}

void reset_console()
{
    set_closing_note("");
}

void show_screen_now()
{
    backend.show_screen();
}

void type_ahead(pc_key key)
{
    if (take_swap_key(key))
        backend.show_screen();
    else
        type_ahead_buffer.push_back(key);
}

std::string diskette_status(std::size_t width)
{
    std::vector<int> drives;
    std::vector<std::string> labels;
    std::vector<std::size_t> shared;  // how much of each label others of its drive share
    for (int drive = 0; drive < 2; ++drive) {
        if (diskette_count(drive) > 1) {
            drives.push_back(drive);
            labels.push_back(diskette_label(drive));
            shared.push_back(shared_start(drive, labels.back()));
        }
    }
    if (drives.empty())
        return {};
    std::vector<std::size_t> lengths;
    for (const std::string& label : labels)
        lengths.push_back(label.size());
    auto compose = [&] {
        std::string text;
        std::string keys;
        for (std::size_t i = 0; i < drives.size(); ++i) {
            std::string letter = std::string(1, drive_letter(drives[i])) + ":";
            text += letter + " " + position_of(drives[i]) + " " + shortened(labels[i], shared[i], lengths[i]) + "  ";
            keys += (i ? ", " : "") + swap_keys_of(drives[i]) + " " + letter;
        }
        return text + "(" + keys + ")";
    };
    // The keys matter more than the whole of a long folder name.
    std::string text = compose();
    while (text.size() > width) {
        auto longest = std::max_element(lengths.begin(), lengths.end());
        if (*longest <= 3)
            break;
        --*longest;
        text = compose();
    }
    return text.substr(0, width);
}

std::string diskette_change_text(int drive)
{
    return std::string(1, drive_letter(drive)) + ": now holds " + diskette_label(drive) + ", " + position_of(drive);
}

int console_read_char()
{
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return scan;
    }
    pc_key key = take_key();
    if (key.ch != 0)
        return key.ch;
    pending_scan = key.scan;
    return 0;
}

pc_key bios_read_key()
{
    if (pending_scan >= 0) {
        pc_key key{0, static_cast<std::uint8_t>(pending_scan)};
        pending_scan = -1;
        return key;
    }
    return take_key();
}

std::string read_line(std::size_t max_chars, line_filter may_take)
{
    std::string line;
    for (;;) {
        pc_key key = bios_read_key();
        if (key.ch == '\r') {
            if (!may_take || may_take(line, '\r'))
                return line;
            speaker_beep();
        } else if (key.ch == '\b') {
            if (!line.empty()) {
                line.pop_back();
                erase_last_char();
            }
        } else if (key.ch == 27) {
            // Esc cancels what was typed so far and lets the user start again.
            while (!line.empty()) {
                line.pop_back();
                erase_last_char();
            }
        } else if (key.ch >= 32 && key.ch < 127) {
            char c = static_cast<char>(key.ch);
            if (line.size() >= max_chars || (may_take && !may_take(line, c))) {
                speaker_beep();
                continue;
            }
            line.push_back(c);
            console_write(std::string_view(&line.back(), 1));
        }
        // Keys without a character and other control keys are not taken.
    }
}

void speaker_beep()
{
    backend.sound_beep();
}

}  // namespace dos
