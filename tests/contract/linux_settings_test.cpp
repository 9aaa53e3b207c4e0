// When the Linux program's made files get their permissions: a file made in
// a drive's folder is private (0600) whatever the umask until its flush,
// and only then takes the mode of the file it replaces, or, made with no
// such file, the mode the umask gives.  Run on the contract's Linux disk.
#include "platform/platform.h"
#include "tests/contract/contract_disk.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>
#include <sys/stat.h>

namespace {

struct settings_case {
    const char* title;
    int old_mode; // -1: no config.sys, which is then made new
    mode_t umask_of_run;
    int mode_after_flush;
};

const settings_case cases[] = {
    {"private old file, umask 000", 0600, 0000, 0600},
    {"old file of mode 0640, umask 022", 0640, 0022, 0640},
    {"old file of mode 0604, umask 077", 0604, 0077, 0604},
    {"made new, umask 000", -1, 0000, 0666},
    {"made new, umask 027", -1, 0027, 0640},
};

// Names a case by its title in the test's output.
void PrintTo(const settings_case& c, std::ostream* out) {
    *out << c.title;
}

// The path of a name in the drive's folder.
std::string in_drive(const std::string& name) {
    const char* folder = std::getenv("BOOTMEND_DRIVE_D");
    return std::string(folder == nullptr ? "/nonexistent" : folder) + "/" + name;
}

int mode_of(const std::string& name) {
    struct stat info;
    if (stat(in_drive(name).c_str(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

class MadeFileSettings : public testing::TestWithParam<settings_case> {
  protected:
    void SetUp() override {
        contract_disk::start();
        kept_umask = umask(0);
        umask(kept_umask);
    }
    void TearDown() override {
        umask(kept_umask);
        contract_disk::finish();
    }
    mode_t kept_umask = 0;
};

TEST_P(MadeFileSettings, ArePrivateUntilTheFlush) {
    const settings_case& c = GetParam();
    umask(c.umask_of_run);
    plat_file old_file = -1;
    const char* made_name = "D:\\config.sys";
    if (c.old_mode >= 0) {
        contract_disk::lay_file("config.sys", "files=5\r\n");
        ASSERT_EQ(chmod(in_drive("config.sys").c_str(), static_cast<mode_t>(c.old_mode)), 0);
        old_file = plat_open_read("D:\\config.sys");
        ASSERT_GE(old_file, 0);
        made_name = "D:\\config.tmp";
    }
    plat_file made = old_file >= 0 ? plat_create(made_name) : plat_create_new(made_name);
    ASSERT_GE(made, 0);
    const std::string file_name = made_name + 3;
    EXPECT_EQ(mode_of(file_name), 0600);
    if (old_file >= 0) {
        EXPECT_EQ(plat_keep_settings(old_file, made), 0);
        EXPECT_EQ(plat_close(old_file), 0);
    }
    EXPECT_EQ(plat_write(made, "FILES=15\r\n", 10), 0);
    EXPECT_EQ(mode_of(file_name), 0600);
    EXPECT_EQ(plat_flush(made), 0);
    EXPECT_EQ(mode_of(file_name), c.mode_after_flush);
    EXPECT_EQ(plat_close(made), 0);
    EXPECT_EQ(mode_of(file_name), c.mode_after_flush);
}

INSTANTIATE_TEST_SUITE_P(LinuxFolder, MadeFileSettings, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<settings_case>& param_info) {
                             std::string name;
                             for (const char* c = param_info.param.title; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
