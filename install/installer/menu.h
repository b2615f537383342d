// The install-type menu, the top of the installer.
#pragma once

#include "installer/outcome.h"

namespace installer {

// Paints the menu and runs the flow its answer chooses: what became of the
// installation.
outcome install_from_menu();

// The installation from the menu, and the program's end as its outcome
// says: the only place below main where the program ends. Never returns.
[[noreturn]] void run_install_menu();

}  // namespace installer
