// The contract's disk for the Linux program: drive D is a fresh temporary
// folder named by BOOTMEND_DRIVE_D, and links lead to a file in a second
// folder beside it.  The names keep their case, as Linux file systems do.
#include "tests/contract/contract_disk.h"
#include "tests/contract/other_run_lock.h"

#include "platform/linux/linux_drive.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace contract_disk {
namespace {

// The bytes that links lead to. While nothing is written through a link, outside_bytes() gives
// "secret: kept outside the drive\n".
const char outside_content[] = "kept outside the drive\n";
// A case that hangs in an open is cut off well within the test's limit.
const unsigned watchdog_seconds = 10;

// The current case's own folder, set by start() and removed by finish(). Both drive() and
// outside_file() are worked out from it, so they are of use only after start().
fs::path top;

fs::path drive() {
    return top / "d";
}

fs::path outside_file() {
    return top / "outside" / "secret";
}

// A file that cannot be opened reads as empty, without an error.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // The stream buffers what it is given, and its destructor would drop a late write error, so
    // the flush comes before the check.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

void start() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char room[] = "/tmp/bootmend-contract-XXXXXX";
    if (mkdtemp(room) == nullptr)
        throw std::runtime_error("no temporary folder");
    top = room;
    fs::create_directory(drive());
    fs::create_directory(outside_file().parent_path());
    write_bytes(outside_file(), outside_content);
    if (setenv("BOOTMEND_DRIVE_D", drive().c_str(), 1) != 0)
        throw std::runtime_error("cannot set BOOTMEND_DRIVE_D");
    close_drives();
    // SIGALRM, unless handled, ends the whole process; finish() calls the alarm off.
    alarm(watchdog_seconds);
}

void end_run() {
    close_drives();
}

void finish() {
    alarm(0);
    close_drives();
    // Read-only files do not keep a folder from being removed.
    std::error_code ignored;
    // A link is removed itself, not followed. With the error code given, a failed removal does not
    // throw.
    fs::remove_all(top, ignored);
}

void lay_file(const std::string& name, const std::string& bytes) {
    write_bytes(drive() / name, bytes);
}

void lay_read_only_file(const std::string& name, const std::string& bytes) {
    // The bytes go in first: once the mode is 0444, an ordinary user could no longer open the file
    // for writing.
    lay_file(name, bytes);
    fs::permissions(drive() / name,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

void lay_folder(const std::string& name) {
    fs::create_directory(drive() / name);
}

bool lay_link(const std::string& name) {
    fs::create_symlink(outside_file(), drive() / name);
    return true;
}

bool lay_fifo(const std::string& name) {
    return mkfifo((drive() / name).c_str(), 0644) == 0;
}

bool holds_links_and_fifos() {
    return true;
}

bool keeps_case() {
    return true;
}

std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(drive())) {
        // The status is that of the entry itself. Following links would show a link as the regular
        // file it leads to.
        fs::file_status status = entry.symlink_status();
        std::string& kind = found[entry.path().filename().string()];
        // Only regular files reach read_bytes(): opening a FIFO that has no writer would block.
        // The owner's write bit alone decides the last two kinds, so a file of mode 0444 holding
        // "x" becomes "read-only x".
        if (fs::is_symlink(status))
            kind = "link";
        else if (fs::is_directory(status))
            kind = "folder";
        else if (fs::is_fifo(status))
            kind = "fifo";
        else if (!fs::is_regular_file(status))
            kind = "other";
        else if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
            kind = "read-only " + read_bytes(entry.path());
        else
            kind = "file " + read_bytes(entry.path());
    }
    return found;
}

// The whole folder is listed, so a file newly made beside the secret one shows as well as a change
// to its bytes.
std::string outside_bytes() {
    std::string listing;
    for (const fs::directory_entry& entry : fs::directory_iterator(outside_file().parent_path()))
        listing += entry.path().filename().string() + ": " + read_bytes(entry.path());
    return listing;
}

bool is_shared() {
    return true;
}

bool lock_free_for_others() {
    // The folder itself is opened and locked; O_DIRECTORY makes the open fail on anything else,
    // which counts as not free.
    return lock_free_for_another_process(drive().c_str(), O_RDONLY | O_DIRECTORY);
}

} // namespace contract_disk
