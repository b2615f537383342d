// The program entry: the terminal, the emulated PC, then the install menu.
#include <clocale>
#include <cstdio>
#include <unistd.h>

#include "pc/dos_services.h"
#include "host/terminal.h"
#include "installer/menu.h"

int main()
{
    std::setlocale(LC_ALL, "");
    if (const char* problem = host::start_terminal()) {
        std::fprintf(stderr, "%s\n", problem);
        return 1;
    }
    dos::boot_pc();
    dos::console_backend console = host::terminal_console();
    console.stdout_is_console = isatty(STDOUT_FILENO) != 0;
    dos::install_console_backend(console);
    installer::run_install_menu();
}
