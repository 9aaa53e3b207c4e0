// The contract's disk on the in-memory platform, which, like a DOS disk,
// holds names in upper case only and nothing but files and folders.
#include "tests/contract/contract_disk.h"

#include "platform/memory/memory_disk.h"

namespace contract_disk {

void start() {
    memory_disk::reset();
}

void finish() {}

void end_run() {}

void lay_file(const std::string& name, const std::string& bytes) {
    memory_disk::put_file("D:\\" + name, bytes);
}

void lay_read_only_file(const std::string& name, const std::string& bytes) {
    memory_disk::put_file("D:\\" + name, bytes, true);
}

void lay_folder(const std::string& name) {
    memory_disk::put_folder("D:\\" + name);
}

std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> found;
    for (const auto& file : memory_disk::current()) {
        const memory_disk::entry& entry = file.second;
        std::string name = file.first.substr(file.first.find('\\') + 1);
        if (entry.folder)
            found[name] = "folder";
        else
            found[name] = (entry.read_only ? "read-only " : "file ") + entry.bytes;
    }
    return found;
}

std::string outside_bytes() {
    return std::string();
}

bool is_shared() {
    return false;
}

bool lock_free_for_others() {
    return true;
}

} // namespace contract_disk
