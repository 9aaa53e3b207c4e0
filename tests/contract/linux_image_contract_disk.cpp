// The contract's disk for the Linux program on a disk image: drive D is a
// fresh 1.44M floppy image made by mformat and named by BOOTMEND_DRIVE_D.
// Things are laid on it and read back by mtools, a view of the image that
// owes nothing to the program's FAT layer.  FAT keeps no case of names and
// holds no links or FIFOs.  Without mtools the cases are skipped, or fail
// under CI.
#include "tests/contract/contract_disk.h"
#include "tests/contract/other_run_lock.h"

#include "platform/linux/linux_drive.h"
#include "tests/contract/image_contract_disk.h"
#include "tests/support/mtools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace contract_disk {
namespace {

fs::path top;

fs::path image() {
    return top / "drive.img";
}

} // namespace

std::string image_mtools(const std::string& tool, const std::vector<std::string>& words,
                         const std::string& name) {
    return mtools::on_image(image().string(), tool, words, name);
}

std::string host_file_of(const std::string& bytes) {
    fs::path laid = top / "laid";
    std::ofstream(laid, std::ios::binary) << bytes;
    return laid.string();
}

void start() {
    if (!mtools::missing().empty()) {
        if (std::getenv("CI") != nullptr)
            throw std::runtime_error("mtools missing: CI must run these cases");
        GTEST_SKIP() << "mtools missing: skipped";
    }
    char room[] = "/tmp/bootmend-image-contract-XXXXXX";
    if (mkdtemp(room) == nullptr)
        throw std::runtime_error("no temporary folder");
    top = room;
    if (!mtools::use_test_settings() || setenv("BOOTMEND_DRIVE_D", image().c_str(), 1) != 0)
        throw std::runtime_error("cannot set the environment");
    image_mtools("mformat", {"-C", "-f", "1440", "::"}, "");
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

bool is_shared() {
    return true;
}

bool lock_free_for_others() {
    return lock_free_for_another_process(image().c_str(), O_RDWR);
}

} // namespace contract_disk
