// The FAT tests need mkfs.fat, fsck.fat, mtools and sfdisk: without them
// the run stops with status 77, which ctest counts as skipped, or fails
// where the environment variable CI says every tool must be there.
#include "tests/fat/fat_tools.h"
#include "tests/support/mtools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing) {
        std::vector<std::string> missing = fat_tools::missing_tools();
        if (!missing.empty()) {
            std::string names;
            for (const std::string& tool : missing)
                names += " " + tool;
            bool ci = std::getenv("CI") != nullptr;
            std::printf("%s: missing%s (Debian: dosfstools, mtools, fdisk)\n", ci ? "FAIL" : "SKIP",
                        names.c_str());
            return ci ? 1 : 77;
        }
    }
    if (!mtools::use_test_settings()) {
        std::printf("FAIL: the environment for mtools cannot be set\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
