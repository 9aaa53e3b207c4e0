// The contract's disk for the Linux program on a disk image: drive D is a
// fresh 1.44M floppy image made by mformat and named by BOOTMEND_DRIVE_D.
// Things are laid on it and read back by mtools, a view of the image that
// owes nothing to the program's FAT layer.  FAT keeps no case of names and
// holds no links or FIFOs.  Without mtools the cases are skipped, or fail
// under CI.
#include "tests/contract/contract_disk.h"
#include "tests/contract/other_run_lock.h"

#include "platform/linux/linux_drive.h"
#include "tests/mtools_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace contract_disk {
namespace {

fs::path top;

fs::path image() {
    return top / "drive.img";
}

// Runs an mtools command on the image: the tool, the words after the
// image's name, and a name on the image last, if any.  Returns what it
// wrote to its standard output.
std::string mtools(const std::string& tool, std::vector<std::string> words,
                   const std::string& name = "") {
    std::vector<std::string> args = {tool, "-i", image().string()};
    args.insert(args.end(), words.begin(), words.end());
    if (!name.empty())
        args.push_back("::" + name);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("no pipe");
    pid_t child = fork();
    if (child == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        if (dup2(out[1], STDOUT_FILENO) < 0 || quiet < 0 || dup2(quiet, STDERR_FILENO) < 0)
            _exit(127);
        close(out[0]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string output;
    std::array<char, 4096> block{};
    ssize_t count;
    while ((count = read(out[0], block.data(), block.size())) > 0)
        output.append(block.data(), static_cast<size_t>(count));
    close(out[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error(tool + " failed on " + name);
    return output;
}

bool on_path(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((fs::path(folder) / tool).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

bool have_mtools() {
    const std::array<const char*, 6> tools = {"mformat", "mcopy",   "mtype",
                                              "mdir",    "mattrib", "mmd"};
    return std::all_of(tools.begin(), tools.end(), on_path);
}

std::string upper(std::string name) {
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

void start() {
    if (!have_mtools()) {
        if (std::getenv("CI") != nullptr)
            throw std::runtime_error("mtools missing: CI must run these cases");
        GTEST_SKIP() << "mtools missing: skipped";
    }
    char room[] = "/tmp/bootmend-image-contract-XXXXXX";
    if (mkdtemp(room) == nullptr)
        throw std::runtime_error("no temporary folder");
    top = room;
    if (!use_test_mtools_settings() || setenv("BOOTMEND_DRIVE_D", image().c_str(), 1) != 0)
        throw std::runtime_error("cannot set the environment");
    mtools("mformat", {"-C", "-f", "1440", "::"});
    close_drives();
}

void end_run() {
    close_drives();
}

void finish() {
    close_drives();
    std::error_code ignored;
    if (!top.empty())
        fs::remove_all(top, ignored);
    top.clear();
}

void lay_file(const std::string& name, const std::string& bytes) {
    fs::path laid = top / "laid";
    std::ofstream(laid, std::ios::binary) << bytes;
    mtools("mcopy", {"-o", laid.string()}, name);
}

void lay_read_only_file(const std::string& name, const std::string& bytes) {
    lay_file(name, bytes);
    mtools("mattrib", {"+r"}, name);
}

void lay_folder(const std::string& name) {
    mtools("mmd", {}, name);
}

std::map<std::string, std::string> entries() {
    std::map<std::string, std::string> found;
    std::istringstream listing(mtools("mdir", {"-b", "-a"}, "/"));
    std::string line;
    while (std::getline(listing, line)) {
        if (line.rfind("::/", 0) != 0)
            continue;
        bool folder = line.back() == '/';
        std::string name = line.substr(3, line.size() - 3 - (folder ? 1 : 0));
        std::string& kind = found[upper(name)];
        if (folder) {
            kind = "folder";
            continue;
        }
        std::string flags = mtools("mattrib", {}, name);
        bool read_only = flags.substr(0, flags.find("::/")).find('R') != std::string::npos;
        kind = (read_only ? "read-only " : "file ") + mtools("mtype", {}, name);
    }
    return found;
}

std::string outside_bytes() {
    // Nothing lies outside an image but the image's own other files.
    return "";
}

bool is_shared() {
    return true;
}

bool lock_free_for_others() {
    return lock_free_for_another_process(image().c_str(), O_RDWR);
}

} // namespace contract_disk
