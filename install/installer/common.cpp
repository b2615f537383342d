// The installer's shared record, its program exits and the screen and
// closing-message helpers every flow uses.
#include "common.h"

#include <algorithm>
#include <string_view>

#include "installer/account.h"
#include "installer/config_sys.h"
#include "pc/dos_services.h"

namespace installer {

install_settings_record install_settings{};

void abort_install()
{
    dos::restore_normal_attribute();
    dos::set_environment("COMSPEC=A:\\COMMAND.COM");
    dos::clear_screen();
    dos::end_program(0);
}

// A script or batch file must be able to tell this failure from success,
// so it ends with status 1.
void exit_drive_error(int drive)
{
    dos::restore_normal_attribute();
    dos::clear_screen();
    dos::standard_output("Error in selecting drive.");
    write_drive_problems({drive});
    dos::end_program(1);
}

std::string fit_line(const std::string& text, std::size_t width)
{
    constexpr std::string_view cut = "...";
    if (text.size() <= width)
        return text;
    if (width <= cut.size())
        return text.substr(0, width);
    std::size_t keep = width - cut.size();
    std::size_t head = keep / 2;
    return text.substr(0, head) + std::string(cut) + text.substr(text.size() - (keep - head));
}

void write_drive_problems(std::initializer_list<int> drives)
{
    constexpr std::size_t widest = 79;  // a full row would wrap on its own
    std::vector<int> told;
    for (int drive : drives) {
        std::string problem = dos::drive_problem(drive);
        if (problem.empty() || std::find(told.begin(), told.end(), drive) != told.end())
            continue;
        told.push_back(drive);
        if (dos::screen.cursor_column != 1)
            dos::console_write("\n");
        dos::console_write(fit_line(problem, widest) + "\n");
    }
}

void clear_to_installer_colours()
{
    dos::set_text_background(blue);
    dos::set_text_color(bright_white);
    dos::clear_screen();
}

void show_please_wait()
{
    dos::set_text_color(blinking_bright_white);
    dos::write_at(5, 7, " PLEASE WAIT, COPYING FILES. ");
}

const char* bare_name(const char* path)
{
    return path[0] != '\0' && path[1] == ':' ? path + 2 : path;
}

void write_complete_summary(bool reboot, const std::vector<std::string>& steps)
{
    dos::console_write(reboot ? "Installation Complete.  Reboot system before running program.\n"
                              : "Installation Complete\n");
    const std::string lead = reboot ? "TO USE (after rebooting) -- " : "TO USE -- ";
    for (std::size_t i = 0; i < steps.size(); ++i)
        dos::console_write((i == 0 ? lead : std::string(lead.size(), ' ')) + steps[i] + "\n");
}

std::string commit_images()
{
    std::string lines = dos::commit_images();
    // What was lost went out of the journal of changes: the account follows.
    if (!lines.empty())
        dos::set_closing_note(account_text());
    return lines;
}

void write_reboot_reminder()
{
    dos::console_write("CONFIG.SYS was changed: reboot the system before running the program.\n");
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

void end_incomplete(const std::string& heading, const std::vector<missing_on>& disks, bool reboot,
                    std::initializer_list<int> drives)
{
    dos::restore_normal_attribute();
    dos::clear_screen();
    dos::console_write(heading + "\n");
    for (const missing_on& disk : disks) {
        if (disk.files.empty())
            continue;
        if (!disk.heading.empty())
            dos::console_write(disk.heading + "\n");
        dos::console_write(missing_lines(disk.files));
    }
    write_drive_problems(drives);
    if (reboot)
        write_reboot_reminder();
    dos::console_write(config_change_note());
    dos::end_program(1);
}

}  // namespace installer
