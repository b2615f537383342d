// The program entry: the terminal, the emulated PC, then the install menu.
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <unistd.h>

#include "pc/dos_services.h"
#include "host/terminal.h"
#include "installer/menu.h"

namespace {

// What cannot go on (memory ran out, say) still ends the program the normal
// way, so that the console is given back as it was found.
[[noreturn]] void end_after_failure(std::string message)
{
    if (message.size() > 79)
        message.resize(79);
    dos::standard_output(message + "\n");
    dos::end_program(1);
}

}  // namespace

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
    try {
        installer::run_install_menu();
    } catch (const std::bad_alloc&) {
        end_after_failure("install: not enough memory to go on.");
    } catch (const std::exception& e) {
        end_after_failure(std::string("install: stopped: ") + e.what());
    }
}
