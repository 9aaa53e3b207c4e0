// The console of the tests, the fuzz targets and the benchmark, in memory
// (memory_disk.h): what the run prints is kept, and what it reads is given.
#include "platform/memory/memory_disk.h"
#include "platform/platform.h"

namespace memory_disk {
namespace {

struct console_state {
    std::string input;
    std::size_t read = 0;
    std::string output;
};

console_state& console() {
    static console_state kept;
    return kept;
}

} // namespace

void set_console_input(const std::string& bytes) {
    console().input = bytes;
    console().read = 0;
}

int console_bytes_read() {
    return static_cast<int>(console().read);
}

std::string console_output() {
    return console().output;
}

void clear_console() {
    console() = console_state();
}

} // namespace memory_disk

void plat_print(const char* text) {
    memory_disk::console().output += text;
}

int plat_read_console_byte() {
    memory_disk::console_state& kept = memory_disk::console();
    if (kept.read >= kept.input.size())
        return -1;
    return static_cast<unsigned char>(kept.input[kept.read++]);
}
