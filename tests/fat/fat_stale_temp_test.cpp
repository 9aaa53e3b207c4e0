// What a run does with a config.tmp that a cut-off run left beside
// config.sys: on every kind of image it writes and flushes no more than a
// rewrite without it, and no run writes a sector twice between two
// flushes, nor the new entry twice where it lies in another sector than
// config.sys's; the new file takes the old config.tmp's clusters only
// where the disk is full but for them, a power loss there leaving at most
// lost clusters, and a run refused there loses none; a run refused at the
// delete of a read-only config.sys loses none either; and the new
// config.sys keeps none of the old config.tmp's attributes.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fat_tools::put_file;

const char old_config[] = "device=c:\\dos\\himem.sys\r\nfiles=10\r\nbuffers=20\r\n";
const char new_config[] = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\n";

// The part of the volume a write at offset lands in, as the drive found
// the volume's parts.
std::string part_of(const fat_geometry& drive, std::uint64_t offset) {
    if (drive.fsinfo_offset != 0 && offset == drive.fsinfo_offset)
        return "FSInfo";
    for (int copy = 0; copy < drive.fat_copies; ++copy)
        if (offset >= drive.fat_offset[copy] && offset < drive.fat_offset[copy] + drive.fat_size)
            return "FAT" + std::to_string(copy + 1);
    // FAT32's root folder is its first cluster; FAT12's and FAT16's a region.
    const bool in_a_cluster = drive.fat_bits == 32;
    const std::uint64_t cluster_index = drive.root_cluster - 2u;
    const std::uint64_t root =
        in_a_cluster ? drive.data_offset + cluster_index * drive.cluster_size : drive.root_offset;
    const std::uint64_t root_size =
        in_a_cluster ? drive.cluster_size
                     : static_cast<std::uint64_t>(drive.root_entries) * dir_entry_size;
    const std::uint64_t root_end = root + root_size;
    if (offset >= root && offset < root_end)
        return "root";
    return offset >= drive.data_offset ? "data" : "boot";
}

// The writes of the run just made, each named by its part, in the groups
// its flushes part, each group sorted: "FAT1 FAT2 data | root | ...".
std::string writes_told() {
    const fat_geometry drive = image_platform::geometry();
    const int flushes = image_platform::count(image_platform::host_flush);
    std::string told;
    for (int group = 0; group <= flushes; ++group) {
        std::vector<std::string> names;
        for (const image_platform::logged_write& write : image_platform::writes())
            if (write.flushes_before == group)
                names.push_back(part_of(drive, write.offset));
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            told += name + " ";
        if (group < flushes)
            told += "| ";
    }
    return told;
}

// The sectors the run just made wrote more than once between two flushes,
// by their offsets in the image: "" for none.
std::string sectors_written_twice() {
    const std::uint32_t sector = image_platform::geometry().sector_size;
    std::vector<std::pair<int, std::uint64_t>> written;
    for (const image_platform::logged_write& write : image_platform::writes())
        for (std::uint64_t at = write.offset - write.offset % sector;
             at < write.offset + write.bytes.size(); at += sector)
            written.emplace_back(write.flushes_before, at);
    std::sort(written.begin(), written.end());
    std::string twice;
    for (std::size_t i = 1; i < written.size(); ++i)
        if (written[i] == written[i - 1])
            twice += " " + std::to_string(written[i].second) + " after flush " +
                     std::to_string(written[i].first);
    return twice;
}

// A run on the image, judged: what fsck.fat and mtools find after it.
fat_tools::view run_on(const std::string& image, std::uint64_t offset, int status = 0) {
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), status) << image_platform::console_output();
    return fat_tools::look(image_platform::image(), offset);
}

class FatStaleTemp : public testing::TestWithParam<fat_tools::image_kind> {};

TEST_P(FatStaleTemp, CostsNoWriteNorFlushMoreThanARewrite) {
    const fat_tools::image_kind& kind = GetParam();
    const std::uint64_t offset = fat_tools::volume_offset(kind);
    const std::string blank = fat_tools::make_image(kind);
    const put_file config = {"CONFIG.SYS", old_config};
    run_on(fat_tools::with_files(blank, offset, {config}), offset);
    const std::string plain = writes_told();
    ASSERT_EQ(plain.empty(), false);
    const struct {
        const char* name;
        std::vector<put_file> files;
    } cases[] = {
        {"several clusters", {config, {"CONFIG.TMP", std::string(9000, 's')}}},
        {"empty", {config, {"CONFIG.TMP", ""}}},
        {"laid before config.sys", {{"CONFIG.TMP", "stale"}, config}},
        {"long names", {{"Config.Sys", old_config}, {"Config.Tmp", std::string(3000, 's')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fat_tools::view after = run_on(fat_tools::with_files(blank, offset, c.files), offset);
        EXPECT_EQ(after.config, new_config);
        EXPECT_EQ(after.temp, "(none)");
        EXPECT_EQ(after.complaints, "");
        EXPECT_EQ(writes_told(), plain);
        EXPECT_EQ(sectors_written_twice(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FatStaleTemp,
                         testing::ValuesIn(fat_tools::image_kinds,
                                           fat_tools::image_kinds + fat_tools::image_kind_count),
                         [](const testing::TestParamInfo<fat_tools::image_kind>& param) {
                             return std::string(param.param.id);
                         });

// Where config.sys's entry ends the root folder's first sector, the new
// file's lies in the next: its entry is still written once, after its
// data's flush, as where they share a sector (the copy of config.sys's
// attributes reads no folder sector).
TEST(FatEntriesApart, ARewriteWritesTheNewEntryOnce) {
    for (const char* kind : {"Floppy144M", "Fat16"}) {
        SCOPED_TRACE(kind);
        std::vector<put_file> files;
        for (char name = 'A'; name < 'A' + 15; ++name)
            files.push_back({std::string(1, name) + ".TXT", ""});
        files.push_back({"CONFIG.SYS", old_config});
        const std::string blank = fat_tools::make_image(fat_tools::kind_named(kind));
        run_on(fat_tools::with_files(blank, 0, {files.back()}), 0);
        const std::string plain = writes_told();
        fat_tools::view after = run_on(fat_tools::with_files(blank, 0, files), 0);
        EXPECT_EQ(after.config, new_config);
        EXPECT_EQ(after.complaints, "");
        EXPECT_EQ(writes_told(), plain);
        EXPECT_EQ(sectors_written_twice(), "");
    }
}

// The free clusters of the volume laid, as its first FAT copy holds them.
std::uint32_t free_clusters(const fat_tools::laid& l) {
    std::uint32_t free = 0;
    for (std::uint32_t cluster = 2; cluster < l.drive.clusters + 2; ++cluster)
        free += l.fat(cluster) == 0 ? 1u : 0u;
    return free;
}

// The image after the run just made, laid out as the drive found it.
fat_tools::laid left_by_the_run(const fat_tools::laid& before) {
    return fat_tools::laid{image_platform::image(), before.drive};
}

// A disk full but for one cluster, where the new config.sys needs three:
// the run takes two of the old config.tmp's.  Its entry lets go of them
// first, at a commit of what was written till then, as a disk with room
// has it at the end; every power loss, after any of the writes since a
// flush, leaves at most lost clusters and the old or the new content.
TEST(FatStaleTempFull, TakesTheStaleClustersWhereNoOthersAreFree) {
    for (const char* kind : {"Floppy360K", "Fat16", "Fat32"}) {
        SCOPED_TRACE(kind);
        fat_tools::laid blank = fat_tools::lay(kind, {});
        const std::size_t cluster = blank.drive.cluster_size;
        const std::string old = "files=5\r\n" + std::string(2 * cluster + 100, 'x') + "\r\n";
        const std::string made = "FILES=15\r\n" + std::string(2 * cluster + 100, 'X') + "\r\n";
        const std::string stale(2 * cluster + 1, 's');
        const std::uint32_t room = free_clusters(blank) - 6;
        fat_tools::laid before =
            fat_tools::lay(kind, {{"FILLER", std::string((room - 1) * cluster, 'f')},
                                  {"CONFIG.SYS", old},
                                  {"CONFIG.TMP", stale}});
        ASSERT_EQ(free_clusters(before), 1u);
        fat_tools::view after = run_on(before.image, 0);
        EXPECT_EQ(after.config, made);
        EXPECT_EQ(after.temp, "(none)");
        EXPECT_EQ(after.complaints, "");
        EXPECT_EQ(free_clusters(left_by_the_run(before)), 4u);

        std::vector<image_platform::logged_write> writes = image_platform::writes();
        for (std::size_t from = 0; from < writes.size();) {
            std::size_t to = from;
            while (to < writes.size() && writes[to].flushes_before == writes[from].flushes_before)
                ++to;
            ASSERT_LE(to - from, 10u);
            for (unsigned landed = 0; landed < 1u << (to - from); ++landed) {
                std::string image = before.image;
                for (std::size_t i = 0; i < to; ++i)
                    if (i < from || (landed >> (i - from) & 1u) != 0)
                        image.replace(writes[i].offset, writes[i].bytes.size(), writes[i].bytes);
                SCOPED_TRACE("power lost after flush " +
                             std::to_string(writes[from].flushes_before) + ", writes landed " +
                             std::to_string(landed));
                fat_tools::view left = fat_tools::look(image, 0, true);
                EXPECT_EQ(left.complaints, "");
                EXPECT_TRUE(left.config == old || left.config == made ||
                            (left.config == "(none)" && left.temp == made))
                    << left.config << "\n"
                    << left.temp;
            }
            from = to;
        }
    }
}

// Where even the old config.tmp's clusters leave too little room, the run
// is refused as on a full disk: config.sys stays, config.tmp goes, and
// every cluster the run took or let go of is free again, none lost.
TEST(FatStaleTempFull, TooLittleRoomEvenWithThemLosesNoCluster) {
    for (const char* kind : {"Floppy360K", "Fat32"}) {
        SCOPED_TRACE(kind);
        fat_tools::laid blank = fat_tools::lay(kind, {});
        const std::size_t cluster = blank.drive.cluster_size;
        const std::string old = "files=5\r\n" + std::string(4 * cluster, 'x') + "\r\n";
        const std::uint32_t room = free_clusters(blank) - 6;
        fat_tools::laid before =
            fat_tools::lay(kind, {{"FILLER", std::string((room - 1) * cluster, 'f')},
                                  {"CONFIG.SYS", old},
                                  {"CONFIG.TMP", "stale"}});
        ASSERT_EQ(free_clusters(before), 1u);
        fat_tools::view after = run_on(before.image, 0, 1);
        EXPECT_EQ(image_platform::console_output(),
                  "Error in writing temp file. \nThe image of drive D has no room left: make room "
                  "on it and run BOOTMEND again.\n");
        EXPECT_EQ(after.config, old);
        EXPECT_EQ(after.temp, "(none)");
        EXPECT_EQ(after.complaints, "");
        EXPECT_EQ(free_clusters(left_by_the_run(before)), 2u);
    }
}

// The delete of a read-only config.sys is refused, and the rename after
// it: config.tmp holds the new content, and the old one's clusters, which
// its entry let go of, are free, not lost.
TEST(FatStaleTempRefused, ADeleteRefusedFreesTheStaleClusters) {
    for (const char* kind : {"Floppy144M", "Fat32"}) {
        SCOPED_TRACE(kind);
        fat_tools::laid before = fat_tools::lay(
            kind, {{"CONFIG.SYS", old_config}, {"CONFIG.TMP", std::string(3000, 's')}});
        before.set_attributes("CONFIG  SYS", am_rdo | am_arc);
        const std::uint32_t free_before = free_clusters(before);
        fat_tools::view after = run_on(before.image, 0, 1);
        EXPECT_EQ(after.config, old_config);
        EXPECT_EQ(after.temp, new_config);
        EXPECT_EQ(after.complaints, "");
        std::uint32_t stale_clusters =
            (3000 + before.drive.cluster_size - 1) / before.drive.cluster_size;
        EXPECT_EQ(free_clusters(left_by_the_run(before)), free_before + stale_clusters - 1);
    }
}

// The old config.tmp's hidden and system attributes go with it: the new
// config.sys has those of the old config.sys alone.
TEST(FatStaleTempAttributes, TheNewFileKeepsNoneOfTheStaleOnes) {
    fat_tools::laid before =
        fat_tools::lay("Floppy144M", {{"CONFIG.SYS", old_config}, {"CONFIG.TMP", "stale"}});
    before.set_attributes("CONFIG  TMP", am_hid | am_sys | am_arc);
    EXPECT_EQ(run_on(before.image, 0).config, new_config);
    fat_tools::laid after = left_by_the_run(before);
    EXPECT_EQ(static_cast<unsigned char>(after.image[after.entry("CONFIG  SYS") + dir_attr]),
              am_arc);
}

} // namespace
