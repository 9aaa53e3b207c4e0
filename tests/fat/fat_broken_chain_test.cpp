// A config.sys whose chain is broken (a loop, a bad-cluster mark, an early
// end, a link out of the volume or into a free cluster, or, on FAT32, a
// start on the root folder's cluster with a size past it) is found when it
// is opened: the run says it cannot read it, and not one byte of the disk
// is written, config.tmp's entry included.
#include "config_update/config_update.h"
#include "tests/fat/fat_tools.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

enum chain_fault { loop_back, bad_mark, early_end, out_of_range, into_free, on_the_root };

struct broken_case {
    const char* kind;
    const char* title;
    chain_fault fault;
};

const broken_case broken_cases[] = {
    {"Floppy144M", "looping back to its first cluster", loop_back},
    {"Floppy144M", "through a bad cluster", bad_mark},
    {"Floppy144M", "ending early", early_end},
    {"Floppy144M", "leaving the volume", out_of_range},
    {"Floppy144M", "into a free cluster", into_free},
    {"Fat16", "looping back to its first cluster", loop_back},
    {"Fat16", "ending early", early_end},
    {"Fat16", "leaving the volume", out_of_range},
    {"Fat32", "looping back to its first cluster", loop_back},
    {"Fat32", "through a bad cluster", bad_mark},
    {"Fat32", "leaving the volume", out_of_range},
    {"Fat32", "beginning on the root folder's cluster", on_the_root},
};

TEST(FatBrokenChain, ConfigSysUnreadableAtItsOpenWritesNothing) {
    // Several clusters of any of the kinds.
    const std::string old = std::string(4990, 'x') + "\r\nfiles=5\r\n";
    for (const broken_case& c : broken_cases) {
        SCOPED_TRACE(std::string(c.kind) + ", " + c.title);
        fat_tools::laid l = fat_tools::lay(c.kind, {{"CONFIG.SYS", old}});
        const std::uint32_t first = l.first("CONFIG  SYS");
        const std::uint32_t second = l.fat(first);
        ASSERT_EQ(second, first + 1);
        const int bits = l.drive.fat_bits;
        const std::uint32_t end = bits == 12 ? 0xfff : bits == 16 ? 0xffff : 0x0fffffff;
        switch (c.fault) {
        case loop_back:
            l.set_fat(second, first);
            break;
        case bad_mark:
            l.set_fat(second, end - 8);
            break;
        case early_end:
            l.set_fat(second, end);
            break;
        case out_of_range:
            l.set_fat(second, l.drive.clusters + 2);
            break;
        case into_free:
            l.set_fat(second, l.drive.clusters + 1);
            ASSERT_EQ(l.fat(l.drive.clusters + 1), 0u);
            break;
        case on_the_root:
            ASSERT_GT(l.fat(l.drive.root_cluster), end - 8); // one cluster, an end mark
            l.set_first("CONFIG  SYS", l.drive.root_cluster);
            break;
        }
        fat_tools::expect_refused(l, "Error in reading old file. \nThe image of drive D is "
                                     "damaged: repair it with fsck.fat or CHKDSK first.\n");
    }
}

} // namespace
