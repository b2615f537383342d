// How the program ends: at its own will (end_program), with the note it
// leaves below its last screen, or by an ending signal (die_by_signal).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "pc/console/console_internal.h"
#include "pc/console/program_end.h"
#include "pc/console/screen.h"
#include "pc/files/files.h"
#include "pc/log/log.h"
#include "pc/media/image_drive.h"
#include "pc/media/overlay.h"
#include "pc/pc_state.h"

namespace dos {

namespace {

// The closing note in two buffers: the one being set is never the one a
// signal handler reads. Outside the PC's state, as the handler reads it.
std::string notes[2];
std::atomic<int> note_shown{0};

// This file's parts of the PC's state (pc_state.h): whether a log or a
// recording lost part of what it was to get, and the lines left at the end.
bool& output_lost = internal::the_pc.setup.output_lost;
std::vector<end_line>& end_lines = internal::the_pc.setup.end_lines;

}  // namespace

void report_output_lost(std::string_view line)
{
    output_lost = true;
    tell_standard_error(line);
}

void set_end_lines(std::vector<end_line> lines)
{
    end_lines = std::move(lines);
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

namespace {

// A run that lost part of its log or recording did not do all it was asked.
int status_after_losses(int status)
{
    return status == 0 && output_lost ? 1 : status;
}

}  // namespace

void end_program(int status)
{
    // Taken out first: an end on the way there does not tell them again.
    std::vector<end_line> lines = std::move(end_lines);
    end_lines.clear();
    for (const end_line& line : lines) {
        tell_standard_error(line.told);
        log_entry(line.logged);
    }
    // A check run says last that it was one, and whether the installation
    // would complete.
    if (internal::checking())
        set_closing_note(std::string(closing_note()) +
                         (status == 0 ? "Nothing was changed (--check).\n"
                                      : "Nothing was changed (--check); the installation would not complete.\n"));
    close_all_files();
    // An image that could not be written back is the last thing said.
    std::string unsaved = internal::end_images();
    if (!unsaved.empty())
        console_write(unsaved);
    log_end(status_after_losses(status));
    status = status_after_losses(status);
    flush_standard_output();
    std::fflush(stdout);
    console_backend& backend = internal::the_pc.setup.backend;
    backend.end(status);
    backend.holds_terminal = false;
    for (const std::string& line : internal::the_pc.setup.held_error_lines)
        write_standard_error(line);
    internal::the_pc.setup.held_error_lines.clear();
    internal::raise_pending_signal();
    std::exit(status);
}

void die_by_signal(int sig)
{
    flush_standard_output();
    log_signal(sig);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace dos
