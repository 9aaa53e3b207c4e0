// What both of the Windows program's contract disks are: shared with other
// processes, whose runs the drive's lock keeps out.
#include "tests/contract/contract_disk.h"
#include "tests/contract/windows_drive_d.h"

namespace contract_disk {

bool is_shared() {
    return true;
}

bool lock_free_for_others() {
    return drive_lock_free('D');
}

} // namespace contract_disk
