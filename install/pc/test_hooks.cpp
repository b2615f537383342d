// The test hooks: the countdown of host file operations, full disks, a
// file system without unnamed files, and the hook at image writes.
#include "pc/drives/drives.h"
#include "pc/media/image_store.h"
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

namespace dos {

using namespace internal;

void fail_file_operation(int n)
{
    disk.fault_countdown = n > 0 ? n : 0;
}

void at_file_operation(int n, void (*action)())
{
    disk.action_countdown = n > 0 && action ? n : 0;
    disk.action = action;
}

void fill_disk(int drive)
{
    if (drive >= 0 && drive < drive_count)
        disk.full[drive] = true;
}

void name_every_temporary()
{
    disk.unnamed_temporaries = false;
}

int file_operations()
{
    return disk.operations;
}

void on_image_write(void (*hook)())
{
    set_image_write_hook(hook);
}

}  // namespace dos
