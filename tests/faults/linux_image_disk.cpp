// The disk of the tests in platform/memory/memory_disk.h's terms, served by
// the Linux program's image drive over a real file: drive D is a fresh
// 1.44M floppy image made by mformat and named by BOOTMEND_DRIVE_D, each
// reset a new run on a new copy of it, and every file operation goes
// through the fault injector of fault_drive.h wrapped around the image
// drive.  Things are laid on the image and read back by mtools, a view
// that owes nothing to the program's FAT layer; what survives a power loss
// is the injector's.  Without mtools the cases are skipped, or fail under
// CI.
#include "platform/linux/linux_drive.h"
#include "platform/memory/memory_disk.h"
#include "tests/faults/fault_drive.h"
#include "tests/support/mtools.h"
#include "tests/support/mtools_listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

fs::path top;

fs::path image() {
    return top / "drive.img";
}

fs::path pristine() {
    return top / "empty.img";
}

std::string image_mtools(const std::string& tool, const std::vector<std::string>& words,
                         const std::string& name = "") {
    return mtools::on_image(image().string(), tool, words, name);
}

// The name on the image of a name of drive D ("D:\CONFIG.SYS").
std::string on_image(const std::string& name) {
    if (fault_drive::key(name.substr(0, 3)) != "D:\\")
        throw std::runtime_error("not a name of drive D: " + name);
    return name.substr(3);
}

class mtools_needed : public testing::Environment {
  public:
    void SetUp() override {
        if (!mtools::missing().empty()) {
            if (std::getenv("CI") != nullptr)
                FAIL() << "mtools missing: CI must run these cases";
            GTEST_SKIP() << "mtools missing: skipped";
        }
        char room[] = "/tmp/bootmend-image-faults-XXXXXX";
        if (mkdtemp(room) == nullptr)
            FAIL() << "no temporary folder";
        top = room;
        if (!mtools::use_test_settings() || setenv("BOOTMEND_DRIVE_D", image().c_str(), 1) != 0)
            FAIL() << "cannot set the environment";
        mtools::on_image(pristine().string(), "mformat", {"-C", "-f", "1440", "::"});
    }
    void TearDown() override {
        close_drives();
        std::error_code ignored;
        if (!top.empty())
            fs::remove_all(top, ignored);
    }
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new mtools_needed);

} // namespace

namespace memory_disk {

void reset() {
    close_drives();
    fs::copy_file(pristine(), image(), fs::copy_options::overwrite_existing);
    fault_drive::install();
    fault_drive::reset();
    clear_console();
}

void put_file(const std::string& name, const std::string& bytes, bool read_only) {
    fs::path laid_file = top / "laid";
    std::ofstream(laid_file, std::ios::binary) << bytes;
    image_mtools("mcopy", {"-o", laid_file.string()}, on_image(name));
    if (read_only)
        image_mtools("mattrib", {"+r"}, on_image(name));
    entry laid;
    laid.bytes = bytes;
    laid.read_only = read_only;
    fault_drive::laid(name, laid);
}

void put_folder(const std::string& name) {
    image_mtools("mmd", {}, on_image(name));
    entry laid;
    laid.folder = true;
    fault_drive::laid(name, laid);
}

std::string reason_line(refusal why) {
    return fault_drive::reason_of(
        why, "CONFIG.SYS in the image of drive D has the read-only attribute: clear it with "
             "mattrib -r (ATTRIB -R on DOS) and run BOOTMEND again; CONFIG.TMP holds the new "
             "content.\n");
}

files current() {
    files found;
    for (const mtools_entry& seen : root_entries(image_mtools)) {
        entry& kept = found[fault_drive::key("D:\\" + seen.name)];
        kept.folder = seen.folder;
        kept.read_only = seen.read_only;
        kept.bytes = seen.bytes;
    }
    return found;
}

} // namespace memory_disk
