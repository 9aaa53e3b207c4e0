// The contract's disk for the Windows program on a real drive: drive D is
// a folder that the test's runner (tests/e2e/windows/contract.py) maps to
// the letter D under Wine, emptied at the start of each case.  Windows
// holds no two names that differ in case alone, and the drive is given no
// links or FIFOs.
#include "tests/contract/contract_disk.h"
#include "tests/contract/windows_drive_d.h"

#include "platform/windows/windows_drive.h"

#include <stdexcept>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace contract_disk {

void start() {
    close_drives();
    empty_drive();
}

void end_run() {
    close_drives();
}

void finish() {
    close_drives();
    empty_drive();
}

void lay_file(const std::string& name, const std::string& bytes) {
    write_file("D:\\" + name, bytes);
}

void lay_read_only_file(const std::string& name, const std::string& bytes) {
    lay_file(name, bytes);
    if (!SetFileAttributesA(("D:\\" + name).c_str(), FILE_ATTRIBUTE_READONLY))
        throw std::runtime_error("cannot make " + name + " read-only");
}

void lay_folder(const std::string& name) {
    if (!CreateDirectoryA(("D:\\" + name).c_str(), nullptr))
        throw std::runtime_error("cannot make the folder " + name);
}

std::map<std::string, std::string> entries() {
    return drive_entries();
}

std::string outside_bytes() {
    return "";
}

} // namespace contract_disk
