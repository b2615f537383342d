// The installer's entry: the install-type menu, the shared record and the
// two exits that end the program when the installation cannot go on.
#include "menu.h"

#include "data_disk/data_disk.h"
#include "dos_services/dos_services.h"
#include "hard_drive/hard_drive.h"
#include "keyboard/keyboard.h"
#include "two_floppy/two_floppy.h"

install_settings_record install_settings{};

namespace {

void paint_menu()
{
    dos::write_at(5, 5, "Do you wish to install on");
    dos::write_at(7, 7, "A. Hard drive system");
    dos::write_at(7, 9, "B. Two floppy system");
    dos::write_at(7, 11, "C. Make a file disk");
    dos::move_cursor(7, 13);
}

}  // namespace

void run_install_menu()
{
    dos::set_text_background(1);
    dos::set_text_color(15);
    dos::clear_screen();
    for (;;) {
        paint_menu();
        // A key without a character is an other key, not the letter its scan
        // code happens to match (F7 is 0 and 65, "A").
        int key = read_answer_key();
        install_settings.install_kind = static_cast<std::int16_t>(key == no_character ? 0 : key);
        switch (install_settings.install_kind) {
        case 'a':
        case 'A':
            install_on_hard_drive();
        case 'b':
        case 'B':
            install_on_two_floppies();
        case 'c':
        case 'C':
            make_data_disk();
        case 27:
            abort_install();
        default:
            break;  // any other key: the menu again, in place
        }
    }
}

void abort_install()
{
    dos::restore_normal_attribute();
    dos::set_environment("COMSPEC=A:\\COMMAND.COM");
    dos::clear_screen();
    dos::end_program(0);
}

// A script or batch file must be able to tell this failure from success,
// so it ends with status 1.
void exit_drive_error()
{
    dos::restore_normal_attribute();
    dos::clear_screen();
    dos::standard_output("Error in selecting drive.");
    dos::end_program(1);
}

std::string name_lines(const std::vector<std::string>& names)
{
    constexpr std::size_t widest = 79;  // a full row would wrap on its own
    std::string text;
    std::string line;
    for (const std::string& name : names) {
        if (!line.empty() && line.size() + 1 + name.size() > widest) {
            text += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "  " : " ") + name;
    }
    return line.empty() ? text : text + line + "\n";
}
