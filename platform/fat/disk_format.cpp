#include "platform/fat/disk_format.h"

#include "platform/fat/fat_internal.h"

#include <cstring>

using namespace fat_layer;

namespace {

// The first bytes of a file that say what it is.
const std::size_t head_size = 512;
// A VHD's footer: its last 512 bytes, "conectix" first, the disk type
// (big-endian) at offset 60, 2 for a fixed disk, which is raw data; a
// dynamic or differencing disk also keeps a
// copy of it at the start.
const std::size_t vhd_footer_size = 512;
const std::size_t vhd_disk_type = 60;
const std::uint32_t vhd_dynamic = 3;
const std::uint32_t vhd_differencing = 4;
// VirtualBox's signature, little-endian at offset 64, after a line of text.
const std::size_t vdi_signature_at = 64;
const unsigned char vdi_signature[] = {0x7f, 0x10, 0xda, 0xbe};

// The signatures of the file systems of other kinds, where a volume of
// theirs starts: LUKS's first bytes; the name NTFS and exFAT keep in a boot
// sector where FAT keeps its OEM name; ISO 9660's first volume descriptor,
// in its 2048-byte sector 16; the ext2 superblock 1024 bytes in, its magic
// number and the feature flags that tell ext2, ext3 and ext4 apart as
// blkid tells them.
const unsigned char luks_magic[] = {'L', 'U', 'K', 'S', 0xba, 0xbe};
const std::size_t oem_name_at = 3;
const std::uint64_t iso_descriptor_at = std::uint64_t{16} * 2048;
const std::uint64_t ext_superblock_at = 1024;
const std::size_t ext_magic_at = 56;
const std::uint32_t ext_magic = 0xef53;
const std::size_t ext_compat_at = 92;
const std::size_t ext_incompat_at = 96;
const std::size_t ext_ro_compat_at = 100;
const std::uint32_t ext_has_journal = 0x4;
// What ext3 has of the incompatible (file type, recovery, meta block
// groups) and read-only features (sparse superblocks, large files, B-tree
// folders); any other makes it ext4.
const std::uint32_t ext3_incompat = 0x2 | 0x4 | 0x10;
const std::uint32_t ext3_ro_compat = 0x1 | 0x2 | 0x4;

// GPT: the protective MBR's partition type, and the header's signature at
// the start of the second sector (of 512 or of 4096 bytes).
const byte gpt_protective = 0xee;
const char gpt_signature[] = "EFI PART";
// The types of an extended partition (CHS, LBA, Linux's), the sector of
// each link of its chain of logical drives, and the most links followed.
const std::uint32_t mbr_sector = 512;
const int logical_drives_max = 128;

bool starts_with(const unsigned char* bytes, const char* text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

std::uint32_t big_endian_32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

fat_open_result vhd_kind(const unsigned char* footer) {
    if (!starts_with(footer, "conectix"))
        return fat_no_volume;
    std::uint32_t type = big_endian_32(footer + vhd_disk_type);
    if (type == vhd_dynamic)
        return fat_dynamic_vhd_disk;
    if (type == vhd_differencing)
        return fat_differencing_vhd_disk;
    return fat_no_volume;
}

// Reads size bytes at offset of the image; false where they are not there.
bool read_bytes(const image_io* io, std::uint64_t size_of_image, std::uint64_t offset,
                unsigned char* bytes, std::size_t size) {
    return offset <= size_of_image && size <= size_of_image - offset &&
           io->read_at(io->context, offset, bytes, size) == 0;
}

fat_open_result emulator_format(const image_io* io, std::uint64_t size, const unsigned char* head) {
    if (starts_with(head, "QFI\xfb"))
        return fat_qcow2_disk;
    if (std::memcmp(head + vdi_signature_at, vdi_signature, sizeof vdi_signature) == 0)
        return fat_vdi_disk;
    if (starts_with(head, "KDMV") || starts_with(head, "COWD") ||
        starts_with(head, "# Disk DescriptorFile"))
        return fat_vmdk_disk;
    if (starts_with(head, "vhdxfile"))
        return fat_vhdx_disk;
    if (vhd_kind(head) != fat_no_volume)
        return vhd_kind(head);
    unsigned char footer[vhd_footer_size];
    if (!read_bytes(io, size, size - vhd_footer_size, footer, sizeof footer))
        return fat_no_volume;
    return vhd_kind(footer);
}

fat_open_result ext_kind(const unsigned char* superblock) {
    if (get16(superblock + ext_magic_at) != ext_magic)
        return fat_no_volume;
    if ((get32(superblock + ext_incompat_at) & ~ext3_incompat) != 0 ||
        (get32(superblock + ext_ro_compat_at) & ~ext3_ro_compat) != 0)
        return fat_ext4_volume;
    return (get32(superblock + ext_compat_at) & ext_has_journal) != 0 ? fat_ext3_volume
                                                                      : fat_ext2_volume;
}

// The file system of another kind whose volume starts at offset and has a
// signature of several bytes, or fat_no_volume.
fat_open_result signed_volume_at(const image_io* io, std::uint64_t size, std::uint64_t offset) {
    unsigned char bytes[head_size];
    if (!read_bytes(io, size, offset, bytes, sizeof bytes))
        return fat_no_volume;
    if (std::memcmp(bytes, luks_magic, sizeof luks_magic) == 0)
        return fat_luks_volume;
    if (starts_with(bytes + oem_name_at, "NTFS    "))
        return fat_ntfs_volume;
    if (starts_with(bytes + oem_name_at, "EXFAT   "))
        return fat_exfat_volume;
    if (read_bytes(io, size, offset + iso_descriptor_at, bytes, 6) &&
        std::memcmp(bytes + 1, "CD001", 5) == 0)
        return fat_iso9660_volume;
    return fat_no_volume;
}

// An ext2, ext3 or ext4 volume that starts at offset, told by a magic
// number of two bytes, or fat_no_volume.
fat_open_result ext_volume_at(const image_io* io, std::uint64_t size, std::uint64_t offset) {
    unsigned char superblock[head_size];
    if (!read_bytes(io, size, offset + ext_superblock_at, superblock, sizeof superblock))
        return fat_no_volume;
    return ext_kind(superblock);
}

// The file system of another kind whose volume starts at offset, or
// fat_no_volume.
fat_open_result other_volume_at(const image_io* io, std::uint64_t size, std::uint64_t offset) {
    fat_open_result found = signed_volume_at(io, size, offset);
    return found != fat_no_volume ? found : ext_volume_at(io, size, offset);
}

const byte* entry_of(const unsigned char* mbr, int i) {
    return mbr + mbr_table + static_cast<std::size_t>(sz_pte * static_cast<u32>(i));
}

bool has_table(const unsigned char* mbr) {
    return mbr[bs_55aa] == bs_signature_first && mbr[bs_55aa + 1] == bs_signature_second;
}

// A protective MBR's partition, and the GPT header after it.
bool is_gpt(const image_io* io, std::uint64_t size, const unsigned char* mbr) {
    bool protective = false;
    for (int i = 0; i < mbr_partitions; ++i)
        protective = protective || entry_of(mbr, i)[pte_system] == gpt_protective;
    unsigned char header[sizeof gpt_signature - 1];
    for (std::uint64_t sector = 512; protective && sector <= 4096; sector *= 8) {
        if (read_bytes(io, size, sector, header, sizeof header) &&
            std::memcmp(header, gpt_signature, sizeof header) == 0)
            return true;
    }
    return false;
}

bool is_extended(byte type) {
    return type == 0x05 || type == 0x0f || type == 0x85;
}

// Whether the chain of logical drives of the extended partition that
// starts at sector first holds a FAT one.  Each link's first entry is its
// logical drive, its second the next link, counted from first; the walk
// ends at a link outside the image and after logical_drives_max links.
bool holds_fat_logical_drive(const image_io* io, std::uint64_t size, std::uint64_t first) {
    std::uint64_t link = first;
    for (int count = 0; count < logical_drives_max; ++count) {
        unsigned char sector[mbr_sector];
        if (!read_bytes(io, size, link * mbr_sector, sector, sizeof sector) || !has_table(sector))
            return false;
        const byte* logical = entry_of(sector, 0);
        if (fat_partition_type(logical[pte_system]) && get32(logical + pte_siz_lba) != 0)
            return true;
        const byte* next = entry_of(sector, 1);
        if (!is_extended(next[pte_system]) || get32(next + pte_st_lba) == 0)
            return false;
        link = first + get32(next + pte_st_lba);
    }
    return false;
}

// What a partition table that names no FAT partition the program may use
// holds instead: a GPT disk, FAT logical drives only, or a file system of
// another kind in one of its partitions.
fat_open_result table_kind(const image_io* io, std::uint64_t size, const unsigned char* mbr) {
    if (!has_table(mbr))
        return fat_no_volume;
    if (is_gpt(io, size, mbr))
        return fat_gpt_disk;
    for (int i = 0; i < mbr_partitions; ++i) {
        const byte* entry = entry_of(mbr, i);
        if (is_extended(entry[pte_system]) &&
            holds_fat_logical_drive(io, size, get32(entry + pte_st_lba)))
            return fat_logical_only;
    }
    for (int i = 0; i < mbr_partitions; ++i) {
        const byte* entry = entry_of(mbr, i);
        std::uint64_t start = get32(entry + pte_st_lba);
        fat_open_result found = entry[pte_system] == 0 || start == 0
                                    ? fat_no_volume
                                    : other_volume_at(io, size, start * mbr_sector);
        if (found != fat_no_volume)
            return found;
    }
    return fat_no_volume;
}

} // namespace

fat_open_result fat_foreign_disk_format(const image_io* io) {
    unsigned char head[head_size] = {};
    std::int64_t signed_size = io->size(io->context);
    if (signed_size < static_cast<std::int64_t>(head_size) ||
        io->read_at(io->context, 0, head, head_size) != 0)
        return fat_no_volume;
    std::uint64_t size = static_cast<std::uint64_t>(signed_size);
    // The longer signatures first: a partition table and ext2's magic
    // number are told by fewer bytes.
    fat_open_result found = emulator_format(io, size, head);
    if (found == fat_no_volume)
        found = signed_volume_at(io, size, 0);
    if (found == fat_no_volume)
        found = table_kind(io, size, head);
    if (found == fat_no_volume)
        found = ext_volume_at(io, size, 0);
    return found;
}

bool fat_vhd_footer(const image_io* io, std::uint64_t size, std::uint64_t* footer) {
    *footer = 0;
    if (size < vhd_footer_size)
        return true;
    unsigned char last[vhd_footer_size];
    if (io->read_at(io->context, size - vhd_footer_size, last, sizeof last) != 0)
        return false;
    if (starts_with(last, "conectix"))
        *footer = vhd_footer_size;
    return true;
}
