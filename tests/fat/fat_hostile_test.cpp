// Hostile images: a boot sector whose fields are out of range or disagree
// opens no drive and nothing is written; a config.sys whose chain loops,
// leaves the volume or ends before its size does cannot be read,
// and neither the FAT nor its entry is touched; nothing is ever read or
// written outside the image.
#include "config_update/config_update.h"
#include "platform/fat/fat_layout.h"
#include "tests/fat/fat_tools.h"
#include "tests/support/image_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts the files on an otherwise empty floppy image. The tests below count on the layout: the
// first file gets the first root entry and cluster 2, and the files after it the next clusters.
std::string floppy_with(const std::vector<fat_tools::put_file>& files) {
    return fat_tools::with_files(fat_tools::make_image(fat_tools::image_kinds[1]), 0, files);
}

// One field to overwrite and the result that mounting must then give. The offset counts from the
// start of the image, so the same type serves boot sector fields, FAT entries and partition table
// entries.
struct boot_case {
    const char* name;
    std::size_t at;
    unsigned long value;
    int width; // 1, 2 or 4 bytes
    fat_open_result result;
};

// Each case spoils one field of a good 1.44 MB floppy. 225 root entries of 32 bytes make 7200
// bytes, 32 more than 14 sectors. 33 sectors are just 1 reserved, 2 FATs of 9 and 14 of root
// folder, which leaves none for data. A FAT of one sector holds 341 entries of 12 bits, far fewer
// than the volume's clusters.
const boot_case floppy_boot_cases[] = {
    {"no jump to boot code", bs_jmp_boot, 0x00, 1, fat_no_volume},
    {"sector size 513", bpb_byts_per_sec, 513, 2, fat_bad_volume},
    {"sector size 0", bpb_byts_per_sec, 0, 2, fat_bad_volume},
    {"sector size 8192", bpb_byts_per_sec, 8192, 2, fat_bad_volume},
    {"3 sectors a cluster", bpb_sec_per_clus, 3, 1, fat_bad_volume},
    {"no sectors a cluster", bpb_sec_per_clus, 0, 1, fat_bad_volume},
    {"no reserved sector", bpb_rsvd_sec_cnt, 0, 2, fat_bad_volume},
    {"no FAT", bpb_num_fats, 0, 1, fat_bad_volume},
    {"five FATs", bpb_num_fats, 5, 1, fat_bad_volume},
    {"root folder ending inside a sector", bpb_root_ent_cnt, 225, 2, fat_bad_volume},
    {"no root folder on FAT12", bpb_root_ent_cnt, 0, 2, fat_bad_volume},
    {"no sectors", bpb_tot_sec16, 0, 2, fat_bad_volume},
    {"more sectors than the image", bpb_tot_sec16, 2881, 2, fat_cut_short},
    {"FATs and root folder filling the volume", bpb_tot_sec16, 33, 2, fat_bad_volume},
    {"FAT too small for the clusters", bpb_fat_sz16, 1, 2, fat_bad_volume},
    {"FAT32 fields on a FAT12 volume", bpb_fat_sz16, 0, 2, fat_bad_volume},
};

// Takes the image by value, so the caller's copy stays good for the next case. The low byte goes
// first, as FAT stores numbers: 2881, or 0x0b41, with width 2 is written as 41 0b. An offset past
// the image throws from at() rather than writing outside the string.
std::string changed(std::string image, std::size_t at, int width, unsigned long value) {
    for (int i = 0; i < width; ++i)
        image.at(at + static_cast<std::size_t>(i)) = static_cast<char>((value >> (8 * i)) & 0xff);
    return image;
}

// What the programs say after the core's line about drive D, an image that
// opened no drive for this result.
std::string said_of(fat_open_result result) {
    switch (result) {
    case fat_no_volume:
        return "The image of drive D holds no FAT file system: set BOOTMEND_DRIVE_D to a DOS "
               "disk.\n";
    case fat_bad_volume:
        return "The FAT file system in the image of drive D is damaged: repair it with fsck.fat "
               "or CHKDSK first.\n";
    case fat_cut_short:
        return "The image of drive D ends before its FAT file system does: use a whole copy of "
               "the disk.\n";
    default:
        // Reached for fat_opened, for instance, which has no line of its own. The failure is
        // recorded and the test goes on, so the console comparison that follows still runs.
        ADD_FAILURE() << "no line for the result " << result;
        return "";
    }
}

// Runs the update on a drive that must not open: nothing may be written.
void expect_refused(const std::string& image, fat_open_result result) {
    image_platform::load(image);
    EXPECT_EQ(update_config('d'), 1);
    EXPECT_EQ(image_platform::open_result(), result);
    // The whole output is compared, so the core's line must come first, the reason second, and
    // nothing else may be printed.
    EXPECT_EQ(image_platform::console_output(), "Unable to create config.sys\n" + said_of(result));
    EXPECT_EQ(image_platform::writes().size(), 0u);
    EXPECT_EQ(image_platform::outside_requests(), 0);
}

TEST(FatHostile, BootSectorsOutOfRangeOpenNoDrive) {
    std::string floppy = floppy_with({{"CONFIG.SYS", "files=5\r\n"}});
    for (const boot_case& c : floppy_boot_cases) {
        SCOPED_TRACE(c.name);
        expect_refused(changed(floppy, c.at, c.width, c.value), c.result);
    }
    // 511 bytes are less than one sector, so no complete boot sector is there. The next image
    // keeps its boot sector and loses only its last sector, so the volume is recognised but found
    // to be longer than the image.
    expect_refused(floppy.substr(0, 511), fat_no_volume);
    expect_refused(floppy.substr(0, floppy.size() - 512), fat_cut_short);
}

TEST(FatHostile, Fat32RootFolderAndFatCopiesChecked) {
    std::string volume = fat_tools::make_image(fat_tools::image_kinds[6]);
    image_platform::load(volume);
    // The unchanged volume has to open first: this supplies the FAT's offset, and shows that the
    // refusals below come from the changed field alone.
    ASSERT_EQ(image_platform::mount(), fat_opened);
    // FAT32 entries take four bytes, so cluster 2's entry lies at fat + 8. Writing 2 there makes
    // the root folder's chain name itself. In the flags, 0x80 turns mirroring off and the low bits
    // choose the active FAT, counted from 0, so 0x80 | 2 asks for a third copy.
    std::size_t fat = image_platform::geometry().fat_offset[0];
    // Cluster 2 is the root folder's.
    const boot_case cases[] = {
        {"root folder at cluster 0", bpb_root_clus, 0, 4, fat_bad_volume},
        {"root folder past the last cluster", bpb_root_clus, 0x0fffff00, 4, fat_bad_volume},
        {"root folder's chain looping", fat + 8, 2, 4, fat_bad_volume},
        {"root folder's chain into a free cluster", fat + 8, 0, 4, fat_bad_volume},
        {"active FAT that is not there", bpb_ext_flags, 0x80 | 2, 2, fat_bad_volume},
        {"FAT32 version 1", bpb_fs_ver, 0x0100, 2, fat_bad_volume},
        {"root entries on FAT32", bpb_root_ent_cnt, 16, 2, fat_bad_volume},
    };
    for (const boot_case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(changed(volume, c.at, c.width, c.value), c.result);
    }
}

TEST(FatHostile, APartitionTableOnlyOpensTheFatItNames) {
    // The cases change the second entry of the partition table, at mbr_table + sz_pte, except the
    // first, which clears the sector's signature.
    std::string disk = fat_tools::make_image(fat_tools::image_kinds[7]);
    const boot_case cases[] = {
        {"no signature", bs_55aa, 0, 2, fat_no_volume},
        {"status byte neither 0 nor 80", mbr_table + sz_pte + pte_boot, 0x01, 1, fat_no_volume},
        {"no FAT type", mbr_table + sz_pte + pte_system, 0x83, 1, fat_opened},
        {"partition past the image", mbr_table + sz_pte + pte_st_lba, 0x00ffffff, 4, fat_cut_short},
        {"partition shorter than its volume", mbr_table + sz_pte + pte_siz_lba, 100, 4,
         fat_cut_short},
    };
    // Where the second partition is no FAT one, the third is chosen; where
    // it is chosen but broken, no other is tried.
    for (const boot_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed_disk = changed(disk, c.at, c.width, c.value);
        // The one case that must still open is only mounted, not updated: what matters is which
        // partition was chosen, and the volume's offset tells that. 10u << 20 is 10485760 bytes,
        // where the third partition starts.
        if (c.result != fat_opened) {
            expect_refused(changed_disk, c.result);
            continue;
        }
        image_platform::load(changed_disk);
        EXPECT_EQ(image_platform::mount(), fat_opened);
        EXPECT_EQ(image_platform::geometry().volume_offset, 10u << 20);
    }
    // With the third partition gone as well, nothing opens.
    std::string none = changed(disk, mbr_table + sz_pte + pte_system, 1, 0x83);
    // Both changes are needed: with only the second entry's type replaced, the third partition
    // would open, as the loop above shows.
    none = changed(none, mbr_table + 2 * sz_pte + pte_system, 1, 0x07);
    expect_refused(none, fat_no_volume);
}

TEST(FatHostile, ABrokenChainCannotBeReadAndIsLeftAlone) {
    // 1490 + 2 + 9 bytes make 1501, which needs three clusters of 512 bytes. The chain thus has a
    // first, a middle and a last entry to break.
    std::string old = std::string(1490, 'x') + "\r\nfiles=5\r\n"; // three clusters: 2, 3, 4
    std::string floppy = floppy_with({{"CONFIG.SYS", old}});
    image_platform::load(floppy);
    ASSERT_EQ(image_platform::mount(), fat_opened);
    const fat_geometry drive = image_platform::geometry();
    std::size_t fat = drive.fat_offset[0];
    std::size_t fat_size = drive.fat_size;
    std::size_t entry = drive.root_offset;
    // The offsets below take CONFIG.SYS to be the first entry of the root folder; this stops the
    // test if another entry, such as a label, is there.
    ASSERT_EQ(floppy.compare(entry, dir_name_size, "CONFIG  SYS"), 0);
    // FAT12 entries of the clusters 3 and 4 (odd, then even).
    std::size_t third = fat + 4;
    // A FAT12 entry n starts at byte n * 3 / 2. Entry 3 is the high half of byte 4 and all of byte
    // 5; entry 4 is byte 6 and the low half of byte 7. The other half of byte 7 belongs to cluster
    // 5, which is free, so writing zero over it changes nothing.
    std::size_t fourth = fat + 6;
    struct chain_case {
        const char* name;
        std::size_t at;
        int width;
        unsigned long value;
    };
    // Values for the odd entry sit four bits higher: 0xf000 stores 0xf00, or 3840, past the last
    // cluster, 2848; 0xff70 stores the bad mark 0xff7 and 0xfff0 the end mark 0xfff. A size of
    // 1600 is more than the chain's 3 * 512 = 1536 bytes.
    const chain_case cases[] = {
        {"looping back to its first cluster", fourth, 2, 0x0002},
        {"leaving the volume", third, 2, 0xf000},
        {"through a bad cluster", third, 2, 0xff70},
        {"ending early", third, 2, 0xfff0},
        {"into a free cluster", third, 2, 0x0000},
        {"size past the chain", entry + dir_file_size, 4, 1600},
        {"no first cluster but a size", entry + dir_fst_clus_lo, 2, 0},
        {"first cluster past the volume", entry + dir_fst_clus_lo, 2, 3000},
        {"first cluster 1", entry + dir_fst_clus_lo, 2, 1},
        {"high cluster word on FAT12", entry + dir_fst_clus_hi, 2, 1},
    };
    for (const chain_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = changed(floppy, c.at, c.width, c.value);
        // changed() writes whole bytes, so the low half of this one has to be put back from the
        // good floppy. Otherwise a case could alter cluster 2's entry too and break the chain at
        // another place than its name says.
        if (c.at == third) // cluster 2's half of the byte they share stays
            before[third] = static_cast<char>((floppy[third] & 0x0f) | (before[third] & 0xf0));
        ASSERT_NE(before, floppy);
        image_platform::load(before);
        EXPECT_EQ(update_config('d'), 1);
        EXPECT_EQ(image_platform::console_output(),
                  "Error in reading old file. \nThe image of drive D is damaged: repair it with "
                  "fsck.fat or CHKDSK first.\n");
        const std::string& after = image_platform::image();
        // Compared with the image as broken, not with the good floppy: the damage itself must stay
        // as it was. Only the first FAT and the entry are compared here; the list of names then
        // shows that no config.tmp was left behind.
        EXPECT_EQ(after.compare(fat, fat_size, before, fat, fat_size), 0);
        EXPECT_EQ(after.compare(entry, dir_entry_size, before, entry, dir_entry_size), 0);
        EXPECT_EQ(fat_tools::look(after, 0).names, std::vector<std::string>{"CONFIG.SYS"});
        EXPECT_EQ(image_platform::outside_requests(), 0);
    }
}

// The entry below a FAT's end marks marks a bad cluster, no end: a chain
// whose last entry holds it is broken, on every type of FAT.
TEST(FatHostile, AChainEndingAtTheBadClusterMarkCannotBeRead) {
    struct bad_case {
        const char* kind;
        std::uint32_t bad;
    };
    // Each value is one below the lowest end mark of its FAT type: 0xff8, 0xfff8 and 0x0ffffff8.
    const bad_case cases[] = {{"Floppy144M", 0xff7}, {"Fat16", 0xfff7}, {"Fat32", 0x0ffffff7}};
    // Several clusters of any of the kinds.
    std::string old = std::string(4990, 'x') + "\r\nfiles=5\r\n";
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.kind);
        fat_tools::laid l = fat_tools::lay(c.kind, {{"CONFIG.SYS", old}});
        std::uint32_t last = l.first("CONFIG  SYS");
        // Finds the last cluster by following the chain while each entry names the very next
        // cluster. A file laid in pieces would stop the walk early, at an entry that is no end
        // mark, and the second check below would catch it.
        while (l.fat(last) == last + 1)
            ++last;
        ASSERT_GT(last, l.first("CONFIG  SYS"));
        ASSERT_GT(l.fat(last), c.bad);
        l.set_fat(last, c.bad);
        image_platform::load(l.image);
        EXPECT_EQ(update_config('d'), 1);
        EXPECT_EQ(image_platform::console_output(),
                  "Error in reading old file. \nThe image of drive D is damaged: repair it with "
                  "fsck.fat or CHKDSK first.\n");
        // The geometry is read after the update has mounted the drive, since each kind has its FAT
        // at another place and of another size.
        const fat_geometry drive = image_platform::geometry();
        const std::string& after = image_platform::image();
        EXPECT_EQ(after.compare(drive.fat_offset[0], drive.fat_size, l.image, drive.fat_offset[0],
                                drive.fat_size),
                  0);
        // Only the chain's last mark was changed, so the old text must still be there in full.
        EXPECT_EQ(fat_tools::look(after, 0, true).config, old);
    }
}

TEST(FatHostile, AStaleConfigTmpWithABrokenChainIsNotEmptied) {
    std::string floppy = floppy_with({{"CONFIG.SYS", "files=5\r\n"}, {"CONFIG.TMP", "stale"}});
    image_platform::load(floppy);
    ASSERT_EQ(image_platform::mount(), fat_opened);
    // CONFIG.TMP's one cluster, 3, names itself next.
    std::string before = floppy;
    std::size_t at = image_platform::geometry().fat_offset[0] + 4;
    // CONFIG.SYS has cluster 2, so CONFIG.TMP has 3, whose entry is the high half of this byte and
    // all of the next. 0x30 and 0 give 0x003, the cluster's own number, and the mask keeps the low
    // half, which belongs to CONFIG.SYS's entry.
    before[at] = static_cast<char>((before[at] & 0x0f) | 0x30);
    before[at + 1] = 0;
    image_platform::load(before);
    EXPECT_EQ(update_config('d'), 1);
    EXPECT_EQ(image_platform::console_output(),
              "Unable ot open Temp file\nThe image of drive D is damaged: repair it with fsck.fat "
              "or CHKDSK first.\n");
    // The loop has to be found before the stale file's clusters are freed or its entry changed, so
    // not a single write is allowed.
    EXPECT_EQ(image_platform::writes().size(), 0u);
}

} // namespace
