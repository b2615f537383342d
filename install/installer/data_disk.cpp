// The data diskette: its fixed set of data files, a copier that never leaves half a file, and menu choice C.
#include "data_disk.h"

#include <cstddef>
#include <string>

#include "pc/dos_services.h"
#include "installer/drive_config.h"
#include "installer/answers.h"
#include "installer/prompts.h"
#include "installer/account.h"
#include "installer/common.h"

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

// Why the last copy_file failed. Removing a partial destination resets
// dos::last_error(), so the reason is kept here for the closing report.
dos::dos_error last_copy_failure = dos::dos_error::none;

void ask_for_diskette()
{
    dos::clear_screen();
    dos::write_at(7, 7, " Insert Formatted Diskette in Drive B: ");
    dos::write_at(7, 9, " Press Escape to cancel. Any other key to start. ");
    wait_start_or_cancel(question::insert_formatted_disk, 57, 9);
    diskettes_pass(question::insert_formatted_disk, true, {});
}

// Copies every entry it can, in order, and keeps why each failed one failed
// (none for a file that arrived). True when all arrived.
bool copy_distribution_files(dos::dos_error (&failures)[distribution_file_count])
{
    bool all_copied = true;
    for (int i = 0; i < distribution_file_count; ++i) {
        const file_copy_entry& entry = distribution_file_set[i];
        bool copied = copy_file(entry.source, entry.destination) == 1;
        failures[i] = copied ? dos::dos_error::none : last_copy_failure;
        all_copied = all_copied && copied;
    }
    return all_copied;
}

// One line for each file that did not arrive, so nobody takes a data
// diskette with a missing table or index for a complete one.
void report_files_not_copied(const dos::dos_error (&failures)[distribution_file_count])
{
    for (int i = 0; i < distribution_file_count; ++i) {
        if (failures[i] == dos::dos_error::none)
            continue;
        std::string line = bare_name(distribution_file_set[i].source);
        line += " was not copied: ";
        line += dos::error_text(failures[i]);
        line += ".\n";
        dos::standard_output(line);
    }
}

}  // namespace

std::int16_t copy_file(const char* source, const char* destination)
{
    last_copy_failure = dos::copy_file(source, destination, copy_block_size).error;
    return last_copy_failure == dos::dos_error::none ? 1 : 0;
}

void make_data_disk()
{
    ask_for_diskette();
    name_place("Data Disk", "B:\\");
    dos::clear_screen();
    show_please_wait();
    dos::dos_error failures[distribution_file_count];
    bool all_copied = copy_distribution_files(failures);
    // Without a drive B: the file would land in A:'s current directory, on
    // the distribution diskette.
    bool on_b = dos::select_drive(drive_b);
    if (on_b)
        write_drive_config();
    dos::select_drive(drive_a);
    dos::restore_normal_attribute();
    dos::clear_screen();
    if (!all_copied || !on_b) {
        report_files_not_copied(failures);
        if (!on_b)
            dos::standard_output("DRVCFG.MEM was not written: drive B: is not ready.\n");
        write_drive_problems({drive_a, drive_b});
        dos::end_program(1);
    }
    dos::standard_output("Copy Complete\n");
    dos::end_program(0);
}

}  // namespace installer
