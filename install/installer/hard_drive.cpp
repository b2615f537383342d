// The hard-drive installation: the drive questions, the program directory,
// every file of the distribution diskette copied into it, CONFIG.SYS on the
// boot drive, drvcfg.mem, and the summary.
#include "hard_drive.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "installer/account.h"
#include "installer/answers.h"
#include "installer/common.h"
#include "installer/config_sys.h"
#include "installer/drive_config.h"
#include "installer/emulator_lines.h"
#include "installer/prompts.h"
#include "installer/room.h"
#include "pc/console/screen.h"
#include "pc/files/directories.h"
#include "pc/interpreter/interpreter.h"
#include "pc/log/account.h"
#include "pc/media/images.h"
#include "pc/names/dos_names.h"

namespace installer {

namespace {

void store_drive(char* field, char letter)
{
    field[0] = letter;
    field[1] = ':';
    field[2] = '\0';
}

outcome ask_drives()
{
    for (;;) {
        char letter = 0;
        bool correct = false;
        dos::write_at(7, 7, "Hard drive to install on?  Press letter.");
        if (outcome o = ask_drive_letter(question::install_drive, 48, 7, letter); o.ended())
            return o;
        store_drive(install_settings.install_drive, letter);
        dos::write_at(7, 9, "Drive containing boot record? Press letter.");
        if (outcome o = ask_drive_letter(question::boot_drive, 53, 9, letter); o.ended())
            return o;
        store_drive(install_settings.boot_drive, letter);
        dos::write_at(7, 11, "Is this data correct? (y/n)");
        if (outcome o = ask_yes_no(question::drives_correct, 40, 11, true, correct); o.ended() || correct)
            return o;
    }
}

// Runs the drive designator, which makes the drive current, as the command
// interpreter does on DOS.
void make_current(const char* drive)
{
    dos::run_command(drive);
}

std::string root_of(const char* drive)
{
    return std::string(drive) + "\\";
}

outcome select_drive_root(const char* drive)
{
    make_current(drive);
    if (dos::change_directory(root_of(drive)) != 0)
        return drive_not_selected(dos::drive_number(drive[0]));
    return going_on();
}

// Which directory could not be made and why: the run ends, since nothing
// has been copied yet and the user must not be told all went well.
outcome directory_not_made(const std::string& name, dos::dos_error error)
{
    dos::resolved_path path = dos::resolve_path(name);
    std::string where = path.dos_path.empty() ? root_of(install_settings.install_drive) + name : path.dos_path;
    closing_text c;
    c.output = "The directory " + where + " could not be made: " + dos::error_text(error) + ".\n";
    return not_complete(c);
}

// A drive the installation must write to takes no writes: said before
// anything is asked that would write there, and before anything changed.
outcome write_protected(const std::string& why)
{
    closing_text c;
    c.failure = why;
    for (const std::string& row : wrap_text(why, 79))
        c.screen += row + "\n";
    return not_complete(c);
}

// The program directory with every file of A:, drvcfg.mem and the new
// CONFIG.SYS (when the boot drive is the install drive) fit on the install
// drive, and CONFIG.SYS's change on the boot drive: said before anything is
// written, and nothing is.
outcome insist_on_room()
{
    int install_drive = dos::drive_number(install_settings.install_drive[0]);
    int boot_drive = dos::drive_number(install_settings.boot_drive[0]);
    if (std::optional<dos::drive_room> room = room_of(install_drive)) {
        room_need need;
        std::vector<dos::dir_entry> files = dos::list_directory("A:*.*");
        add_directory(need, *room, files.size() + 1, true);
        for (const dos::dir_entry& e : files)
            add_file(need, *room, e.size, false);
        add_file(need, *room, drive_config_largest, false);
        if (boot_drive == install_drive) {
            room_need config = config_sys_needs(boot_drive, *room, true);
            need.bytes += config.bytes;
            need.root_entries += config.root_entries;
        }
        if (std::string why = room_refusal(install_drive, *room, need); !why.empty())
            return write_protected(why);
    }
    if (boot_drive == install_drive)
        return going_on();
    if (std::optional<dos::drive_room> room = room_of(boot_drive))
        if (std::string why = room_refusal(boot_drive, *room, config_sys_needs(boot_drive, *room, true)); !why.empty())
            return write_protected(why + "; CONFIG.SYS there must be changed");
    return going_on();
}

// The install drive takes the program directory; the boot drive, when it is
// another, only a CONFIG.SYS that must be changed.
outcome insist_on_writable_drives()
{
    int install_drive = dos::drive_number(install_settings.install_drive[0]);
    int boot_drive = dos::drive_number(install_settings.boot_drive[0]);
    if (std::string why = dos::write_protection(install_drive); !why.empty())
        return write_protected(why);
    if (boot_drive == install_drive || !config_sys_would_change(boot_drive))
        return going_on();
    if (std::string why = dos::write_protection(boot_drive); !why.empty())
        return write_protected(why + "; CONFIG.SYS there must be changed");
    return going_on();
}

// The typed directory is made in the root of the install drive and named
// as it is in drvcfg.mem, so it must be one DOS name: at most 8 characters,
// a dot and at most 3 more, of those DOS allows. A drive, a backslash, a
// slash or a leading dot would make the directory somewhere else than
// drvcfg.mem says; they are refused as they are typed.
constexpr std::size_t longest_dos_name = 12;

bool takes_for_directory(std::string_view line, char c)
{
    std::size_t dot = line.find('.');
    if (c == '\r')
        return line.empty() || line.back() != '.';
    if (c == '.')
        return !line.empty() && dot == std::string_view::npos;
    if (!dos::dos_name_char(c))
        return false;
    return dot == std::string_view::npos ? line.size() < 8 : line.size() - dot - 1 < 3;
}

// A name that cannot be the new directory, as the user can mend it: none,
// one that is there already, or a device's. Refused on its line, so the
// name is asked again instead of the run ending.
std::string directory_refused(const std::string& name)
{
    if (name.empty())
        return "no name was given";
    dos::resolved_path path = dos::resolve_path(name);
    if (path.error == dos::dos_error::invalid_name || path.is_null_device)
        return name + " is the name of a device";
    if (path.exists)
        return path.dos_path + " exists";
    return {};
}

outcome ask_program_directory()
{
    for (;;) {
        std::string name;
        bool correct = false;
        dos::write_at(7, 5, "PRD directory exists, Please enter new directory. ");
        // An earlier answer must not stand behind a shorter one.
        dos::write_at(59, 5, std::string(longest_dos_name, ' '));
        dos::move_cursor(59, 5);
        if (outcome o = ask_line(question::program_directory, longest_dos_name, takes_for_directory,
                                 directory_refused, name);
            o.ended())
            return o;
        std::strcpy(install_settings.program_dir_name, name.c_str());
        dos::write_at(7, 7, "Is your data correct?(y/n) ");
        if (outcome o = ask_yes_no(question::directory_correct, 44, 7, false, correct); o.ended() || correct)
            return o;
    }
}

// The typed name is asked for only when \PRD is there already: any other
// reason PRD cannot be made (a full root directory) holds for it too.
outcome make_program_directory()
{
    if (dos::make_directory("PRD") == 0) {
        install_settings.custom_dir = 0;
        dos::change_directory("PRD");
        return going_on();
    }
    if (dos::dos_error why = dos::last_error(); why != dos::dos_error::already_exists)
        return directory_not_made("PRD", why);
    install_settings.custom_dir = 1;
    if (outcome o = ask_program_directory(); o.ended())
        return o;
    const char* name = install_settings.program_dir_name;
    if (dos::make_directory(name) != 0)
        return directory_not_made(name, dos::last_error());
    dos::clear_screen();
    dos::change_directory(name);
    return going_on();
}

std::string distribution_dir()
{
    return "A:" + dos::current_directory(0);
}

void paint_postrider_screen()
{
    dos::write_at(5, 7, " Insert Postrider Disk into Drive A: ");
    dos::write_at(5, 11, " Press Escape to cancel. Any other key to start. ");
}

refusal postrider_screen_refusal()
{
    return postrider_disk_in_a(" The Disk in A: is not the Postrider Disk.");
}

// Nothing is made or changed before the Postrider Disk is in A:: a wrong
// folder would be copied into the program directory and called installed.
outcome insist_on_distribution_in_a()
{
    refusal r = postrider_screen_refusal();
    if (!r.refused())
        return going_on();
    beep();
    show_refusal(r);
    return wait_for_diskettes(question::insert_postrider_disk, paint_postrider_screen, 57, 11,
                              postrider_screen_refusal);
}

// Copies the distribution diskette into the program directory and adds the
// files that did not arrive whole to missing (the command's report said
// why, on the screen). False when there was nothing to copy, which is no
// installation either.
bool copy_distribution(std::vector<missing_file>& missing)
{
    // No key is waited for until the copy is checked.
    dos::holding_diskettes held;
    std::vector<dos::dir_entry> sources = dos::list_directory("A:*.*");
    dos::run_command("COPY A:*.*");
    // One listing of the program directory tells every size at once.
    std::map<std::string, std::uint64_t> arrived;
    for (const dos::dir_entry& e : dos::list_directory("*.*"))
        arrived[e.name] = e.size;
    for (const dos::dir_entry& e : sources) {
        auto at = arrived.find(e.name);
        if (at == arrived.end() || at->second != e.size)
            missing.push_back({e.name});
    }
    return !sources.empty();
}

void return_to_program_directory()
{
    make_current(install_settings.install_drive);
    dos::change_directory(install_settings.custom_dir ? install_settings.program_dir_name : "\\PRD");
}

std::string summary(bool reboot)
{
    if (reboot)
        return complete_summary(true, {"Change To Program Directory", "Type PRD"}) + config_change_note();
    return complete_summary(false, {"Type PRD"}) + config_change_note();
}

outcome incomplete_summary(bool copied_any, const std::vector<missing_file>& missing, bool reboot,
                           const std::string& where)
{
    int install_drive = dos::drive_number(install_settings.install_drive[0]);
    if (!copied_any)
        return incomplete("Installation NOT complete. There were no files to copy in " + distribution_dir() + ".",
                          {{"", missing}}, reboot, {0, install_drive});
    return incomplete("Installation NOT complete. These files did not arrive in " + where + ":", {{"", missing}},
                      reboot, {0, install_drive});
}

}  // namespace

outcome install_on_hard_drive()
{
    dos::clear_screen();
    if (outcome o = ask_drives(); o.ended())
        return o;
    dos::clear_screen();
    if (outcome o = select_drive_root(install_settings.install_drive); o.ended())
        return o;
    if (outcome o = select_drive_root(install_settings.boot_drive); o.ended())
        return o;
    make_current(install_settings.install_drive);
    dos::change_directory(root_of(install_settings.install_drive));

    if (outcome o = insist_on_writable_drives(); o.ended())
        return o;
    if (outcome o = insist_on_distribution_in_a(); o.ended())
        return o;
    std::vector<missing_file> missing;
    bool copied_any = false;
    std::string program_dir;
    {
        // Each file of A: is looked at once for the room check and the
        // copy (afresh after a key, when a program directory is asked for).
        dos::holding_diskettes held;
        if (outcome o = insist_on_room(); o.ended())
            return o;
        if (outcome o = make_program_directory(); o.ended())
            return o;
        program_dir = std::string(install_settings.install_drive) + dos::current_directory(dos::current_drive());
        dos::name_place("program directory", program_dir);
        copied_any = copy_distribution(missing);
    }

    make_current(install_settings.boot_drive);
    dos::change_directory(root_of(install_settings.boot_drive));
    bool reboot = false;
    if (outcome o = update_config_sys(reboot); o.ended())
        return o;

    return_to_program_directory();
    dos::run_command("CLS");
    dos::dos_error why = dos::dos_error::none;
    if (outcome o = write_drive_config(why); o.ended())
        return o;
    if (why != dos::dos_error::none)
        missing.push_back({"DRVCFG.MEM", why});

    if (!copied_any || !missing.empty())
        return incomplete_summary(copied_any, missing, reboot, program_dir);
    if (std::string unwritten = dos::commit_images(); !unwritten.empty())
        return incomplete("Installation NOT complete. What it wrote could not be made lasting:\n" +
                              unwritten.substr(0, unwritten.size() - 1),
                          {}, reboot, {0, dos::drive_number(install_settings.install_drive[0])});
    if (const dos::emulator_config* emulator = emulator_config_in_use())
        close_account_with(hard_drive_start_section(*emulator, dos::drive_number(install_settings.install_drive[0]),
                                                    dos::drive_number(install_settings.boot_drive[0]),
                                                    program_dir.substr(2)));
    closing_text c;
    c.screen = summary(reboot);
    return complete(c);
}

}  // namespace installer
