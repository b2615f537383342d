// The two-floppy installation: CONFIG.SYS on the boot diskette, a Program
// Disk with the command interpreter, the application and its manual, and a
// Data Disk with the starting data files, each with its own drvcfg.mem.
#include "two_floppy.h"

#include <optional>
#include <string>
#include <vector>

#include "installer/account.h"
#include "installer/answers.h"
#include "installer/common.h"
#include "installer/config_sys.h"
#include "installer/data_disk.h"
#include "installer/drive_config.h"
#include "installer/emulator_lines.h"
#include "installer/prompts.h"
#include "installer/room.h"
#include "pc/console/screen.h"
#include "pc/drives/drives.h"
#include "pc/files/directories.h"
#include "pc/interpreter/environment.h"
#include "pc/interpreter/interpreter.h"
#include "pc/log/account.h"
#include "pc/media/images.h"

namespace installer {

namespace {

constexpr int drive_a = 0;
constexpr int drive_b = 1;

// The diskette that received COMMAND.COM, which screen 2 wants left in B:
// so that the Program Disk is one diskette: its place in B:'s list, its
// name, and the size COMMAND.COM arrived with (none when it did not).
struct program_disk_mark {
    int index = 0;
    std::string label;
    std::optional<std::uint64_t> command_size;
};
program_disk_mark program_disk;

// "B-blank1, 1 of 2": a diskette of the drive's list, as the status line
// tells it.
std::string diskette_place(int drive, int index, const std::string& label)
{
    return label + ", " + std::to_string(index + 1) + " of " + std::to_string(dos::diskette_count(drive));
}

// CONFIG.SYS of the boot diskette is rewritten in A:'s current directory:
// a write-protected one must be changed for a writable one first.
std::string boot_disk_unwritable()
{
    std::string protection = dos::write_protection(drive_a);
    if (protection.empty() || !config_sys_would_change(drive_a))
        return {};
    return protection + "; CONFIG.SYS there must be changed";
}

// The drive's directory now is its root: new entries there count against
// a fixed root directory.
bool at_root(int drive)
{
    return dos::current_directory(drive) == "\\";
}

// The change of CONFIG.SYS on the boot diskette and COMMAND.COM on the
// diskette in B: fit; empty when they do (or a drive cannot tell).
std::string boot_step_room()
{
    if (std::optional<dos::drive_room> room = room_of(drive_a))
        if (std::string why = room_refusal(drive_a, *room, config_sys_needs(drive_a, *room, at_root(drive_a)));
            !why.empty())
            return why + "; CONFIG.SYS there must be changed";
    std::optional<dos::drive_room> room = room_of(drive_b);
    std::optional<std::uint64_t> command = dos::file_size("A:COMMAND.COM");
    if (!room || !command)
        return {};
    room_need need;
    add_file(need, *room, *command, at_root(drive_b));
    return room_refusal(drive_b, *room, need);
}

// PRD.EXE, MANUAL.DOC, the report COPY leaves in NULL and drvcfg.mem fit on
// the Program Disk.
std::string program_disk_room()
{
    std::optional<dos::drive_room> room = room_of(drive_b);
    if (!room)
        return {};
    room_need need;
    for (const char* name : {"A:PRD.EXE", "A:MANUAL.DOC"})
        add_file(need, *room, dos::file_size(name).value_or(0), at_root(drive_b));
    add_file(need, *room, 1, at_root(drive_b));
    add_file(need, *room, drive_config_largest, at_root(drive_b));
    return room_refusal(drive_b, *room, need);
}

// The boot diskette is looked for in the current directory of the current
// drive: A: when the installer is started at the A: prompt.
refusal boot_screen_refusal()
{
    const char* const error_line = " This is not the disk used to Start your Computer.";
    int here = dos::current_drive();
    if (std::string problem = dos::drive_problem(here); !problem.empty())
        return {error_line, problem};
    if (!dos::file_exists("COMMAND.COM"))
        return {error_line, holds_no(here, "COMMAND.COM")};
    for (int drive : {drive_a, drive_b})
        if (std::string problem = dos::drive_problem(drive); !problem.empty())
            return {nullptr, problem};
    if (std::string protection = dos::write_protection(drive_b); !protection.empty())
        return {nullptr, protection};
    if (std::string protection = boot_disk_unwritable(); !protection.empty())
        return {nullptr, protection};
    return {nullptr, boot_step_room()};
}

// B: must still hold the diskette COMMAND.COM went to: the same one of the
// list, with that COMMAND.COM on it (a folder's content changed by hand
// counts as another diskette).
refusal same_disk_in_b()
{
    const char* const error_line = " You did not leave the same Disk in B:";
    int now = dos::diskette_index(drive_b);
    if (now != program_disk.index)
        return {error_line, "COMMAND.COM went to " + diskette_place(drive_b, program_disk.index, program_disk.label) +
                                "; B: holds " + diskette_place(drive_b, now, dos::diskette_label(drive_b))};
    if (program_disk.command_size && dos::file_size("B:COMMAND.COM") != program_disk.command_size)
        return {error_line, "B: no longer holds the COMMAND.COM copied to it"};
    return {};
}

refusal distribution_screen_refusal()
{
    refusal r = postrider_disk_in_a(" The Disk in A: is not the Postrider Disk.");
    if (r.refused())
        return r;
    if (std::string problem = dos::drive_problem(drive_b); !problem.empty())
        return {nullptr, problem};
    if (r = same_disk_in_b(); r.refused())
        return r;
    if (std::string protection = dos::write_protection(drive_b); !protection.empty())
        return {nullptr, protection};
    return {nullptr, program_disk_room()};
}

// Neither the Program Disk again nor a data diskette in use, whose records
// the copy would replace.
refusal data_screen_refusal()
{
    const char* const error_line = " You did not insert another Formatted Disk in B:";
    if (std::string problem = dos::drive_problem(drive_b); !problem.empty())
        return {error_line, problem};
    if (dos::file_exists("B:PRD.EXE"))
        return {error_line, "B: holds PRD.EXE, as the Program Disk does"};
    if (std::string name = data_file_on_b(); !name.empty())
        return {data_files_on_b_line, "B: holds " + name};
    if (std::string protection = dos::write_protection(drive_b); !protection.empty())
        return {nullptr, protection};
    return {nullptr, data_disk_room()};
}

void paint_boot_screen()
{
    dos::write_at(5, 7, " Insert Disk Used To Boot Computer in A: ");
    dos::write_at(5, 9, " Insert Formatted Diskette in Drive B: ");
    dos::write_at(5, 11, " Press Escape to cancel. Any other key to start. ");
}

void paint_distribution_screen()
{
    dos::write_at(5, 7, " Remove Boot Disk From Drive A: ");
    dos::write_at(5, 9, " Insert Postrider Disk into Drive A: Leave the same Disk in B: ");
    dos::write_at(5, 11, " Press Escape to cancel. Any other key to start. ");
}

void paint_data_screen()
{
    dos::write_at(5, 7, " Remove Disk From Drive B: Label this Disk as your Program Disk ");
    dos::write_at(5, 9, " Insert Another Formatted Disk in Drive B: ");
    dos::write_at(5, 11, " Press Escape to cancel. Any other key to start. ");
}

// Adds name to missing unless it stands at target with the size expected.
void check_arrived(std::vector<missing_file>& missing, const std::string& target, const std::string& name,
                   std::optional<std::uint64_t> expected)
{
    std::optional<std::uint64_t> size = dos::file_size(target);
    if (!size || !expected || *size != *expected)
        missing.push_back({name});
}

outcome write_drive_config_into(std::vector<missing_file>& missing)
{
    dos::dos_error why = dos::dos_error::none;
    outcome o = write_drive_config(why);
    if (why != dos::dos_error::none)
        missing.push_back({"DRVCFG.MEM", why});
    return o;
}

outcome make_program_disk(std::vector<missing_file>& missing, std::optional<std::uint64_t> command_size)
{
    // Without a drive B: the copies and drvcfg.mem would land on the
    // distribution diskette in A:.
    if (!dos::select_drive(1)) {
        dos::dos_error why = dos::last_error();
        for (const char* name : {"COMMAND.COM", "PRD.EXE", "MANUAL.DOC", "DRVCFG.MEM"})
            missing.push_back({name, why});
        return going_on();
    }
    dos::name_place("Program Disk", "B:\\");
    show_please_wait();
    dos::run_command("COPY A:PRD.EXE >NULL");
    dos::run_command("COPY A:MANUAL.DOC >NULL");
    dos::run_command("DEL NULL");
    check_arrived(missing, "B:COMMAND.COM", "COMMAND.COM", command_size);
    check_arrived(missing, "B:PRD.EXE", "PRD.EXE", dos::file_size("A:PRD.EXE"));
    check_arrived(missing, "B:MANUAL.DOC", "MANUAL.DOC", dos::file_size("A:MANUAL.DOC"));
    return write_drive_config_into(missing);
}

outcome make_data_files(std::vector<missing_file>& missing)
{
    dos::name_place("Data Disk", "B:\\");
    show_please_wait();
    for (const char* name : data_file_names) {
        std::string source = data_file_on('A', name);
        std::string destination = data_file_on('B', name);
        if (copy_file(source.c_str(), destination.c_str()) == 0)
            missing.push_back({name, last_copy_error()});
        else
            check_arrived(missing, destination, name, dos::file_size(source));
    }
    if (dos::select_drive(1))
        return write_drive_config_into(missing);
    missing.push_back({"DRVCFG.MEM", dos::last_error()});
    return going_on();
}

}  // namespace

outcome install_on_two_floppies()
{
    dos::clear_screen();
    if (outcome o = wait_for_diskettes(question::insert_boot_disk, paint_boot_screen, 57, 11, boot_screen_refusal);
        o.ended())
        return o;
    dos::select_drive(0);
    bool reboot = false;
    if (outcome o = update_config_sys(reboot); o.ended())
        return o;
    show_please_wait();
    std::optional<std::uint64_t> command_size = dos::file_size("COMMAND.COM");
    // The blank diskette in B: becomes the Program Disk from its first file on.
    dos::name_place("Program Disk", "B:\\");
    // The report goes nowhere: the boot diskette is the user's, and nothing
    // of the installation is left on it.
    dos::run_command("COPY COMMAND.COM B: >NUL");
    program_disk = {dos::diskette_index(drive_b), dos::diskette_label(drive_b), dos::file_size("B:COMMAND.COM")};
    dos::set_environment("COMSPEC=B:\\COMMAND.COM");
    clear_to_installer_colours();

    if (outcome o = wait_for_diskettes(question::insert_postrider_disk, paint_distribution_screen, 57, 11,
                                       distribution_screen_refusal);
        o.ended())
        return o;
    std::vector<missing_file> program_missing;
    if (outcome o = make_program_disk(program_missing, command_size); o.ended())
        return o;
    std::string program_disk = dos::diskette_in(1);
    clear_to_installer_colours();

    if (outcome o = wait_for_diskettes(question::insert_another_disk, paint_data_screen, 57, 11, data_screen_refusal);
        o.ended())
        return o;
    std::vector<missing_file> data_missing;
    if (outcome o = make_data_files(data_missing); o.ended())
        return o;
    std::string data_disk = dos::diskette_in(1);
    clear_to_installer_colours();
    dos::write_at(5, 7, " Remove Disk from Drive B: Label this disk as your Data Disk.");
    dos::write_at(5, 9, " Press Any Key to Continue. ");
    wait_any_key(7, 13);

    dos::select_drive(0);
    dos::set_environment("COMSPEC=A:\\COMMAND.COM");
    if (!program_missing.empty() || !data_missing.empty())
        return incomplete(
            "Installation NOT complete.",
            {{"Missing from the Program Disk:", program_missing}, {"Missing from the Data Disk:", data_missing}},
            reboot, {drive_a, drive_b});
    if (std::string unwritten = dos::commit_images(); !unwritten.empty())
        return incomplete("Installation NOT complete. What it wrote could not be made lasting:\n" +
                              unwritten.substr(0, unwritten.size() - 1),
                          {}, reboot, {drive_a, drive_b});
    if (const dos::emulator_config* emulator = emulator_config_in_use())
        close_account_with(two_floppy_start_section(*emulator, program_disk, data_disk));
    closing_text c;
    c.screen = complete_summary(reboot, {"Place Program Disk into drive A:", "Place Data Disk into drive B:", "Type prd"}) +
               config_change_note();
    return complete(c);
}

}  // namespace installer
