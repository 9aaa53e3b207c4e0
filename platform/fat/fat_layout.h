// Where the fields of a FAT volume lie on the disk: byte offsets in the
// boot sector, FAT32's FSInfo sector, a folder entry, a long-name entry and
// the MBR's partition table, with the names FatFs gives them (BPB_BytsPerSec,
// DIR_Attr, DIR_FileSize, ...) in lower case, and the values their fields
// hold.  Every multi-byte field is little-endian.
#ifndef BOOTMEND_PLATFORM_FAT_FAT_LAYOUT_H
#define BOOTMEND_PLATFORM_FAT_FAT_LAYOUT_H

#include <cstdint>

// The boot sector and its BIOS parameter block.
const std::uint32_t bs_jmp_boot = 0;       // 1 byte: 0xEB or 0xE9, a jump
const std::uint32_t bpb_byts_per_sec = 11; // 2 bytes
const std::uint32_t bpb_sec_per_clus = 13; // 1 byte
const std::uint32_t bpb_rsvd_sec_cnt = 14; // 2 bytes
const std::uint32_t bpb_num_fats = 16;     // 1 byte
const std::uint32_t bpb_root_ent_cnt = 17; // 2 bytes
const std::uint32_t bpb_tot_sec16 = 19;    // 2 bytes, 0: see bpb_tot_sec32
const std::uint32_t bpb_media = 21;        // 1 byte
const std::uint32_t bpb_fat_sz16 = 22;     // 2 bytes, 0 on FAT32: see bpb_fat_sz32
const std::uint32_t bpb_sec_per_trk = 24;  // 2 bytes
const std::uint32_t bpb_num_heads = 26;    // 2 bytes
const std::uint32_t bpb_hidd_sec = 28;     // 4 bytes
const std::uint32_t bpb_tot_sec32 = 32;    // 4 bytes
// FAT32's extension of it.
const std::uint32_t bpb_fat_sz32 = 36;    // 4 bytes
const std::uint32_t bpb_ext_flags = 40;   // 2 bytes: the FAT copies mirrored or the one in use
const std::uint32_t bpb_fs_ver = 42;      // 2 bytes, 0
const std::uint32_t bpb_root_clus = 44;   // 4 bytes
const std::uint32_t bpb_fs_info = 48;     // 2 bytes: sector in the reserved region
const std::uint32_t bpb_bk_boot_sec = 50; // 2 bytes
// Both: the signature at the end of the sector.
const std::uint32_t bs_55aa = 510; // 2 bytes: 0x55, 0xAA
const std::uint8_t bs_jump_short = 0xeb;
const std::uint8_t bs_jump_near = 0xe9;
const std::uint8_t bs_signature_first = 0x55;
const std::uint8_t bs_signature_second = 0xaa;
// The part of a sector read to find a volume.
const std::uint32_t bs_read_size = 512;

// FAT32's FSInfo sector.
const std::uint32_t fsi_lead_sig = 0;     // 4 bytes: fsi_lead
const std::uint32_t fsi_struc_sig = 484;  // 4 bytes: fsi_struct
const std::uint32_t fsi_free_count = 488; // 4 bytes: free clusters, fsi_unknown: not known
const std::uint32_t fsi_nxt_free = 492;   // 4 bytes: where to look for a free one
const std::uint32_t fsi_trail_sig = 508;  // 4 bytes: fsi_trail
const std::uint32_t fsi_lead = 0x41615252;
const std::uint32_t fsi_struct = 0x61417272;
const std::uint32_t fsi_trail = 0xaa550000;
const std::uint32_t fsi_unknown = 0xffffffff;

// A folder entry.
const std::uint32_t dir_entry_size = 32;
const std::uint32_t dir_name = 0; // 11 bytes: the 8.3 name, blank-padded
const std::uint32_t dir_name_size = 11;
const std::uint32_t dir_attr = 11;         // 1 byte
const std::uint32_t dir_nt_res = 12;       // 1 byte: the case of the name and extension
const std::uint32_t dir_crt_time10 = 13;   // 1 byte
const std::uint32_t dir_crt_time = 14;     // 2 bytes
const std::uint32_t dir_crt_date = 16;     // 2 bytes
const std::uint32_t dir_lst_acc_date = 18; // 2 bytes
const std::uint32_t dir_fst_clus_hi = 20;  // 2 bytes, FAT32 only
const std::uint32_t dir_wrt_time = 22;     // 2 bytes
const std::uint32_t dir_wrt_date = 24;     // 2 bytes
const std::uint32_t dir_fst_clus_lo = 26;  // 2 bytes
const std::uint32_t dir_file_size = 28;    // 4 bytes
// Marks in the name's first byte.
const std::uint8_t dir_end_mark = 0x00;     // this entry and all after it unused
const std::uint8_t dir_deleted_mark = 0xe5; // a deleted entry
const std::uint8_t dir_kanji_e5 = 0x05;     // a name that starts with the byte 0xE5
// Attributes.
const std::uint8_t am_rdo = 0x01;  // read-only
const std::uint8_t am_hid = 0x02;  // hidden
const std::uint8_t am_sys = 0x04;  // system
const std::uint8_t am_vol = 0x08;  // volume label
const std::uint8_t am_dir = 0x10;  // folder
const std::uint8_t am_arc = 0x20;  // archive
const std::uint8_t am_lfn = 0x0f;  // a long-name entry: all four low bits
const std::uint8_t am_mask = 0x3f; // the bits that tell a long-name entry
// The bits of dir_nt_res that show the name and the extension in lower case.
const std::uint8_t nt_res_lower_case = 0x18;

// A long-name entry, which lies before the entry whose name it holds.
const std::uint32_t ldir_ord = 0;     // 1 byte: the part's number, ldir_last on the last
const std::uint32_t ldir_attr = 11;   // 1 byte: am_lfn
const std::uint32_t ldir_chksum = 13; // 1 byte: the checksum of its entry's 8.3 name
const std::uint8_t ldir_last = 0x40;
const std::uint8_t ldir_ord_mask = 0x1f;
// The part's 13 characters of the name, UCS-2, in three fields: 0 after
// the last character of the name, and 0xFFFF after that.
struct ldir_field {
    std::uint32_t offset;
    std::uint32_t chars;
};
const ldir_field ldir_name_fields[] = {{1, 5}, {14, 6}, {28, 2}}; // LDIR_Name1, 2 and 3
const std::uint32_t ldir_chars = 13;

// The FAT types, told by the count of data clusters as the FAT rules tell
// them: fewer than 4085 is FAT12, fewer than 65525 FAT16, and FAT32 up to
// 0x0FFFFFF5 (the numbers of clusters then end below the bad-cluster mark).
const std::uint32_t fat12_clusters_below = 4085;
const std::uint32_t fat16_clusters_below = 65525;
const std::uint32_t fat32_clusters_max = 0x0ffffff5;

// An entry of the FAT: 0 marks a free cluster, the number of a cluster the
// next of the chain; the highest value of the type (0xFFF, 0xFFFF,
// 0x0FFFFFFF: fat_end_mark) and the seven below it mark a chain's end, and
// the one below those (0xFF7, 0xFFF7, 0x0FFFFFF7) a bad cluster.  Of a
// FAT32 entry the top four bits are reserved.
const std::uint32_t fat_free_mark = 0;
const std::uint32_t fat12_end_mark = 0xfff;
const std::uint32_t fat16_end_mark = 0xffff;
const std::uint32_t fat32_end_mark = 0x0fffffff;
const std::uint32_t fat32_entry_bits = 0x0fffffff;
const std::uint32_t fat_end_marks = 8; // the end mark and the seven below it

// Whether an entry of a FAT whose end mark is end marks the end of a chain
// (as dosfstools' FAT_IS_EOF), or a bad cluster (FAT_IS_BAD).
inline bool fat_is_end(std::uint32_t value, std::uint32_t end) {
    return value > end - fat_end_marks && value <= end;
}

inline bool fat_is_bad(std::uint32_t value, std::uint32_t end) {
    return value == end - fat_end_marks;
}

// The first two entries of a FAT as every formatter lays them: entry 0 the
// boot sector's media byte in its low byte, every other bit set; entry 1 an
// end mark, whose two top bits FAT16 and FAT32 may clear (the volume was
// not shut down cleanly, a disk error was met).
const std::uint32_t fat_media_bits = 0xff;
const std::uint32_t fat16_state_bits = 0xc000;
const std::uint32_t fat32_state_bits = 0x0c000000;

// The MBR's partition table.
const std::uint32_t mbr_table = 446; // four entries
const std::uint32_t sz_pte = 16;
const int mbr_partitions = 4;
const std::uint32_t pte_boot = 0;     // 1 byte: 0x80 active, 0 not
const std::uint32_t pte_system = 4;   // 1 byte: the type
const std::uint32_t pte_st_lba = 8;   // 4 bytes: the first sector
const std::uint32_t pte_siz_lba = 12; // 4 bytes: the sectors
const std::uint8_t pte_active = 0x80;
// The types of FAT partitions (pte_system).
const std::uint8_t pte_fat12 = 0x01;
const std::uint8_t pte_fat16_small = 0x04; // under 32 MiB
const std::uint8_t pte_fat16 = 0x06;
const std::uint8_t pte_fat32 = 0x0b;
const std::uint8_t pte_fat32_lba = 0x0c;
const std::uint8_t pte_fat16_lba = 0x0e;

#endif
