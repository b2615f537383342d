// The install-type menu: the installer's top, which hands over to a flow.
#include "account.h"
#include "common.h"
#include "installer/answers.h"
#include "installer/data_disk.h"
#include "installer/hard_drive.h"
#include "installer/prompts.h"
#include "installer/two_floppy.h"
#include "menu.h"
#include "pc/console/program_end.h"
#include "pc/console/screen.h"

namespace installer {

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

// Any other key leaves the menu in place: the question reads past it (a key
// without a character too, not the letter its scan code happens to match:
// F7 is 0 and 65, "A").
outcome install_from_menu()
{
    start_account();
    clear_to_installer_colours();
    paint_menu();
    int key = 0;
    if (outcome o = ask_key(question::menu, "AaBbCc\x1b", key); o.ended())
        return o;  // Esc
    install_settings.install_kind = static_cast<std::int16_t>(key);
    switch (key) {
    case 'a':
    case 'A':
        return install_on_hard_drive();
    case 'b':
    case 'B':
        return install_on_two_floppies();
    default:  // C or c
        return make_data_disk();
    }
}

void run_install_menu()
{
    outcome o = install_from_menu();
    show_closing(o);
    dos::end_program(o.status);
}

}  // namespace installer
