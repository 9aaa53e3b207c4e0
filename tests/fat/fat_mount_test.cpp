// Finding the volume: a partition table that names partitions wins over an
// old boot sector in sector 0, whose volume would overlap them; a table
// read in sectors of two sizes is used only where one reading alone agrees
// with its volume; a fixed VHD's footer is no part of the disk; and the
// type of a volume is told by its count of clusters, at the very counts
// where it changes.  A run that fixes config.sys changes nothing but the
// two files' entries and clusters, the FATs and FSInfo; one that refuses
// writes nothing.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "platform/image/image_kind.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using fat_tools::put_file;

const std::string cannot_create = "Unable to create config.sys\n";
const std::string old_config = "files=5\r\n";
const std::string new_config = "FILES=15\r\n";

std::string blank(const char* id) {
    return fat_tools::make_image(fat_tools::image_kind{id});
}

// A file of that many bytes of a pattern, which no run may touch.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 509) & 0xff);
    return bytes;
}

void put(std::string* image, std::size_t at, int width, std::uint64_t value) {
    for (int i = 0; i < width; ++i)
        image->at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
}

std::uint64_t get(const std::string& image, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(image.at(at + static_cast<std::size_t>(i)));
    return value;
}

std::size_t entry_at(int i) {
    return mbr_table + sz_pte * static_cast<std::size_t>(i);
}

// A run that must open no drive: not one byte written, and the line the
// host prints after the core's ('@' for the drive's letter), which is the
// table's line of the result said of an image.
void expect_refused(const std::string& image, fat_open_result result, const char* line) {
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), 1);
    EXPECT_EQ(image_platform::open_result(), result);
    std::string said = line;
    for (char& c : said)
        c = c == '@' ? 'D' : c;
    EXPECT_EQ(image_platform::console_output(), cannot_create + said);
    const char* in_table = trouble_line(image_open_trouble(result));
    ASSERT_NE(in_table, nullptr);
    std::string of_image = in_table;
    of_image.replace(of_image.find("%s"), 2, "image");
    EXPECT_EQ(of_image, line);
    EXPECT_EQ(image_platform::writes().size(), 0u);
    EXPECT_EQ(image_platform::outside_requests(), 0);
}

// A run that must fix the volume at offset: status 0, nothing said,
// config.sys FILES=15 on a clean volume, the other file as it was, and no
// byte changed that the run may not change.  Returns the image after.
std::string expect_fixed(const std::string& before, std::uint64_t offset, const put_file& other) {
    image_platform::load(before);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    EXPECT_EQ(image_platform::geometry().volume_offset, offset);
    EXPECT_EQ(image_platform::outside_requests(), 0);
    std::string after = image_platform::image();
    fat_tools::view seen = fat_tools::look(after, offset);
    EXPECT_EQ(seen.config, new_config);
    EXPECT_EQ(seen.complaints, "");
    EXPECT_EQ(fat_tools::mtools("mtype", after, offset, "::" + other.name), other.bytes);
    EXPECT_EQ(fat_tools::changed_outside(before, after, offset), "");
    return after;
}

// ----------------------------------------------- an old boot sector in sector 0

const std::uint64_t partition_at = 1u << 20;
// Laid first on the partition: its clusters are those the old volume in
// sector 0 holds as free.
const put_file big_file = {"OTHER.BIN", pattern(2000000)};

std::string over_stale_volume() {
    return fat_tools::with_files(blank("OverStaleVolume"), partition_at,
                                 {big_file, {"CONFIG.SYS", old_config}});
}

TEST(FatMount, ATableOverAnOldBootSectorWins) {
    std::string disk = over_stale_volume();
    // The old volume opens at sector 0 as mtools takes it, and holds files
    // of its own.
    ASSERT_NE(fat_tools::mtools("mdir", disk, 0, "::").find("FILL     BIN"), std::string::npos);
    expect_fixed(disk, partition_at, big_file);
}

TEST(FatMount, AnOldBootSectorUnderATableOfNoFatPartitionIsNotUsed) {
    const char* line = "The image of drive @ holds a partition table over an old FAT file system, "
                       "and no FAT partition: repair the table with fdisk, or wipe it to keep the "
                       "old file system, first.\n";
    std::string disk = over_stale_volume();
    struct no_fat_case {
        const char* name;
        std::uint64_t type;
    };
    const no_fat_case cases[] = {{"a Linux partition", 0x83},
                                 {"a GPT disk's protective entry", 0xee},
                                 {"an entry of no type", 0x00}};
    for (const no_fat_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = disk;
        put(&changed, entry_at(0) + pte_system, 1, c.type);
        expect_refused(changed, fat_table_over_volume, line);
    }
    // With no boot sector in sector 0 either, there is no FAT at all.
    std::string no_boot = disk;
    put(&no_boot, entry_at(0) + pte_system, 1, 0x83);
    put(&no_boot, bs_jmp_boot, 1, 0);
    expect_refused(no_boot, fat_no_volume,
                   "The image of drive @ holds no FAT file system: set BOOTMEND_DRIVE_@ to a DOS "
                   "disk.\n");
}

TEST(FatMount, ATableOfNoPartitionOrOnlyTheVolumeInSectorZeroLeavesItThere) {
    struct sector_zero_case {
        const char* name;
        std::string image;
        std::uint64_t first_start; // the first entry's
        std::uint64_t first_sectors;
    };
    // mkfs.fat leaves the table empty; mformat (and mkfs.fat --mbr) writes
    // one active entry from sector 0 over the whole disk.
    const sector_zero_case cases[] = {
        {"every entry zero (mkfs.fat)", blank("Floppy144M"), 0, 0},
        {"one entry from sector 0 (mformat)", blank("Floppy360K"), 0, 720},
    };
    for (const sector_zero_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(get(c.image, entry_at(0) + pte_st_lba, 4), c.first_start);
        ASSERT_EQ(get(c.image, entry_at(0) + pte_siz_lba, 4), c.first_sectors);
        ASSERT_EQ(get(c.image, bs_55aa, 2), 0xaa55u);
        image_platform::load(c.image);
        EXPECT_EQ(image_platform::mount(), fat_opened);
        EXPECT_EQ(image_platform::geometry().volume_offset, 0u);
    }
}

TEST(FatMount, EveryEntryOfSectorsCountsInTheTable) {
    // The table: Linux at 2048 for 2048 sectors, the chosen FAT16 at 4096
    // for 16384, FAT12 at 20480 for 4096.
    std::string disk =
        fat_tools::with_files(blank("Partitioned"), 2u << 20, {{"CONFIG.SYS", old_config}});
    std::string typeless_overlap = disk;
    put(&typeless_overlap, entry_at(0) + pte_system, 1, 0);
    put(&typeless_overlap, entry_at(0) + pte_siz_lba, 4, 2049);
    expect_refused(typeless_overlap, fat_bad_table,
                   "The partition table in the image of drive @ is damaged: repair it with fdisk "
                   "first.\n");
    // An entry past the end of the disk is still one: the table stands.
    std::string beyond = disk;
    put(&beyond, entry_at(0) + pte_st_lba, 4, 0x00ffffff);
    image_platform::load(beyond);
    EXPECT_EQ(image_platform::mount(), fat_opened);
    EXPECT_EQ(image_platform::geometry().volume_offset, 2u << 20);
}

// ------------------------------------------------- a table in two sizes of sector

// The FAT partition as the disk has it, in sectors of 4096 bytes, and the
// Linux partition's volume, where the table puts it in sectors of 512.
const std::uint64_t in_4096 = 8u << 20;
const std::uint64_t in_512 = 1u << 20;
const put_file beside = {"OTHER.TXT", "left alone\r\n"};

std::string table_in_two_units() {
    std::string disk = blank("TableInTwoUnits");
    disk = fat_tools::with_files(disk, in_512, {beside, {"CONFIG.SYS", "files=1\r\n"}});
    return fat_tools::with_files(disk, in_4096, {beside, {"CONFIG.SYS", "files=2\r\n"}});
}

TEST(FatMount, ATableReadInTwoSizesOfSectorIsUsedOnlyWhereOneReadingAgrees) {
    const char* line = "The partition table in the image of drive @ is ambiguous, its FAT "
                       "partition found in sectors of more than one size: repair it with fdisk "
                       "first.\n";
    std::string disk = table_in_two_units();
    struct unit_case {
        const char* name;
        std::function<void(std::string*)> change;
        std::uint64_t fixed; // the volume fixed, 0: none
    };
    auto hidden = [](std::uint64_t volume, std::uint64_t value) {
        return [volume, value](std::string* image) { put(image, volume + bpb_hidd_sec, 4, value); };
    };
    const unit_case cases[] = {
        {"both volumes agree", [](std::string*) {}, 0},
        {"neither volume's hidden sectors its start",
         [&](std::string* image) {
             hidden(in_512, 0)(image);
             hidden(in_4096, 0)(image);
         },
         0},
        {"the Linux partition's volume's hidden sectors not its start", hidden(in_512, 0), in_4096},
        {"the Linux partition's volume shorter than the partition",
         [](std::string* image) { put(image, in_512 + bpb_tot_sec16, 2, 2047); }, in_4096},
        {"the FAT partition's volume's hidden sectors not its start", hidden(in_4096, 7), in_512},
        {"a third partition past the disk's end in sectors of 4096 bytes",
         [](std::string* image) {
             std::size_t third = entry_at(2);
             put(image, third + pte_system, 1, 0x83);
             put(image, third + pte_st_lba, 4, 4096);
             put(image, third + pte_siz_lba, 4, 1);
         },
         in_512},
        {"the FAT partition's volume shorter than the partition",
         [](std::string* image) { put(image, in_4096 + bpb_tot_sec16, 2, 2047); }, in_512},
    };
    for (const unit_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = disk;
        c.change(&changed);
        if (c.fixed == 0) {
            expect_refused(changed, fat_ambiguous_table, line);
            continue;
        }
        std::string after = expect_fixed(changed, c.fixed, beside);
        std::uint64_t other = c.fixed == in_512 ? in_4096 : in_512;
        EXPECT_EQ(fat_tools::look(after, other).config,
                  other == in_512 ? "files=1\r\n" : "files=2\r\n");
    }
}

// ------------------------------------------------------------- a fixed VHD

TEST(FatMount, AFixedVhdsFooterIsNoPartOfTheDisk) {
    const char* line =
        "The FAT file system in the image of drive @ reaches into the footer of its VHD disk: "
        "make the VHD again from a whole copy of the disk.\n";
    std::string vhd =
        fat_tools::with_files(blank("FixedVhd"), 0, {{"CONFIG.SYS", old_config}, beside});
    const std::size_t data = 1474560;
    ASSERT_EQ(vhd.size(), data + 512);
    ASSERT_EQ(vhd.compare(data, 8, "conectix"), 0);
    std::string after = expect_fixed(vhd, 0, beside);
    EXPECT_EQ(after.compare(data, 512, vhd, data, 512), 0);
    // One sector more, the footer's; two, past the file.
    std::string into_footer = vhd;
    put(&into_footer, bpb_tot_sec16, 2, 2881);
    expect_refused(into_footer, fat_into_vhd_footer, line);
    std::string past_file = vhd;
    put(&past_file, bpb_tot_sec16, 2, 2882);
    expect_refused(past_file, fat_cut_short,
                   "The image of drive @ ends before its FAT file system does: use a whole "
                   "copy of the disk.\n");
    // The same file with no footer is a raw image, whose last sector is
    // the volume's.
    std::string raw = into_footer;
    raw.replace(data, 8, "CONECTIX");
    image_platform::load(raw);
    EXPECT_EQ(image_platform::mount(), fat_opened);
}

// ------------------------------------------------- the counts of clusters

TEST(FatMount, TheTypeIsToldByTheCountOfClustersAtEachBoundary) {
    struct count_case {
        const char* kind;
        int bits;
        std::uint32_t clusters;
    };
    const count_case cases[] = {
        {"Fat12Of4084Clusters", 12, 4084},
        {"Fat16Of4085Clusters", 16, 4085},
        {"Fat16Of65524Clusters", 16, 65524},
        {"Fat32Of65525Clusters", 32, 65525},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.kind);
        // config.sys in the first free cluster, then a file over every
        // cluster but the last, where the new config.sys must go.
        std::uint32_t taken = c.bits == 32 ? 2 : 1; // the root folder's, config.sys's
        put_file fill = {"FILL.BIN",
                         pattern(static_cast<std::size_t>(c.clusters - taken - 1) * 512)};
        std::string before =
            fat_tools::with_files(blank(c.kind), 0, {{"CONFIG.SYS", old_config}, fill});
        image_platform::load(before);
        ASSERT_EQ(image_platform::mount(), fat_opened);
        EXPECT_EQ(image_platform::geometry().fat_bits, c.bits);
        EXPECT_EQ(image_platform::geometry().clusters, c.clusters);
        std::string after = expect_fixed(before, 0, fill);
        std::size_t entry = after.find("CONFIG  SYS");
        ASSERT_NE(entry, std::string::npos);
        EXPECT_EQ(get(after, entry + dir_fst_clus_lo, 2) | get(after, entry + dir_fst_clus_hi, 2)
                                                               << 16,
                  c.clusters + 1);
    }
}

TEST(FatMount, FieldsOfAnotherTypeThanTheCountOfClustersAreRefused) {
    const char* line = "The FAT file system in the image of drive @ is damaged: repair it with "
                       "fsck.fat or CHKDSK first.\n";
    struct mismatch_case {
        const char* name;
        const char* kind;
        std::size_t at;
        int width;
        int more; // sectors
    };
    const mismatch_case cases[] = {
        {"a FAT12 volume's FAT for 4085 clusters", "Fat12Of4084Clusters", bpb_tot_sec16, 2, 1},
        {"FAT16 fields on 65525 clusters", "Fat16Of65524Clusters", bpb_tot_sec32, 4, 1},
        {"FAT32 fields on 65524 clusters", "Fat32Of65525Clusters", bpb_tot_sec32, 4, -1},
    };
    for (const mismatch_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = blank(c.kind);
        put(&image, c.at, c.width, get(image, c.at, c.width) + static_cast<std::uint64_t>(c.more));
        image.resize(image.size() + 512);
        expect_refused(image, fat_bad_volume, line);
    }
}

} // namespace
