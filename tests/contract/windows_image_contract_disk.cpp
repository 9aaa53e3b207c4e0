// The contract's disk for the Windows program on a disk image: drive D is
// a fresh copy of a 1.44M floppy image that the test's runner
// (tests/e2e/windows/contract.py) made with mformat, named by
// BOOTMEND_DRIVE_D.  Things are laid on it and read back by the host's
// mtools, which Wine starts as the host programs they are: a view of the
// image that owes nothing to the program's FAT layer.  The runner names
// the image's folder (BOOTMEND_CONTRACT_FOLDER) and mtools' folder
// (BOOTMEND_CONTRACT_MTOOLS) as the host sees them.
#include "tests/contract/contract_disk.h"
#include "tests/contract/windows_drive_d.h"

#include "platform/windows/windows_drive.h"
#include "tests/contract/image_contract_disk.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace contract_disk {
namespace {

std::string from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0')
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// A path of the host as Wine's drive Z shows it.
std::string on_drive_z(std::string host_path) {
    for (char& c : host_path) {
        if (c == '/')
            c = '\\';
    }
    return "Z:" + host_path;
}

std::string host_folder() {
    return from_environment("BOOTMEND_CONTRACT_FOLDER");
}

} // namespace

// Wine starts a host program on its own, without waiting for it or giving
// it this program's handles, so a shell of the host runs the tool, leaves
// its output in a file and then, by a rename, the file of its status: the
// output is read only once that file is there.
std::string image_mtools(const std::string& tool, const std::vector<std::string>& words,
                         const std::string& name) {
    std::string folder = host_folder();
    std::string command =
        from_environment("BOOTMEND_CONTRACT_MTOOLS") + "/" + tool + " -i " + folder + "/drive.img";
    for (const std::string& word : words)
        command += " " + word;
    if (!name.empty())
        command += " ::" + name;
    std::string done = on_drive_z(folder + "/status");
    DeleteFileA(done.c_str());
    std::string line = "/bin/sh -c \"" + command + " >" + folder + "/output 2>&1; echo $? >" +
                       folder + "/status.new && mv " + folder + "/status.new " + folder +
                       "/status\"";
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        throw std::runtime_error("cannot start " + command);
    if (started.hProcess != nullptr)
        CloseHandle(started.hProcess);
    if (started.hThread != nullptr)
        CloseHandle(started.hThread);
    // The tool's own end, however long it takes, within the test's limit.
    for (int waited = 0; GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++waited) {
        if (waited == 60000)
            throw std::runtime_error(command + " did not end");
        Sleep(1);
    }
    std::string output = read_file(on_drive_z(folder + "/output"));
    if (read_file(done) != "0\n")
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

std::string host_file_of(const std::string& bytes) {
    write_file(on_drive_z(host_folder() + "/laid"), bytes);
    return host_folder() + "/laid";
}

void start() {
    close_drives();
    std::string image = on_drive_z(host_folder() + "/drive.img");
    if (!CopyFileA(on_drive_z(host_folder() + "/empty.img").c_str(), image.c_str(), FALSE) ||
        !SetEnvironmentVariableA("BOOTMEND_DRIVE_D", image.c_str()))
        throw std::runtime_error("cannot lay a fresh image");
}

void end_run() {
    close_drives();
}

void finish() {
    close_drives();
}

} // namespace contract_disk
