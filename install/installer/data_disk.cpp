// The data diskette: its fixed set of data files, a copier that never leaves half a file, and menu choice C.
#include "data_disk.h"

#include <cstddef>
#include <string>
#include <vector>

#include "pc/dos_services.h"
#include "installer/drive_config.h"
#include "installer/answers.h"
#include "installer/prompts.h"
#include "installer/account.h"
#include "installer/common.h"
#include "installer/room.h"

namespace installer {

const file_copy_entry distribution_file_set[distribution_file_count] = {
    {"A:COMPANY.DBF", "B:COMPANY.DBF"}, {"A:CUSTOMER.DBF", "B:CUSTOMER.DBF"},
    {"A:LG.DBF", "B:LG.DBF"},           {"A:PERSON.DBF", "B:PERSON.DBF"},
    {"A:TEST1.DBF", "B:TEST1.DBF"},     {"A:TEST2.DBF", "B:TEST2.DBF"},
    {"A:VENDOR.DBF", "B:VENDOR.DBF"},   {"A:CNUMDEX.NDX", "B:CNUMDEX.NDX"},
    {"A:CUSTDEX.NDX", "B:CUSTDEX.NDX"}, {"A:CUSTZIP.NDX", "B:CUSTZIP.NDX"},
    {"A:PERDEX.NDX", "B:PERDEX.NDX"},   {"A:PERZIP.NDX", "B:PERZIP.NDX"},
    {"A:PNUMDEX.NDX", "B:PNUMDEX.NDX"}, {"A:VENDEX.NDX", "B:VENDEX.NDX"},
    {"A:VENDZIP.NDX", "B:VENDZIP.NDX"}, {"A:VNUMDEX.NDX", "B:VNUMDEX.NDX"},
    {"A:COLOR.MEM", "B:COLOR.MEM"},     {"A:CUST.MEM", "B:CUST.MEM"},
    {"A:LABCFG.MEM", "B:LABCFG.MEM"},   {"A:MONO.MEM", "B:MONO.MEM"},
    {"A:NUM.MEM", "B:NUM.MEM"},         {"A:PER.MEM", "B:PER.MEM"},
    {"A:RET.MEM", "B:RET.MEM"},         {"A:VEND.MEM", "B:VEND.MEM"},
    {"A:COMP.LBL", "B:COMP.LBL"},       {"A:COMP1.LBL", "B:COMP1.LBL"},
    {"A:COMP2.LBL", "B:COMP2.LBL"},     {"A:COMP3.LBL", "B:COMP3.LBL"},
    {"A:LBL.LBL", "B:LBL.LBL"},         {"A:LBL1.LBL", "B:LBL1.LBL"},
    {"A:LBL2.LBL", "B:LBL2.LBL"},       {"A:LBL3.LBL", "B:LBL3.LBL"},
};

namespace {

constexpr std::size_t copy_block_size = 2048;
constexpr int drive_a = 0;
constexpr int drive_b = 1;

// Why the last copy_file failed, kept for the closing report: the file
// services met since then have set dos::last_error() anew.
dos::dos_error last_copy_failure = dos::dos_error::none;

// The Postrider Disk in A: (the data files come from it), and in B: a
// diskette that takes them: not a data diskette in use, which would lose
// its records. As the diskette screens of the two-floppy flow: the refusal
// stays under the prompts until a key (after a diskette change) tests again.
refusal data_disk_refusal()
{
    refusal r = postrider_disk_in_a(" The Disk in A: is not the Postrider Disk.");
    if (r.refused())
        return r;
    if (std::string problem = dos::drive_problem(drive_b); !problem.empty())
        return {nullptr, problem};
    if (std::string name = data_file_on_b(); !name.empty())
        return {data_files_on_b_line, "B: holds " + name};
    if (std::string protection = dos::write_protection(drive_b); !protection.empty())
        return {nullptr, protection};
    return {nullptr, data_disk_room()};
}

void paint_data_disk_screen()
{
    dos::write_at(7, 7, " Insert Formatted Diskette in Drive B: ");
    dos::write_at(7, 9, " Press Escape to cancel. Any other key to start. ");
}

// Copies every entry it can, in order, and adds each that failed, with
// why, to missing.
void copy_distribution_files(std::vector<missing_file>& missing)
{
    for (const file_copy_entry& entry : distribution_file_set)
        if (copy_file(entry.source, entry.destination) != 1)
            missing.push_back({bare_name(entry.source), last_copy_failure});
}

}  // namespace

const char* const data_files_on_b_line = " The Disk in B: already holds data files.";

std::int16_t copy_file(const char* source, const char* destination)
{
    last_copy_failure = dos::copy_file(source, destination, copy_block_size).error;
    return last_copy_failure == dos::dos_error::none ? 1 : 0;
}

dos::dos_error last_copy_error()
{
    return last_copy_failure;
}

std::string data_disk_room()
{
    std::optional<dos::drive_room> room = room_of(drive_b);
    if (!room)
        return {};
    bool in_root = dos::current_directory(drive_b) == "\\";
    room_need need;
    for (const file_copy_entry& entry : distribution_file_set)
        add_file(need, *room, dos::file_size(entry.source).value_or(0), in_root);
    add_file(need, *room, drive_config_largest, in_root);
    return room_refusal(drive_b, *room, need);
}

std::string data_file_on_b()
{
    for (const file_copy_entry& entry : distribution_file_set)
        if (dos::file_exists(entry.destination))
            return bare_name(entry.destination);
    return {};
}

void make_data_disk()
{
    dos::clear_screen();
    wait_for_diskettes(question::insert_formatted_disk, paint_data_disk_screen, 57, 9, data_disk_refusal);
    name_place("Data Disk", "B:\\");
    dos::clear_screen();
    show_please_wait();
    std::vector<missing_file> missing;
    copy_distribution_files(missing);
    // Without a drive B: the file would land in A:'s current directory, on
    // the distribution diskette.
    if (!dos::select_drive(drive_b))
        missing.push_back({"DRVCFG.MEM", dos::last_error()});
    else if (dos::dos_error why = write_drive_config(); why != dos::dos_error::none)
        missing.push_back({"DRVCFG.MEM", why});
    dos::select_drive(drive_a);
    dos::restore_normal_attribute();
    dos::clear_screen();
    if (std::string unwritten = commit_images(); !unwritten.empty()) {
        note_failure("Copy NOT complete. What it wrote could not be made lasting:\n" + unwritten);
        dos::standard_output("Copy NOT complete. What it wrote could not be made lasting:\n" + unwritten);
        write_drive_problems({drive_a, drive_b});
        dos::end_program(1);
    }
    if (!missing.empty()) {
        note_failure("Copy NOT complete. These files are not on the diskette in B:\n" + missing_lines(missing));
        dos::standard_output("Copy NOT complete. These files are not on the diskette in B:\n" + missing_lines(missing));
        write_drive_problems({drive_a, drive_b});
        dos::end_program(1);
    }
    dos::standard_output("Copy Complete\n");
    dos::end_program(0);
}

}  // namespace installer
