// The installation flow behind one choice of the install menu.
#pragma once

#include "installer/outcome.h"

namespace installer {

// Runs the flow to its end: what became of the installation.
outcome install_on_two_floppies();

}  // namespace installer
