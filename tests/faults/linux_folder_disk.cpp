// The disk of the tests in platform/memory/memory_disk.h's terms, served by
// the Linux program's real folder drive: drive D is a fresh temporary
// folder named by BOOTMEND_DRIVE_D, each reset a new run on a new folder,
// and every file operation goes through the fault injector of
// fault_drive.h wrapped around the folder drive.  What the disk holds is
// what the folder holds; what survives a power loss is the injector's.
#include "platform/linux/linux_drive.h"
#include "platform/memory/memory_disk.h"
#include "tests/faults/fault_drive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path top;

fs::path drive_folder() {
    return top / "d";
}

// The path in the folder of a name of drive D ("D:\CONFIG.SYS").
fs::path path_of(const std::string& name) {
    if (fault_drive::key(name.substr(0, 3)) != "D:\\")
        throw std::runtime_error("not a name of drive D: " + name);
    return drive_folder() / name.substr(3);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read-only files do not keep a folder from being removed.
void remove_folder() {
    std::error_code ignored;
    if (!top.empty())
        fs::remove_all(top, ignored);
    top.clear();
}

struct folder_removed_at_exit {
    folder_removed_at_exit(const folder_removed_at_exit&) = delete;
    folder_removed_at_exit& operator=(const folder_removed_at_exit&) = delete;
    folder_removed_at_exit() = default;
    ~folder_removed_at_exit() {
        remove_folder();
    }
} at_exit;

} // namespace

namespace memory_disk {

void reset() {
    close_drives();
    remove_folder();
    char room[] = "/tmp/bootmend-faults-XXXXXX";
    if (mkdtemp(room) == nullptr)
        throw std::runtime_error("no temporary folder");
    top = room;
    fs::create_directory(drive_folder());
    if (setenv("BOOTMEND_DRIVE_D", drive_folder().c_str(), 1) != 0)
        throw std::runtime_error("cannot set BOOTMEND_DRIVE_D");
    fault_drive::install();
    fault_drive::reset();
    clear_console();
}

void put_file(const std::string& name, const std::string& bytes, bool read_only) {
    fs::path path = path_of(name);
    std::ofstream out(path, std::ios::binary);
    if (!(out << bytes).flush())
        throw std::runtime_error("cannot write " + path.string());
    out.close();
    if (read_only)
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    entry laid;
    laid.bytes = bytes;
    laid.read_only = read_only;
    fault_drive::laid(name, laid);
}

void put_folder(const std::string& name) {
    fs::create_directory(path_of(name));
    entry laid;
    laid.folder = true;
    fault_drive::laid(name, laid);
}

std::string reason_line(refusal why) {
    return fault_drive::reason_of(
        why, "CONFIG.SYS on drive D is read-only (its owner may not write it): make it writable "
             "with chmod u+w and run BOOTMEND again; config.tmp holds the new content.\n");
}

files current() {
    files found;
    for (const fs::directory_entry& each : fs::directory_iterator(drive_folder())) {
        entry& seen = found[fault_drive::key("D:\\" + each.path().filename().string())];
        fs::file_status status = each.symlink_status();
        if (fs::is_directory(status)) {
            seen.folder = true;
            continue;
        }
        seen.bytes = read_bytes(each.path());
        seen.read_only = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
    }
    return found;
}

} // namespace memory_disk
