/*
 * Hands the counting, fault and history calls of memory_disk to the one fault injector, and
 * collects printed text in a single string. That string grows from run to run until clear_console
 * empties it, so a reset has to call it.
 */
#include "tests/faults/fault_disk.h"

#include "platform/memory/memory_disk.h"
#include "platform/platform.h"
#include "tests/faults/fault_drive.h"

namespace {

std::string console;

} // namespace

void clear_console() {
    console.clear();
}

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

std::string console_output() {
    return console;
}

} // namespace memory_disk

void plat_print(const char* text) {
    console += text;
}

int plat_read_console_byte() {
    return -1;
}
