// Where a volume and its parts lie.  The fields of a FAT32 boot sector
// that name a place in the volume hold only where that place lies in its
// own region: an FSInfo sector past the reserved sectors (the first sector
// of the FAT) is no FSInfo, whatever it holds, and its FAT entries are left
// as they are; an active FAT past the FATs the boot sector counts refuses
// the volume before anything is written, even where a FAT copy still lies
// there.  A partition is read where it starts, in the disk's sectors, also
// where that is no multiple of its volume's own larger ones; and an image
// cut off inside its partition's volume is refused, as one cut off inside
// a volume of its own is.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

void put(std::string* image, std::size_t at, int width, std::uint32_t value) {
    for (int i = 0; i < width; ++i)
        (*image)[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::uint32_t get16(const std::string& image, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(image[at]) |
                                      static_cast<unsigned char>(image[at + 1]) << 8);
}

std::uint32_t get32(const std::string& image, std::size_t at) {
    return get16(image, at) | get16(image, at + 2) << 16;
}

// The bit of BPB_ExtFlags that turns mirroring off; the FAT in use is in
// the low four.
const std::uint32_t ext_flags_one_fat = 0x80;

// FAT32 of two FATs and clusters of 512 bytes, with a config.sys.
std::string fat32_with_config() {
    return fat_tools::with_files(fat_tools::make_image(fat_tools::kind_named("Fat32")), 0,
                                 {{"CONFIG.SYS", "files=5\r\n"}});
}

TEST(FatRegions, AnFsInfoSectorInTheFatIsNoFsInfo) {
    std::string image = fat32_with_config();
    image_platform::load(image);
    ASSERT_EQ(image_platform::mount(), fat_opened);
    const fat_geometry drive = image_platform::geometry();
    ASSERT_EQ(drive.fat_copies, 2);
    // FSInfo named at the second sector of the FAT (the first begins with
    // the media byte, which FSInfo's first signature would overwrite), which
    // holds FSInfo's three signatures (as the entries of the clusters 128,
    // 249 and 255): the count and hint it would hold are the entries of 250
    // and 251.
    put(&image, bpb_fs_info, 2, get16(image, bpb_rsvd_sec_cnt) + 1);
    for (int copy = 0; copy < drive.fat_copies; ++copy) {
        std::size_t fat = drive.fat_offset[copy] + drive.sector_size;
        put(&image, fat + fsi_lead_sig, 4, fsi_lead);
        put(&image, fat + fsi_struc_sig, 4, fsi_struct);
        put(&image, fat + fsi_trail_sig, 4, fsi_trail);
    }
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    EXPECT_EQ(image_platform::outside_requests(), 0);
    const std::string& after = image_platform::image();
    EXPECT_EQ(fat_tools::look(after, 0, true).config, "FILES=15\r\n");
    // The entries of the clusters 249 to 255, which the run has no use for.
    for (int copy = 0; copy < drive.fat_copies; ++copy) {
        SCOPED_TRACE(copy);
        std::size_t entries = drive.fat_offset[copy] + drive.sector_size + fsi_struc_sig;
        std::size_t length = drive.sector_size - fsi_struc_sig;
        EXPECT_EQ(after.compare(entries, length, image, entries, length), 0);
    }
}

TEST(FatRegions, AnActiveFatPastTheFatsRefusesTheVolume) {
    // The second FAT copy made the first cluster of a volume of one FAT
    // (the volume one FAT shorter, so that its clusters are as many as
    // before), with mirroring off and FAT 1 active: where FAT 1 would lie,
    // a whole FAT still does, and a drive that took it would write the FAT
    // and the root folder over the volume's data.
    std::string image = fat32_with_config();
    std::uint32_t fat_sectors = get32(image, bpb_fat_sz32);
    put(&image, bpb_num_fats, 1, 1);
    put(&image, bpb_tot_sec32, 4, get32(image, bpb_tot_sec32) - fat_sectors);
    put(&image, bpb_ext_flags, 2, ext_flags_one_fat | 1);
    fat_tools::expect_refused({image, {}}, "Unable to create config.sys\nThe FAT file system in "
                                           "the image of drive D is damaged: repair it with "
                                           "fsck.fat or CHKDSK first.\n");
    EXPECT_EQ(image_platform::open_result(), fat_bad_volume);
}

TEST(FatRegions, AVolumeOfLargerSectorsIsReadWhereItsPartitionStarts) {
    // A volume of 4096-byte sectors in a partition at the 512-byte sector
    // 63, as the partitions of old disks begin, with a root folder of one
    // sector (128 entries; fresh, the volume's data may begin right after
    // it).  Each of its sectors begins 3584 bytes into a 4096-byte stretch
    // of the disk, so a drive that cut the disk into stretches from its own
    // start would write the root entries from the seventeenth on together
    // with the first bytes of the cluster after the folder.
    const std::size_t start = std::size_t{63} * 512;
    std::string volume = fat_tools::make_image(fat_tools::kind_named("Fat16Sectors4096"));
    put(&volume, bpb_root_ent_cnt, 2, 128);
    std::string disk(start, '\0');
    std::size_t entry = mbr_table;
    put(&disk, entry + pte_boot, 1, pte_active);
    put(&disk, entry + pte_system, 1, 0x06);
    put(&disk, entry + pte_st_lba, 4, start / 512);
    put(&disk, entry + pte_siz_lba, 4, static_cast<std::uint32_t>(volume.size() / 512));
    put(&disk, bs_55aa, 2, 0xaa55);
    // Seventeen entries, then the file that held the first cluster (the
    // cluster after the root folder), deleted, and CONFIG.SYS: config.tmp
    // takes the eighteenth entry and that cluster.
    std::vector<fat_tools::put_file> files;
    for (char name = 'A'; name < 'A' + 17; ++name)
        files.push_back({std::string(1, name) + ".TXT", ""});
    files.push_back({"GONE.TXT", std::string(4096, 'g')});
    files.push_back({"CONFIG.SYS", "files=5\r\n"});
    disk = fat_tools::with_files(disk + volume, start, files, "mdel -i $IMG ::GONE.TXT");
    image_platform::load(disk);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    EXPECT_EQ(image_platform::geometry().volume_offset, start);
    fat_tools::view after = fat_tools::look(image_platform::image(), start);
    EXPECT_EQ(after.config, "FILES=15\r\n");
    EXPECT_EQ(after.names.size(), files.size() - 1);
    EXPECT_EQ(after.complaints, "");
    EXPECT_EQ(fat_tools::changed_outside(disk, image_platform::image(), start), "");
}

TEST(FatRegions, AnImageCutOffInsideItsPartitionsVolumeIsRefused) {
    // The chosen FAT16 partition runs from the sector 4096 for 16384 of
    // them, and the third after it; the disk ends eight sectors before the
    // chosen one does.
    std::string disk =
        fat_tools::with_files(fat_tools::make_image(fat_tools::kind_named("Partitioned")), 2u << 20,
                              {{"CONFIG.SYS", "files=5\r\n"}});
    disk.resize(std::size_t{4096 + 16384 - 8} * 512);
    fat_tools::expect_refused({disk, {}}, "Unable to create config.sys\nThe image of drive D ends "
                                          "before its FAT file system does: use a whole copy of "
                                          "the disk.\n");
    EXPECT_EQ(image_platform::open_result(), fat_cut_short);
}

} // namespace
