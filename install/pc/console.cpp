// The console behind the emulated PC: the type-ahead buffer and the two key
// reads over it, the PC's own diskette swap keys and the words that tell
// them, DOS line input, the speaker, the program's end and the note it
// leaves.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "console_internal.h"
#include "dos_services.h"
#include "pc_internal.h"
#include "pc_keys.h"
#include "image_drive.h"

namespace dos {

namespace {

bool no_key(pc_key&) { return false; }
void nothing() {}
void nothing_for(int) {}

console_backend backend{no_key, nothing, nothing, nothing_for, true, nothing_for};
std::deque<pc_key> type_ahead_buffer;
// A key without a character read through the DOS console leaves its scan
// code behind for the next read, as DOS does.
int pending_scan = -1;

// The closing note in two buffers: the one being set is never the one a
// signal handler reads.
std::string notes[2];
std::atomic<int> note_shown{0};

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
            internal::key_wait_begins();
            backend.show_screen();
            bool got = backend.next_key(key);
            internal::key_wait_ends();
            if (!got)
                end_program(1);
            // The user may have changed any folder while the program waited.
            internal::forget_listings();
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

}  // namespace

int swap_key_drive(pc_key key)
{
    if (key == key_ctrl_f3 || key == key_f3)
        return 0;
    if (key == key_ctrl_f4 || key == key_f4)
        return 1;
    return -1;
}

void install_console_backend(const console_backend& b)
{
    backend.next_key = b.next_key ? b.next_key : no_key;
    backend.show_screen = b.show_screen ? b.show_screen : nothing;
    backend.sound_beep = b.sound_beep ? b.sound_beep : nothing;
    backend.end = b.end ? b.end : nothing_for;
    backend.stdout_is_console = b.stdout_is_console;
    backend.diskette_changed = b.diskette_changed ? b.diskette_changed : nothing_for;
}

bool stdout_is_console()
{
    return backend.stdout_is_console;
}

void reset_console()
{
    type_ahead_buffer.clear();
    pending_scan = -1;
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
    for (int drive = 0; drive < 2; ++drive) {
        if (diskette_count(drive) > 1) {
            drives.push_back(drive);
            labels.push_back(diskette_label(drive));
        }
    }
    if (drives.empty())
        return {};
    auto compose = [&] {
        std::string text;
        std::string keys;
        for (std::size_t i = 0; i < drives.size(); ++i) {
            std::string letter = std::string(1, drive_letter(drives[i])) + ":";
            text += letter + " " + position_of(drives[i]) + " " + labels[i] + "  ";
            keys += (i ? ", " : "") + swap_keys_of(drives[i]) + " " + letter;
        }
        return text + "(" + keys + ")";
    };
    // The keys matter more than the whole of a long folder name.
    std::string text = compose();
    while (text.size() > width) {
        auto longest = std::max_element(labels.begin(), labels.end(),
                                        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        if (longest->size() <= 3)
            break;
        longest->pop_back();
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

void set_closing_note(std::string_view text)
{
    int next = 1 - note_shown.load();
    notes[next].assign(text);
    note_shown.store(next);
}

const char* closing_note()
{
    return notes[note_shown.load()].c_str();
}

void end_program(int status)
{
    close_all_files();
    // An image that could not be written back is the last thing said.
    std::string unsaved = internal::end_images();
    if (!unsaved.empty())
        console_write(unsaved);
    log_end(status);
    std::fflush(stdout);
    backend.end(status);
    internal::raise_pending_signal();
    std::exit(status);
}

}  // namespace dos
