// Writes drvcfg.mem, which tells the application where the DOS files, its data, the backup drive and the WordPerfect files are.
#include "drive_config.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "installer/answers.h"
#include "installer/common.h"
#include "installer/prompts.h"
#include "pc/console/screen.h"
#include "pc/files/files.h"

namespace installer {

namespace {

constexpr int dos_dir_width = 20;
constexpr int wp_dir_width = 19;
constexpr std::size_t prefix_length = 3;  // "C:\"

// The longest value: a drive prefix and a full DOS directory. The value
// field takes it whole, so no typed character is ever dropped.
static_assert(sizeof(mem_record::value) >= prefix_length + dos_dir_width + 1);
static_assert(sizeof(mem_record::value) >= prefix_length + sizeof(install_settings_record::program_dir_name) + 1);

enum { dos_var, rec_var, bak_var, wp_var, record_count };
const char* const variable_names[record_count] = {"DOSDRV", "RECDRV", "BAKDRV", "WPDRV"};

// Replaced whole, so it is always either the old file or the whole new one.
const char* const config_name = "drvcfg.mem";

const std::string unused_wp_dir(wp_dir_width, ' ');

struct typed_directories {
    char dos[dos_dir_width + 1];
    char wp[wp_dir_width + 1];
};

// A record with its fixed header fields and an empty value.
void prepare_record(mem_record& r, const char* name)
{
    std::memset(r.name, '0', sizeof r.name);
    std::size_t n = std::strlen(name);
    std::memcpy(r.name, name, n);
    r.name[n] = '\0';
    r.type = 0xC3;
    std::memset(r.first_zero_run, '0', sizeof r.first_zero_run);
    std::memset(r.second_zero_run, '0', sizeof r.second_zero_run);
    r.value[0] = '\0';
    r.length = 1;
}

// The static_asserts above keep every value the installer makes inside the field.
void set_value(mem_record& r, const std::string& text)
{
    std::memcpy(r.value, text.c_str(), text.size() + 1);
    r.length = static_cast<std::uint16_t>(text.size() + 1);
}

// "C:" becomes "C:\".
std::string drive_prefix(const char* drive)
{
    return std::string{drive[0], ':', '\\'};
}

// One pass of the two questions, both fields starting empty.
outcome ask_directories_once(typed_directories& d)
{
    // The prefix and the whole of both fields are blanked, so an answer of
    // the pass before cannot stand behind one left empty this time.
    dos::write_at(40, 5, std::string(prefix_length + dos_dir_width, ' '));
    dos::write_at(60, 7, std::string(wp_dir_width, ' '));
    d.dos[0] = '\0';
    d.wp[0] = '\0';
    dos::write_at(1, 5, "In which directory are your DOS files? ");
    dos::write_at(40, 5, drive_prefix(install_settings.boot_drive));
    dos::move_cursor(43, 5);
    // However a field is ended, its text is taken and the next prompt follows.
    if (outcome o = ask_field(question::dos_directory, d.dos, dos_dir_width, 0); o.ended())
        return o;
    dos::write_at(1, 7, "Directory of your WordPerfect files? ENTER if not used. ");
    dos::write_at(57, 7, drive_prefix(install_settings.install_drive));
    dos::move_cursor(60, 7);
    if (outcome o = ask_field(question::wordperfect_directory, d.wp, wp_dir_width, 0); o.ended())
        return o;
    dos::write_at(1, 9, "Is your data correct?(y/n) ");
    return going_on();
}

// Asks until the user confirms; at the keys there is no way out but yes.
outcome ask_directories(typed_directories& d)
{
    for (;;) {
        bool correct = false;
        if (outcome o = ask_directories_once(d); o.ended())
            return o;
        if (outcome o = ask_yes_no(question::directories_correct, 28, 9, false, correct); o.ended() || correct)
            return o;
    }
}

std::string data_directory()
{
    if (!install_settings.custom_dir)
        return drive_prefix(install_settings.install_drive) + "PRD";
    const char* name = install_settings.program_dir_name;
    const char* end = std::find(name, name + sizeof install_settings.program_dir_name, '\0');
    std::string value = drive_prefix(install_settings.install_drive) + std::string(name, end);
    // The application has always been given this one length padded by a blank.
    if (value.size() == 9)
        value += ' ';
    return value;
}

void compose_hard_drive_values(mem_record* records, const typed_directories& d)
{
    set_value(records[dos_var], drive_prefix(install_settings.boot_drive) + d.dos);
    set_value(records[rec_var], data_directory());
    set_value(records[bak_var], "A:");
    set_value(records[wp_var], d.wp[0] ? drive_prefix(install_settings.install_drive) + d.wp : unused_wp_dir);
}

void compose_floppy_values(mem_record* records)
{
    set_value(records[dos_var], "A:");
    set_value(records[rec_var], "B:");
    set_value(records[bak_var], "A:");
    set_value(records[wp_var], unused_wp_dir);
}

// The records byte for byte as the application reads them: each 32-byte
// header with its length word low byte first, then the value and its NUL.
std::string file_image(const mem_record* records)
{
    std::string out;
    for (int i = 0; i < record_count; ++i) {
        const mem_record& r = records[i];
        out.append(r.name, sizeof r.name);
        out.push_back(static_cast<char>(r.type));
        out.append(r.first_zero_run, sizeof r.first_zero_run);
        out.push_back(static_cast<char>(r.length & 0xFF));
        out.push_back(static_cast<char>(r.length >> 8));
        out.append(r.second_zero_run, sizeof r.second_zero_run);
        out.append(r.value, r.length);
    }
    return out;
}

}  // namespace

outcome write_drive_config(dos::dos_error& not_written)
{
    mem_record records[record_count];
    for (int i = 0; i < record_count; ++i)
        prepare_record(records[i], variable_names[i]);

    clear_to_installer_colours();

    if (install_settings.install_kind == 'A' || install_settings.install_kind == 'a') {
        typed_directories d{};
        if (outcome o = ask_directories(d); o.ended())
            return o;
        compose_hard_drive_values(records, d);
    } else {
        compose_floppy_values(records);
    }

    not_written = dos::replace_file(config_name, file_image(records)).error;
    return going_on();
}

}  // namespace installer
