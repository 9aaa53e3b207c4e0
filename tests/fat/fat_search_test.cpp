// Where a FAT32 run looks for free clusters: from FSInfo's next-free hint,
// wrapping round at the volume's end, and never over the whole FAT to
// count them when FSInfo's count is unknown.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Little-endian: starts at the highest byte and shifts down, so E8 03 00 00 gives 1000. The cast
// keeps a byte of 0x80 or more from spreading its sign over the higher bits.
std::uint32_t get32(const std::string& image, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(image[at + static_cast<std::size_t>(i)]);
    return value;
}

void put32(std::string* image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        (*image)[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Taken by place: number 6 in image_kinds is Fat32, so a change of order there must be followed
// here.
const fat_tools::image_kind& fat32() {
    return fat_tools::image_kinds[6];
}

// FAT32 of clusters of 512 bytes, with a config.sys of three of them.
const std::string old_config = "files=5\r\n" + std::string(1200, 'x') + "\r\n";
// 1212 bytes, one more than old_config's 1211, so both fill three clusters of 512: two would end
// at 1024.
const std::string new_config = "FILES=15\r\n" + std::string(1200, 'X') + "\r\n";

struct volume {
    std::string image;
    fat_geometry drive;
    std::size_t fsinfo;
};

volume with_config() {
    volume made;
    made.image =
        fat_tools::with_files(fat_tools::make_image(fat32()), 0, {{"CONFIG.SYS", old_config}});
    image_platform::load(made.image);
    // Mounted here just to learn the geometry; the tests load an image again before each run.
    EXPECT_EQ(image_platform::mount(), fat_opened);
    made.drive = image_platform::geometry();
    made.fsinfo = made.drive.fsinfo_offset;
    EXPECT_NE(made.fsinfo, 0u);
    return made;
}

// The first cluster of the root entry CONFIG.SYS.
std::uint32_t config_cluster(const std::string& image, const fat_geometry& drive) {
    // Data clusters are numbered from 2, so a root in cluster 2 begins at data_offset itself.
    std::size_t root =
        drive.data_offset + static_cast<std::size_t>(drive.root_cluster - 2) * drive.cluster_size;
    // Looks through the root's first cluster alone and does not follow its chain, so the entry has
    // to be among the first ones.
    for (std::size_t at = root; at < root + drive.cluster_size; at += dir_entry_size)
        if (image.compare(at, dir_name_size, "CONFIG  SYS") == 0)
            return static_cast<std::uint32_t>(
                static_cast<unsigned char>(image[at + dir_fst_clus_lo]) |
                static_cast<unsigned char>(image[at + dir_fst_clus_lo + 1]) << 8 |
                static_cast<unsigned char>(image[at + dir_fst_clus_hi]) << 16);
    ADD_FAILURE() << "no CONFIG.SYS";
    return 0;
}

TEST(FatSearch, StartsAtTheHintAndWrapsRoundAtTheEnd) {
    volume v = with_config();
    // With numbering from 2, a volume of 100 clusters ends at number 101, not 100.
    std::uint32_t last = v.drive.clusters + 1;
    // A first_taken of 0 leaves the starting cluster unchecked: where the hint is unusable, the
    // test asks for a sound result but not for a certain place.
    struct hint_case {
        const char* name;
        std::uint32_t hint;
        std::uint32_t first_taken;
    };
    const hint_case cases[] = {
        {"in the middle", 1000, 1000},
        {"the last cluster: two more after the wrap", last, last},
        {"none", 0xffffffff, 0},
        {"past the volume", last + 1, 0},
    };
    for (const hint_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same image with just its hint altered, so no case sees
        // clusters taken by the one before.
        std::string before = v.image;
        put32(&before, v.fsinfo + fsi_nxt_free, c.hint);
        image_platform::load(before);
        EXPECT_EQ(update_config('d'), 0);
        const std::string& after = image_platform::image();
        fat_tools::view seen = fat_tools::look(after, 0);
        EXPECT_EQ(seen.config, new_config);
        EXPECT_EQ(seen.complaints, "");
        EXPECT_FALSE(seen.free_count_unknown);
        std::uint32_t first = config_cluster(after, v.drive);
        if (c.first_taken != 0) {
            EXPECT_EQ(first, c.first_taken);
        }
        // The hint names the cluster after the last one taken.
        std::uint32_t hint = get32(after, v.fsinfo + fsi_nxt_free);
        // Whatever hint went in, the one written back must name a cluster of the volume, 2 to
        // last, and must have moved. After the wrap from last it therefore has to be a low number
        // again.
        EXPECT_GE(hint, 2u);
        EXPECT_LE(hint, last);
        EXPECT_NE(hint, c.hint);
    }
}

TEST(FatSearch, AnUnknownFreeCountIsNotCountedAndStaysUnknown) {
    volume v = with_config();
    image_platform::load(v.image);
    // An assertion, since the read count taken next is the yardstick for the second run and means
    // nothing if this run failed.
    ASSERT_EQ(update_config('d'), 0);
    int known_reads = image_platform::count(image_platform::host_read);

    std::string unknown = v.image;
    put32(&unknown, v.fsinfo + fsi_free_count, 0xffffffff);
    image_platform::load(unknown);
    EXPECT_EQ(update_config('d'), 0);
    // Counting free clusters would mean reading the FAT through, which would show as more host
    // reads than the run with a known count needed.
    EXPECT_EQ(image_platform::count(image_platform::host_read), known_reads);
    EXPECT_EQ(get32(image_platform::image(), v.fsinfo + fsi_free_count), 0xffffffffu);
    // Lost clusters are allowed here because that mode also accepts fsck.fat's line about an
    // uninitialized free count, which this image is meant to keep.
    fat_tools::view seen = fat_tools::look(image_platform::image(), 0, true);
    EXPECT_EQ(seen.config, new_config);
    EXPECT_EQ(seen.complaints, "");
}

} // namespace
