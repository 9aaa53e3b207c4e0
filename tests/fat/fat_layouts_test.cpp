// The layouts real disks have that hold no FAT the program may use: each
// is named in the line after the core's, as "image" or, on a block
// device, "device", and nothing is written.  A hybrid MBR is an MBR disk,
// and is fixed; a sound FAT volume is taken as FAT whatever else its first
// sectors hold.  The disks are disks.py's, whose signatures of other file
// systems are laid by hand (see there).
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string then_do = ": set BOOTMEND_DRIVE_D to a DOS disk.\n";

struct layout_case {
    const char* kind; // of disks.py
    fat_open_result result;
    std::string line; // after "The image of drive D " or "The device of drive D "
};

const layout_case layout_cases[] = {
    {"Gpt", fat_gpt_disk,
     "is a GPT disk, which DOS cannot start from: reach its FAT partition by its offset (see "
     "the manual page).\n"},
    {"GptGrubMbr", fat_gpt_disk,
     "is a GPT disk, which DOS cannot start from: reach its FAT partition by its offset (see "
     "the manual page).\n"},
    {"LogicalDrivesOnly", fat_logical_only,
     "holds no primary FAT partition, and DOS starts only from a primary one: reach a logical "
     "drive by its offset (see the manual page).\n"},
    {"Ntfs", fat_ntfs_volume, "holds an NTFS file system, not a FAT one" + then_do},
    {"Exfat", fat_exfat_volume, "holds an exFAT file system, not a FAT one" + then_do},
    {"Ext2", fat_ext2_volume, "holds an ext2 file system, not a FAT one" + then_do},
    {"Ext3", fat_ext3_volume, "holds an ext3 file system, not a FAT one" + then_do},
    {"Ext4", fat_ext4_volume, "holds an ext4 file system, not a FAT one" + then_do},
    {"Iso9660", fat_iso9660_volume,
     "holds an ISO 9660 file system (a CD's), not a FAT one" + then_do},
    {"Luks", fat_luks_volume,
     "holds a LUKS encrypted volume: open it with cryptsetup and set BOOTMEND_DRIVE_D to the "
     "opened device.\n"},
    {"NtfsPartition", fat_ntfs_volume, "holds an NTFS file system, not a FAT one" + then_do},
    {"ExfatPartition", fat_exfat_volume, "holds an exFAT file system, not a FAT one" + then_do},
    {"Ext4Partition", fat_ext4_volume, "holds an ext4 file system, not a FAT one" + then_do},
    {"LuksPartition", fat_luks_volume,
     "holds a LUKS encrypted volume: open it with cryptsetup and set BOOTMEND_DRIVE_D to the "
     "opened device.\n"},
};

TEST(FatLayouts, EachDiskOfNoUsableFatIsNamedAndLeftAlone) {
    for (const layout_case& c : layout_cases) {
        for (bool device : {false, true}) {
            SCOPED_TRACE(std::string(c.kind) + (device ? " on a device" : " in an image"));
            const std::string image = fat_tools::make_image(fat_tools::kind_named(c.kind));
            image_platform::load(image, device);
            EXPECT_EQ(update_config('d'), 1);
            EXPECT_EQ(image_platform::open_result(), c.result);
            EXPECT_EQ(image_platform::console_output(),
                      std::string("Unable to create config.sys\nThe ") +
                          (device ? "device" : "image") + " of drive D " + c.line);
            EXPECT_EQ(image_platform::writes().size(), 0u);
            EXPECT_EQ(image_platform::image(), image);
            EXPECT_EQ(image_platform::outside_requests(), 0);
        }
    }
}

TEST(FatLayouts, AHybridMbrIsAnMbrDisk) {
    const fat_tools::image_kind& kind = fat_tools::kind_named("HybridMbr");
    std::string before =
        fat_tools::with_files(fat_tools::make_image(kind), fat_tools::volume_offset(kind),
                              {{"CONFIG.SYS", "files=5\r\n"}});
    image_platform::load(before);
    EXPECT_EQ(update_config('d'), 0);
    EXPECT_EQ(image_platform::console_output(), "");
    fat_tools::view after =
        fat_tools::look(image_platform::image(), fat_tools::volume_offset(kind));
    EXPECT_EQ(after.config, "FILES=15\r\n");
    EXPECT_EQ(after.complaints, "");
    // The GPT's header and entries, and their copies at the end, are as they were.
    const std::size_t volume = fat_tools::volume_offset(kind);
    EXPECT_EQ(image_platform::image().compare(0, volume, before, 0, volume), 0);
    const std::size_t copies = std::size_t{33} * 512;
    EXPECT_EQ(image_platform::image().compare(before.size() - copies, copies, before,
                                              before.size() - copies, copies),
              0);
}

// The bytes of the signatures of other file systems put in a sound FAT
// volume's first sectors: the volume is FAT all the same, as DOS takes it.
TEST(FatLayouts, ASoundFatVolumeIsFatWhateverItsFirstSectorsHold) {
    std::string floppy = fat_tools::with_files(
        fat_tools::make_image(fat_tools::kind_named("Floppy144M")), 0, {{"CONFIG.SYS", "x"}});
    struct signature {
        const char* name;
        std::size_t at;
        std::string bytes;
    } const signatures[] = {
        {"NTFS's name as the OEM name", 3, "NTFS    "},
        {"exFAT's name as the OEM name", 3, "EXFAT   "},
        {"ISO 9660's volume descriptor in a free cluster", std::size_t{16} * 2048,
         "\x01"
         "CD001\x01"},
        {"a protective MBR's partition in the boot code, and a GPT header in the second "
         "sector of 4096 bytes, free clusters of the FAT",
         mbr_table + pte_system, "\xee"},
    };
    for (const signature& s : signatures) {
        SCOPED_TRACE(s.name);
        std::string changed = floppy;
        changed.replace(s.at, s.bytes.size(), s.bytes);
        if (s.bytes == "\xee")
            changed.replace(4096, 8, "EFI PART");
        image_platform::load(changed);
        EXPECT_EQ(update_config('d'), 0);
        EXPECT_EQ(image_platform::open_result(), fat_opened);
        EXPECT_EQ(image_platform::console_output(), "");
    }
}

} // namespace
