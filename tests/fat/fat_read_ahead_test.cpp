// What a run asks the host to read ahead once the volume is open: the
// FAT's windows and the root folder's first sector that the run then reads
// one after the other, all at once, once, and nothing the run does not
// read.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct read_ahead_case {
    const char* kind;
    // FAT32: the next-free hint put in FSInfo, far from the root folder's
    // chain; 0 leaves mkfs.fat's.
    std::uint32_t hint;
    std::size_t read_aheads; // FAT windows and the root folder's sector
};

const read_ahead_case read_ahead_cases[] = {
    {"Floppy144M", 0, 2},
    {"Fat16", 0, 2},
    {"Fat32", 0, 2},
    {"Fat32", 60000, 3},
    // A partition, tried in each sector size and then opened again.
    {"Partitioned", 0, 2},
};

bool overlap(const image_platform::extent& a, const image_platform::extent& b) {
    return a.offset < b.offset + b.size && b.offset < a.offset + a.size;
}

TEST(FatReadAhead, AsksAtOnceForWhatTheRunThenReadsInTurn) {
    for (const read_ahead_case& c : read_ahead_cases) {
        SCOPED_TRACE(std::string(c.kind) + ", hint " + std::to_string(c.hint));
        const fat_tools::image_kind& kind = fat_tools::kind_named(c.kind);
        const std::uint64_t offset = fat_tools::volume_offset(kind);
        std::string image = fat_tools::with_files(fat_tools::make_image(kind), offset,
                                                  {{"CONFIG.SYS", "files=5\r\nbuffers=20\r\n"}});
        image_platform::load(image);
        ASSERT_EQ(image_platform::mount(), fat_opened);
        const fat_geometry drive = image_platform::geometry();
        if (c.hint != 0) {
            for (int i = 0; i < 4; ++i)
                image[drive.fsinfo_offset + fsi_nxt_free + static_cast<std::size_t>(i)] =
                    static_cast<char>(c.hint >> (8 * i));
        }
        image_platform::load(image);
        ASSERT_EQ(update_config('d'), 0);
        EXPECT_EQ(fat_tools::mtools("mtype", image_platform::image(), offset, "::CONFIG.SYS"),
                  "FILES=15\r\nBUFFERS=20\r\n");

        const auto& aheads = image_platform::read_aheads();
        const auto& reads = image_platform::reads();
        ASSERT_EQ(aheads.size(), c.read_aheads);
        // All asked for together, before the first of them is read.
        for (const image_platform::extent& ahead : aheads)
            EXPECT_EQ(ahead.reads_before, aheads[0].reads_before);
        bool root_sector = false;
        for (const image_platform::extent& ahead : aheads) {
            SCOPED_TRACE("read ahead at " + std::to_string(ahead.offset));
            std::uint64_t root =
                drive.fat_bits == 32
                    ? drive.data_offset +
                          static_cast<std::uint64_t>(drive.root_cluster - 2) * drive.cluster_size
                    : drive.root_offset;
            root_sector = root_sector || (ahead.offset == root && ahead.size == drive.sector_size);
            bool in_fat = ahead.offset >= drive.fat_offset[0] &&
                          ahead.offset + ahead.size <= drive.fat_offset[0] + drive.fat_size;
            EXPECT_TRUE(in_fat || ahead.offset == root);
            // Read by the run afterwards, whole: the FAT in the window the
            // drive loads there.
            bool read = false;
            for (std::size_t i = ahead.reads_before; i < reads.size() && !read; ++i)
                read = reads[i].offset == ahead.offset && reads[i].size >= ahead.size;
            EXPECT_TRUE(read);
            // And not before: it was not in the drive's hands yet.
            for (std::size_t i = 0; i < ahead.reads_before; ++i)
                EXPECT_FALSE(overlap(reads[i], ahead)) << "read " << i << " before it";
        }
        EXPECT_TRUE(root_sector);
    }
}

} // namespace
