// The data diskette: its fixed set of data files, a copier that never leaves half a file, and menu choice C.
#include "data_disk.h"

#include <cstddef>
#include <string>
#include <vector>

#include "installer/account.h"
#include "installer/answers.h"
#include "installer/common.h"
#include "installer/drive_config.h"
#include "installer/prompts.h"
#include "installer/room.h"
#include "pc/console/screen.h"
#include "pc/files/directories.h"
#include "pc/files/files.h"
#include "pc/log/account.h"
#include "pc/media/images.h"

namespace installer {

const char* const data_file_names[data_file_count] = {
    "COMPANY.DBF", "CUSTOMER.DBF", "LG.DBF",      "PERSON.DBF",  "TEST1.DBF",   "TEST2.DBF",  "VENDOR.DBF",
    "CNUMDEX.NDX", "CUSTDEX.NDX",  "CUSTZIP.NDX", "PERDEX.NDX",  "PERZIP.NDX",  "PNUMDEX.NDX", "VENDEX.NDX",
    "VENDZIP.NDX", "VNUMDEX.NDX",  "COLOR.MEM",   "CUST.MEM",    "LABCFG.MEM",  "MONO.MEM",   "NUM.MEM",
    "PER.MEM",     "RET.MEM",      "VEND.MEM",    "COMP.LBL",    "COMP1.LBL",   "COMP2.LBL",  "COMP3.LBL",
    "LBL.LBL",     "LBL1.LBL",     "LBL2.LBL",    "LBL3.LBL",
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
    for (const char* name : data_file_names)
        if (copy_file(data_file_on('A', name).c_str(), data_file_on('B', name).c_str()) != 1)
            missing.push_back({name, last_copy_failure});
}

}  // namespace

const char* const data_files_on_b_line = " The Disk in B: already holds data files.";

std::string data_file_on(char drive, const char* name)
{
    return std::string(1, drive) + ":" + name;
}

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
    for (const char* name : data_file_names)
        add_file(need, *room, dos::file_size(data_file_on('A', name)).value_or(0), in_root);
    add_file(need, *room, drive_config_largest, in_root);
    return room_refusal(drive_b, *room, need);
}

std::string data_file_on_b()
{
    for (const char* name : data_file_names)
        if (dos::file_exists(data_file_on('B', name)))
            return name;
    return {};
}

outcome make_data_disk()
{
    dos::clear_screen();
    if (outcome o =
            wait_for_diskettes(question::insert_formatted_disk, paint_data_disk_screen, 57, 9, data_disk_refusal);
        o.ended())
        return o;
    dos::name_place("Data Disk", "B:\\");
    dos::clear_screen();
    show_please_wait();
    std::vector<missing_file> missing;
    copy_distribution_files(missing);
    // Without a drive B: the file would land in A:'s current directory, on
    // the distribution diskette.
    dos::dos_error why = dos::dos_error::none;
    if (!dos::select_drive(drive_b))
        why = dos::last_error();
    else if (outcome o = write_drive_config(why); o.ended())
        return o;
    if (why != dos::dos_error::none)
        missing.push_back({"DRVCFG.MEM", why});
    dos::select_drive(drive_a);
    dos::restore_normal_attribute();
    dos::clear_screen();
    closing_text c;
    c.clear = false;  // it was, before the images are committed
    if (std::string unwritten = dos::commit_images(); !unwritten.empty()) {
        c.output = "Copy NOT complete. What it wrote could not be made lasting:\n" + unwritten;
        c.problem_drives = {drive_a, drive_b};
        return not_complete(c);
    }
    if (!missing.empty()) {
        c.output = "Copy NOT complete. These files are not on the diskette in B:\n" + missing_lines(missing);
        c.problem_drives = {drive_a, drive_b};
        return not_complete(c);
    }
    c.output = "Copy Complete\n";
    return complete(c);
}

}  // namespace installer
