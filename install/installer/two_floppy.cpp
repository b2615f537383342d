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

struct diskette_screen {
    const char* question;
    const char* row7;
    const char* row9;
    bool (*test)();
    const char* error_line;
    // The drives the screen asks diskettes for: each must be ready too.
    std::vector<int> drives;
};


bool boot_disk_in_current_drive() { return dos::file_exists("COMMAND.COM"); }
bool distribution_in_a() { return dos::file_exists("A:PRD.EXE"); }
// Another diskette is in B: only when there is a diskette at all.
bool program_disk_out_of_b() { return dos::drive_ready(drive_b) && !dos::file_exists("B:PRD.EXE"); }

const diskette_screen boot_screen{
    question::insert_boot_disk,
    " Insert Disk Used To Boot Computer in A: ",
    " Insert Formatted Diskette in Drive B: ",
    boot_disk_in_current_drive,
    " This is not the disk used to Start your Computer.",
    {drive_a, drive_b},
};
const diskette_screen distribution_screen{
    question::insert_postrider_disk,
    " Remove Boot Disk From Drive A: ",
    " Insert Postrider Disk into Drive A: Leave the same Disk in B: ",
    distribution_in_a,
    " The Disk in A: is not the Postrider Disk.",
    {drive_a, drive_b},
};
const diskette_screen data_screen{
    question::insert_another_disk,
    " Remove Disk From Drive B: Label this Disk as your Program Disk ",
    " Insert Another Formatted Disk in Drive B: ",
    program_disk_out_of_b,
    " You did not insert another Formatted Disk in B:",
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
        bool passed = s.test();
        std::string problem = drive_problem_of(s);
        if (diskettes_pass(s.question, passed && problem.empty(), passed ? problem : s.error_line))
            return;
        beep();
        if (!passed)
            dos::write_at(5, 23, s.error_line);
        if (!problem.empty())
            dos::write_at(5, 24, " " + fit_line(problem, 74));
    }
}

// Adds name to missing unless it stands at target with the size expected.
void check_arrived(std::vector<std::string>& missing, const std::string& target, const std::string& name,
                   std::optional<std::uint64_t> expected)
{
    std::optional<std::uint64_t> size = dos::file_size(target);
    if (!size || !expected || *size != *expected)
        missing.push_back(name);
}

void make_program_disk(std::vector<std::string>& missing, std::optional<std::uint64_t> command_size)
{
    // Without a drive B: the copies and drvcfg.mem would land on the
    // distribution diskette in A:.
    if (!dos::select_drive(1)) {
        missing.insert(missing.end(), {"COMMAND.COM", "PRD.EXE", "MANUAL.DOC", "DRVCFG.MEM"});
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
    write_drive_config();
}

void make_data_files(std::vector<std::string>& missing)
{
    name_place("Data Disk", "B:\\");
    show_please_wait();
    for (const file_copy_entry& e : distribution_file_set)
        if (copy_file(e.source, e.destination) == 0)
            missing.push_back(bare_name(e.destination));
        else
            check_arrived(missing, e.destination, bare_name(e.destination), dos::file_size(e.source));
    if (dos::select_drive(1))
        write_drive_config();
    else
        missing.push_back("DRVCFG.MEM");
}

void write_missing(const char* disk, const std::vector<std::string>& names)
{
    if (names.empty())
        return;
    dos::console_write(std::string("Missing from the ") + disk + ":\n");
    dos::console_write(name_lines(names));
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
    std::vector<std::string> program_missing;
    make_program_disk(program_missing, command_size);
    clear_to_installer_colours();

    ask_for_diskettes(data_screen);
    std::vector<std::string> data_missing;
    make_data_files(data_missing);
    clear_to_installer_colours();
    dos::write_at(5, 7, " Remove Disk from Drive B: Label this disk as your Data Disk.");
    dos::write_at(5, 9, " Press Any Key to Continue. ");
    wait_any_key(7, 13);

    dos::select_drive(0);
    dos::set_environment("COMSPEC=A:\\COMMAND.COM");
    dos::restore_normal_attribute();
    dos::clear_screen();
    if (!program_missing.empty() || !data_missing.empty()) {
        dos::console_write("Installation NOT complete.\n");
        write_missing("Program Disk", program_missing);
        write_missing("Data Disk", data_missing);
        if (reboot)
            write_reboot_reminder();
        write_drive_problems({drive_a, drive_b});
        dos::console_write(config_change_note());
        dos::end_program(1);
    }
    write_complete_summary(
        reboot, {"Place Program Disk into drive A:", "Place Data Disk into drive B:", "Type prd"});
    dos::console_write(config_change_note());
    dos::end_program(0);
}

}  // namespace installer
