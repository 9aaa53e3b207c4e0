// A FAT32 root folder of three clusters whose chain another file's chain
// runs into, at its first, a middle or its last cluster: a new entry would
// be written into that file's cluster, so the run is refused before any
// write, with the line that says the image is damaged, both where the
// checks walk the root folder's chains and where they count the links of
// the whole FAT.  The same volume with no chain run into is fixed.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "platform/fat/fat_volume.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_changes.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using fat_tools::laid;

const std::string refused = "Unable ot open Temp file\n"
                            "The image of drive D is damaged: repair it with fsck.fat or CHKDSK "
                            "first.\n";

// A FAT32 volume with OTHER.TXT of one cluster and CONFIG.SYS, its root
// folder grown by hand to three clusters, the last two of the volume; with
// a file of 1 MiB first in the root where the checks are to count the FAT.
// FSInfo's free count is kept as the FAT has it.
laid three_cluster_root(bool counted) {
    std::vector<fat_tools::put_file> files = {{"OTHER.TXT", "other"},
                                              {"CONFIG.SYS", "files=5\r\n"}};
    if (counted)
        files.insert(files.begin(), {"BIG.DAT", std::string(1u << 20, 'b')});
    laid l = fat_tools::lay("Fat32", files);
    std::uint32_t middle = l.drive.clusters;
    std::uint32_t last = l.drive.clusters + 1;
    for (std::uint32_t c : {middle, last}) {
        EXPECT_EQ(l.fat(c), 0u);
        l.image.replace(l.drive.data_offset + std::size_t{c - 2} * l.drive.cluster_size,
                        l.drive.cluster_size, l.drive.cluster_size, '\0');
    }
    l.set_fat(l.drive.root_cluster, middle);
    l.set_fat(middle, last);
    l.set_fat(last, 0x0fffffff);
    std::size_t free_count = l.drive.fsinfo_offset + fsi_free_count;
    std::uint32_t free = 0;
    for (std::size_t i = 4; i-- > 0;)
        free = free << 8 | static_cast<unsigned char>(l.image[free_count + i]);
    free -= 2;
    for (std::size_t i = 0; i < 4; ++i)
        l.image[free_count + i] = static_cast<char>(free >> (8 * i));
    return l;
}

struct check_way {
    const char* name;
    bool counted;
};
const check_way check_ways[] = {{"walked", false}, {"counted", true}};

struct cross_case {
    const char* name;
    int at; // the root folder's cluster OTHER.TXT's chain runs into: 0, 1 or 2
};
const cross_case cross_cases[] = {
    {"into its first cluster", 0},
    {"into its middle cluster", 1},
    {"into its last cluster", 2},
};

TEST(FatRootCross, AnotherChainRunningIntoTheRootFolderIsRefused) {
    for (const check_way& way : check_ways) {
        for (const cross_case& c : cross_cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            laid l = three_cluster_root(way.counted);
            const std::uint32_t root[] = {l.drive.root_cluster, l.drive.clusters,
                                          l.drive.clusters + 1};
            l.set_fat(l.first("OTHER   TXT"), root[c.at]);
            fat_tools::expect_refused(l, refused);
            EXPECT_EQ(fat_links_counted(&image_platform::drive()), way.counted);
        }
    }
}

TEST(FatRootCross, TheRootFolderOfThreeClustersRunIntoByNoneIsFixed) {
    for (const check_way& way : check_ways) {
        SCOPED_TRACE(way.name);
        laid l = three_cluster_root(way.counted);
        image_platform::load(l.image);
        EXPECT_EQ(update_config('d'), 0);
        EXPECT_EQ(image_platform::console_output(), "");
        EXPECT_EQ(fat_links_counted(&image_platform::drive()), way.counted);
        const std::string& after = image_platform::image();
        EXPECT_EQ(image_changes::forbidden(l.image, after), "");
        fat_tools::view seen = fat_tools::look(after, 0);
        EXPECT_EQ(seen.config, "FILES=15\r\n");
        EXPECT_EQ(seen.temp, "(none)");
        EXPECT_EQ(seen.complaints, "");
    }
}

} // namespace
