// The installer's shared record and the screen and closing-message helpers
// every flow uses.
#include "common.h"

#include <algorithm>
#include <string_view>

#include "installer/config_sys.h"
#include "installer/prompts.h"
#include "pc/console/program_end.h"
#include "pc/console/screen.h"
#include "pc/drives/drives.h"
#include "pc/errors.h"
#include "pc/files/directories.h"
#include "pc/media/images.h"

namespace installer {

install_settings_record install_settings{};

// The message names no drive; which one failed travels only in problem_drives.
outcome drive_not_selected(int drive)
{
    closing_text c;
    c.output = "Error in selecting drive.";
    c.problem_drives = {drive};
    return not_complete(c);
}

namespace {

// Where a row of text cut to width ends: at its last blank, unless the word
// after that blank is longer than a row anyway; then in that word, after a
// backslash or slash, so that the row is filled; else where the row is full.
// Also whether a blank is dropped there.
std::size_t row_end(std::string_view text, std::size_t width, bool& at_blank)
{
    // The search takes in index width itself: a blank just past a full row still ends it, leaving
    // exactly width characters. A blank at index 0 is ignored, since breaking there would give an
    // empty row.
    std::size_t blank = text.rfind(' ', width);
    if (blank == 0)
        blank = std::string_view::npos;
    // Searched only up to width - 1, because the separator stays on the row: part + 1 is then at
    // most width.
    std::size_t part = text.find_last_of("\\/", width - 1);
    if (part == 0)
        part = std::string_view::npos;
    if (blank != std::string_view::npos) {
        std::size_t word_end = text.find(' ', blank + 1);
        std::size_t word = (word_end == std::string_view::npos ? text.size() : word_end) - blank - 1;
        // With width 10, "copy C:\ABCDEFGH\IJ" has its blank at 4 and a backslash at 7. The word
        // after the blank has 14 characters, more than a row, so the cut comes after the
        // backslash: "copy C:\", then "ABCDEFGH\", then "IJ".
        at_blank = word <= width || part == std::string_view::npos || part < blank;
        if (at_blank)
            return blank;
    }
    at_blank = false;
    return part == std::string_view::npos ? width : part + 1;
}

}  // namespace

// Cuts rows off the front until the rest fits; an empty text gives no rows. The width must be at
// least 1: every cut then takes at least one character, which is what ends the loop.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width)
{
    std::vector<std::string> rows;
    while (text.size() > width) {
        bool at_blank = false;
        std::size_t end = row_end(text, width, at_blank);
        rows.emplace_back(text.substr(0, end));
        // Only the one blank at the cut is dropped; further blanks stay and begin the next row.
        text.remove_prefix(end + (at_blank ? 1 : 0));
    }
    if (!text.empty())
        rows.emplace_back(text);
    return rows;
}

void write_drive_problems(const std::vector<int>& drives)
{
    constexpr std::size_t widest = 79;  // a full row would wrap on its own
    std::vector<int> told;
    for (int drive : drives) {
        std::string problem = dos::drive_problem(drive);
        // A drive listed twice is told once, and one without a problem writes nothing.
        if (problem.empty() || std::find(told.begin(), told.end(), drive) != told.end())
            continue;
        told.push_back(drive);
        // Begins a fresh row only when the cursor is partway along one, so no empty row appears.
        if (dos::screen.cursor_column != 1)
            dos::console_write("\n");
        for (const std::string& row : wrap_text(problem, widest))
            dos::console_write(row + "\n");
    }
}

std::string refusal::text() const
{
    // The error line may be null, and its leading blanks, there for the screen, are dropped. With
    // both parts the result is "line (reason)", with one of them just that one.
    std::string line = error_line ? error_line : "";
    line.erase(0, line.find_first_not_of(' '));
    if (line.empty() || reason.empty())
        return line + reason;
    return line + " (" + reason + ")";
}

// Row 24 is the last a terminal of 24 rows shows while the cursor waits
// higher up; the prompts of a diskette screen end on row 11.
void show_refusal(const refusal& r)
{
    constexpr int last_row = 24;
    constexpr int first_free_row = 13;
    constexpr std::size_t reason_width = 74;  // from column 6, a blank before it
    std::vector<std::string> rows = wrap_text(r.reason, reason_width);
    int count = static_cast<int>(rows.size());
    // The reason is set to end on row 24: three rows start at 22, with the error line on 21. A
    // reason too long for that starts at row 13 instead, or 14 below an error line, and what would
    // pass the screen's last row is left off.
    int row = std::max(first_free_row, last_row + 1 - count);
    if (r.error_line) {
        int line_row = std::max(first_free_row, std::min(last_row - 1, row - 1));
        dos::write_at(5, line_row, r.error_line);
        row = line_row + 1;
    }
    for (const std::string& text : rows) {
        if (row > dos::screen_rows)
            break;
        dos::write_at(5, row++, " " + text);
    }
}

// Repeats until the test passes or an outcome ends the run. A refusal is written before the next
// round's paint, so paint must leave the rows from 13 down alone for it to stay readable.
outcome wait_for_diskettes(const char* question, void (*paint)(), int column, int row,
                           const std::function<refusal()>& test)
{
    for (;;) {
        paint();
        if (outcome o = wait_start_or_cancel(question, column, row); o.ended())
            return o;
        dos::clear_screen();
        refusal r = test();
        if (outcome o = diskettes_tested(question, !r.refused(), r.text()); o.ended() || !r.refused())
            return o;
        beep();
        show_refusal(r);
    }
}

// Names the current directory, since a name like "A:PRD.EXE" is looked up there: "A:\SUB holds no
// PRD.EXE", but plain "A:" at the root.
std::string holds_no(int drive, const char* name)
{
    std::string directory = dos::current_directory(drive);
    std::string place = std::string(1, dos::drive_letter(drive)) + ":" + (directory == "\\" ? "" : directory);
    return place + " holds no " + name;
}

refusal postrider_disk_in_a(const char* error_line)
{
    constexpr int drive_a = 0;
    // The drive comes first: a drive with a problem is reported as such, not as a missing file.
    if (std::string problem = dos::drive_problem(drive_a); !problem.empty())
        return {error_line, problem};
    if (!dos::file_exists("A:PRD.EXE"))
        return {error_line, holds_no(drive_a, "PRD.EXE")};
    return {};
}

// Empty when the drive can be written to; write protection is asked about only once the drive has
// no other problem.
std::string unwritable(int drive)
{
    std::string problem = dos::drive_problem(drive);
    return problem.empty() ? dos::write_protection(drive) : problem;
}

void clear_to_installer_colours()
{
    dos::set_text_background(blue);
    dos::set_text_color(bright_white);
    dos::clear_screen();
}

// The blinking colour is not set back here; it lasts until other code sets another, as
// clear_to_installer_colours does.
void show_please_wait()
{
    dos::set_text_color(blinking_bright_white);
    dos::write_at(5, 7, " PLEASE WAIT, COPYING FILES. ");
}

std::string complete_summary(bool reboot, const std::vector<std::string>& steps)
{
    std::string text = reboot ? "Installation Complete.  Reboot system before running program.\n"
                              : "Installation Complete\n";
    const std::string lead = reboot ? "TO USE (after rebooting) -- " : "TO USE -- ";
    // Later steps are indented by the length of the lead, 10 blanks without a reboot, so that all
    // steps line up.
    for (std::size_t i = 0; i < steps.size(); ++i)
        text += (i == 0 ? lead : std::string(lead.size(), ' ')) + steps[i] + "\n";
    return text;
}

namespace {

// Names after lead, in rows of at most 79 characters; a row after the first
// starts with indent.
std::string wrapped_names(const std::string& lead, const std::string& indent, const std::vector<std::string>& names)
{
    constexpr std::size_t widest = 79;  // a full row would wrap on its own
    std::string text;
    std::string line;
    for (const std::string& name : names) {
        // After a two-character lead, six names of 12 characters fill exactly 79 and stay on one
        // row; a seventh starts the next. A name too long for any row is not cut but stands on its
        // own.
        if (!line.empty() && line.size() + 1 + name.size() > widest) {
            text += line + "\n";
            line.clear();
        }
        if (line.empty())
            line = text.empty() ? lead : indent;
        else
            line += " ";
        line += name;
    }
    return line.empty() ? text : text + line + "\n";
}

}  // namespace

std::string name_lines(const std::vector<std::string>& names)
{
    return wrapped_names("  ", "  ", names);
}

std::string missing_lines(const std::vector<missing_file>& files)
{
    // Starting with none puts the files without a reason first, as bare names; the other reasons
    // follow in the order they first occur, each with its files gathered behind its text.
    std::vector<dos::dos_error> reasons{dos::dos_error::none};
    for (const missing_file& f : files)
        if (std::find(reasons.begin(), reasons.end(), f.why) == reasons.end())
            reasons.push_back(f.why);
    std::string text;
    for (dos::dos_error why : reasons) {
        std::vector<std::string> names;
        for (const missing_file& f : files)
            if (f.why == why)
                names.push_back(f.name);
        if (why == dos::dos_error::none)
            text += name_lines(names);
        else
            text += wrapped_names(std::string("  ") + dos::error_text(why) + ": ", "    ", names);
    }
    return text;
}

outcome incomplete(const std::string& heading, const std::vector<missing_on>& disks, bool reboot,
                   const std::vector<int>& drives)
{
    closing_text c;
    c.screen = heading + "\n";
    for (const missing_on& disk : disks) {
        // A disk that misses nothing is passed over along with its heading, so callers may hand in
        // every disk they checked.
        if (disk.files.empty())
            continue;
        if (!disk.heading.empty())
            c.screen += disk.heading + "\n";
        c.screen += missing_lines(disk.files);
    }
    c.problem_drives = drives;
    if (reboot)
        c.last = "CONFIG.SYS was changed: reboot the system before running the program.\n";
    c.last += config_change_note();
    return not_complete(c);
}

}  // namespace installer
