// The test hooks' countdown of host file operations.
#include "pc/dos_services.h"
#include "pc/pc_state.h"
#include "pc/test_hooks.h"

namespace dos::internal {

bool fault_now()
{
    ++disk.operations;
    if (disk.action_countdown > 0 && --disk.action_countdown == 0)
        disk.action();
    if (disk.fault_countdown <= 0)
        return false;
    return --disk.fault_countdown == 0;
}

}  // namespace dos::internal
