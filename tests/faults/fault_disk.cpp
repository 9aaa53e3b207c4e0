// What the disks of the fault tables on the Linux program's own drives
// share: the memory_disk.h calls that go to the fault injector.  The
// console is the one in memory (platform/memory/memory_console.cpp); each
// disk adds how it is laid and read back.
#include "platform/memory/memory_disk.h"
#include "tests/faults/fault_drive.h"

namespace memory_disk {

const std::vector<files>& after_each_operation() {
    return fault_drive::after_each_operation();
}

int operations() {
    return fault_drive::operations();
}

void fail_operation(int n) {
    fault_drive::fail_operation(n);
}

void set_read_chunk(int bytes) {
    fault_drive::set_read_chunk(bytes);
}

int open_files() {
    return fault_drive::open_files();
}

} // namespace memory_disk
