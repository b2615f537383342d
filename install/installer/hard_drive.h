// The installation flow behind one choice of the install menu.
#pragma once

namespace installer {

// Runs the flow to its end and ends the program. Never returns.
[[noreturn]] void install_on_hard_drive();

}  // namespace installer
