// The data diskette: its fixed set of data files, a copier that never leaves half a file, and menu choice C.
#include "data_disk.h"

#include <array>
#include <cstddef>
#include <string>

#include "pc/dos_services.h"
#include "installer/drive_config.h"
#include "installer/prompts.h"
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

constexpr std::size_t copy_buffer_size = 2048;
constexpr int drive_a = 0;
constexpr int drive_b = 1;
constexpr int white_on_blue_blinking = 143;

using copy_buffer = std::array<unsigned char, copy_buffer_size>;

// Why the last copy_file failed. Removing a partial destination resets
// dos::last_error(), so the reason is kept here for the closing report.
dos::dos_error last_copy_failure = dos::dos_error::none;

std::int16_t copy_failed(dos::dos_error why)
{
    last_copy_failure = why;
    return 0;
}

// The error the file layer reported, or the given one when it said nothing.
dos::dos_error reported_or(dos::dos_error otherwise)
{
    dos::dos_error e = dos::last_error();
    return e == dos::dos_error::none ? otherwise : e;
}

// Moves the bytes as they are, block by block, up to the first read that
// yields nothing. none when all arrived, else what went wrong.
dos::dos_error copy_bytes(dos::dos_file* in, dos::dos_file* out, copy_buffer& buffer)
{
    for (;;) {
        std::size_t got = dos::read_block(in, buffer.data(), buffer.size());
        if (dos::file_failed(in))
            return reported_or(dos::dos_error::read_fault);
        if (got == 0)
            return dos::dos_error::none;
        if (dos::write_block(out, buffer.data(), got) != got)
            return reported_or(dos::dos_error::write_fault);
    }
}

void ask_for_diskette()
{
    dos::clear_screen();
    dos::write_at(7, 7, " Insert Formatted Diskette in Drive B: ");
    dos::write_at(7, 9, " Press Escape to cancel. Any other key to start. ");
    wait_start_or_cancel(57, 9);
}

void show_please_wait()
{
    dos::clear_screen();
    dos::set_text_color(white_on_blue_blinking);
    dos::write_at(5, 7, " PLEASE WAIT, COPYING FILES. ");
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

// The file's name as the user knows it: without the drive.
const char* bare_name(const char* path)
{
    return path[0] != '\0' && path[1] == ':' ? path + 2 : path;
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
    copy_buffer buffer;  // obtained for this call only, released on return
    // Opening the target would empty the source when both are one file
    // (drives A: and B: given the same folder).
    if (dos::same_file(dos::resolve_path(source), dos::resolve_path(destination)))
        return copy_failed(dos::dos_error::onto_itself);
    dos::dos_file* in = dos::open_file(source, "rb");
    if (!in)
        return copy_failed(reported_or(dos::dos_error::file_not_found));
    dos::dos_file* out = dos::open_file(destination, "wb");
    if (!out) {
        dos::dos_error why = reported_or(dos::dos_error::access_denied);
        dos::close_file(in);
        return copy_failed(why);
    }
    dos::dos_error why = copy_bytes(in, out, buffer);
    // Everything was read already: a source that fails to close loses nothing.
    dos::close_file(in);
    if (dos::close_file(out) != 0 && why == dos::dos_error::none)
        why = reported_or(dos::dos_error::write_fault);
    if (why == dos::dos_error::none) {
        last_copy_failure = dos::dos_error::none;
        return 1;
    }
    dos::remove_file(destination);
    return copy_failed(why);
}

void make_data_disk()
{
    ask_for_diskette();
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
