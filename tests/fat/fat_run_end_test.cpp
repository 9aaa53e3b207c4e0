// How a run on an image ends: what it wrote is on the disk, flushed, when
// it ends with status 0 (the user may take the disk out then), all but
// FAT32's free count set right after the FAT changed, which may stay as it
// was marked, unknown; and a drive found damaged refuses every call after,
// the reading of a config.tmp that a cut-off run left too.
#include "config_update/config_update.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(FatRunEnd, WhatARunWroteIsFlushedWhenItEnds) {
    struct {
        const char* name;
        std::vector<fat_tools::put_file> files;
    } const cases[] = {
        {"a rewrite", {{"CONFIG.SYS", "files=5\r\n"}}},
        {"a create", {}},
        {"the rename a cut-off run left", {{"CONFIG.TMP", "FILES=15\r\n"}}},
    };
    for (const char* kind : {"Floppy144M", "Fat32"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + ", " + c.name);
            image_platform::load(fat_tools::with_files(
                fat_tools::make_image(fat_tools::kind_named(kind)), 0, c.files));
            EXPECT_EQ(update_config('d'), 0);
            EXPECT_EQ(fat_tools::look(image_platform::image(), 0).config, "FILES=15\r\n");
            std::uint64_t fsinfo = image_platform::geometry().fsinfo_offset;
            const image_platform::logged_write* last = nullptr;
            for (const image_platform::logged_write& write : image_platform::writes()) {
                if (fsinfo == 0 || write.offset != fsinfo)
                    last = &write;
            }
            ASSERT_NE(last, nullptr);
            EXPECT_GT(image_platform::count(image_platform::host_flush), last->flushes_before);
        }
    }
}

TEST(FatRunEnd, ADriveFoundDamagedRefusesEveryCallAfter) {
    // CONFIG.SYS on the root folder's own cluster: the open of it finds the
    // volume damaged.  A cut-off run's config.tmp beside it is not read to
    // finish that run.
    fat_tools::laid l =
        fat_tools::lay("Fat32", {{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", "FILES=15\r\n"}});
    l.set_first("CONFIG  SYS", l.drive.root_cluster);
    fat_tools::expect_refused(
        l, "Unable to create config.sys\n"
           "The image of drive D is damaged: repair it with fsck.fat or CHKDSK first.\n");
}

} // namespace
