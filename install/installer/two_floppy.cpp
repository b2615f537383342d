// The two-floppy installation: CONFIG.SYS on the boot diskette, a Program
// Disk with the command interpreter, the application and its manual, and a
// Data Disk with the starting data files, each with its own drvcfg.mem.
#include "two_floppy.h"

#include <optional>
#include <string>
#include <vector>

#include "installer/config_sys.h"
#include "installer/data_disk.h"
#include "pc/dos_services.h"
#include "installer/drive_config.h"
#include "installer/answers.h"
#include "installer/prompts.h"
#include "installer/account.h"
#include "installer/common.h"

namespace installer {

namespace {

constexpr int drive_a = 0;
constexpr int drive_b = 1;

// A diskette screen: its two prompt rows, the test made after the key,
// which gives the error line to show when the diskettes are not right, and
// the drives it asks diskettes for: each must be ready too.
struct diskette_screen {
    const char* question;
    const char* row7;
    const char* row9;
    const char* (*problem)();
    std::vector<int> drives;
};
const char* boot_disk_problem()
{
    return dos::file_exists("COMMAND.COM") ? nullptr : " This is not the disk used to Start your Computer.";
}

const char* distribution_problem()
{
    return dos::file_exists("A:PRD.EXE") ? nullptr : " The Disk in A: is not the Postrider Disk.";
}

// Neither the Program Disk again nor a data diskette in use, whose records
// the copy would replace.
const char* data_disk_problem()
{
    if (!dos::drive_ready(drive_b) || dos::file_exists("B:PRD.EXE"))
        return " You did not insert another Formatted Disk in B:";
    return data_files_on_b() ? data_files_on_b_line : nullptr;
}

const diskette_screen boot_screen{
    question::insert_boot_disk,
    " Insert Disk Used To Boot Computer in A: ",
    " Insert Formatted Diskette in Drive B: ",
    boot_disk_problem,
    {drive_a, drive_b},
};
const diskette_screen distribution_screen{
    question::insert_postrider_disk,
    " Remove Boot Disk From Drive A: ",
    " Insert Postrider Disk into Drive A: Leave the same Disk in B: ",
    distribution_problem,
    {drive_a, drive_b},
};
const diskette_screen data_screen{
    question::insert_another_disk,
    " Remove Disk From Drive B: Label this Disk as your Program Disk ",
    " Insert Another Formatted Disk in Drive B: ",
    data_disk_problem,
    {drive_b},
};

// The first problem of a drive the screen asks for (empty: all are ready).
std::string drive_problem_of(const diskette_screen& s)
{
    for (int drive : s.drives) {
        std::string problem = dos::drive_problem(drive);
        if (!problem.empty())
            return problem;
    }
    return {};
}

// Shows a diskette screen until its test passes and its drives are ready.
// The error line of a failed test, and below it what is wrong with a drive,
// stay under the prompts until the next key clears the screen: a drive
// that is not there is named now, not at the end of the installation.
void ask_for_diskettes(const diskette_screen& s)
{
    for (;;) {
        dos::write_at(5, 7, s.row7);
        dos::write_at(5, 9, s.row9);
        dos::write_at(5, 11, " Press Escape to cancel. Any other key to start. ");
        wait_start_or_cancel(s.question, 57, 11);
        dos::clear_screen();
        const char* error_line = s.problem();
        std::string problem = drive_problem_of(s);
        if (diskettes_pass(s.question, !error_line && problem.empty(), error_line ? error_line : problem))
            return;
        beep();
        if (error_line)
            dos::write_at(5, 23, error_line);
        if (!problem.empty())
            dos::write_at(5, 24, " " + fit_line(problem, 74));
    }
}

// Adds name to missing unless it stands at target with the size expected.
void check_arrived(std::vector<missing_file>& missing, const std::string& target, const std::string& name,
                   std::optional<std::uint64_t> expected)
{
    std::optional<std::uint64_t> size = dos::file_size(target);
    if (!size || !expected || *size != *expected)
        missing.push_back({name});
}

void write_drive_config_into(std::vector<missing_file>& missing)
{
    if (dos::dos_error why = write_drive_config(); why != dos::dos_error::none)
        missing.push_back({"DRVCFG.MEM", why});
}

void make_program_disk(std::vector<missing_file>& missing, std::optional<std::uint64_t> command_size)
{
    // Without a drive B: the copies and drvcfg.mem would land on the
    // distribution diskette in A:.
    if (!dos::select_drive(1)) {
        dos::dos_error why = dos::last_error();
        for (const char* name : {"COMMAND.COM", "PRD.EXE", "MANUAL.DOC", "DRVCFG.MEM"})
            missing.push_back({name, why});
        return;
    }
    name_place("Program Disk", "B:\\");
    show_please_wait();
    dos::run_command("COPY A:PRD.EXE >NULL");
    dos::run_command("COPY A:MANUAL.DOC >NULL");
    dos::run_command("DEL NULL");
    check_arrived(missing, "B:COMMAND.COM", "COMMAND.COM", command_size);
    check_arrived(missing, "B:PRD.EXE", "PRD.EXE", dos::file_size("A:PRD.EXE"));
    check_arrived(missing, "B:MANUAL.DOC", "MANUAL.DOC", dos::file_size("A:MANUAL.DOC"));
    write_drive_config_into(missing);
}

void make_data_files(std::vector<missing_file>& missing)
{
    name_place("Data Disk", "B:\\");
    show_please_wait();
    for (const file_copy_entry& e : distribution_file_set)
        if (copy_file(e.source, e.destination) == 0)
            missing.push_back({bare_name(e.destination), last_copy_error()});
        else
            check_arrived(missing, e.destination, bare_name(e.destination), dos::file_size(e.source));
    if (dos::select_drive(1))
        write_drive_config_into(missing);
    else
        missing.push_back({"DRVCFG.MEM", dos::last_error()});
}

}  // namespace

void install_on_two_floppies()
{
    dos::clear_screen();
    ask_for_diskettes(boot_screen);
    dos::select_drive(0);
    bool reboot = update_config_sys() != 0;
    show_please_wait();
    std::optional<std::uint64_t> command_size = dos::file_size("COMMAND.COM");
    // The blank diskette in B: becomes the Program Disk from its first file on.
    name_place("Program Disk", "B:\\");
    dos::run_command("COPY COMMAND.COM B: >NULL");
    dos::set_environment("COMSPEC=B:\\COMMAND.COM");
    clear_to_installer_colours();

    ask_for_diskettes(distribution_screen);
    std::vector<missing_file> program_missing;
    make_program_disk(program_missing, command_size);
    clear_to_installer_colours();

    ask_for_diskettes(data_screen);
    std::vector<missing_file> data_missing;
    make_data_files(data_missing);
    clear_to_installer_colours();
    dos::write_at(5, 7, " Remove Disk from Drive B: Label this disk as your Data Disk.");
    dos::write_at(5, 9, " Press Any Key to Continue. ");
    wait_any_key(7, 13);

    dos::select_drive(0);
    dos::set_environment("COMSPEC=A:\\COMMAND.COM");
    if (!program_missing.empty() || !data_missing.empty())
        end_incomplete("Installation NOT complete.",
                       {{"Missing from the Program Disk:", program_missing}, {"Missing from the Data Disk:", data_missing}},
                       reboot, {drive_a, drive_b});
    if (std::string unwritten = commit_images(); !unwritten.empty())
        end_incomplete("Installation NOT complete. What it wrote could not be made lasting:\n" + unwritten.substr(0, unwritten.size() - 1), {}, reboot,
                       {drive_a, drive_b});
    dos::restore_normal_attribute();
    dos::clear_screen();
    write_complete_summary(
        reboot, {"Place Program Disk into drive A:", "Place Data Disk into drive B:", "Type prd"});
    dos::console_write(config_change_note());
    dos::end_program(0);
}

}  // namespace installer
