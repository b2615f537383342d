// The install-type menu, the top of the installer.
#pragma once

namespace installer {

// Paints the menu and hands over to the chosen flow. Never returns.
[[noreturn]] void run_install_menu();

}  // namespace installer
