#include "undo.h"

namespace installer {

int undo_installation(const std::string&, bool)
{
    return 2;
}

}  // namespace installer
