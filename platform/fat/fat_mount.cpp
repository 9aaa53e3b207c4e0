#include "platform/fat/disk_format.h"
#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstring>

namespace fat_layer {

// ---------------------------------------------------------------- opening

// The boot sector's fields, as read.
struct boot_fields {
    u32 sector_size;
    u32 sectors_per_cluster;
    u32 reserved;
    u32 fats;
    u32 root_entries;
    u32 total;
    u32 fat_sectors;
    // This and the three after it are read only from a FAT32 boot sector, and stay 0 otherwise.
    u32 mirror_flags;
    u32 version;
    u32 root_cluster;
    u32 fsinfo;
};

boot_fields fields_of(const byte* boot) {
    boot_fields f;
    f.sector_size = get16(boot + bpb_byts_per_sec);
    f.sectors_per_cluster = boot[bpb_sec_per_clus];
    f.reserved = get16(boot + bpb_rsvd_sec_cnt);
    f.fats = boot[bpb_num_fats];
    f.root_entries = get16(boot + bpb_root_ent_cnt);
    f.total = get16(boot + bpb_tot_sec16) != 0 ? get16(boot + bpb_tot_sec16)
                                               : get32(boot + bpb_tot_sec32);
    f.fat_sectors = get16(boot + bpb_fat_sz16);
    f.mirror_flags = 0;
    f.version = 0;
    f.root_cluster = 0;
    f.fsinfo = 0;
    // A 16-bit FAT size of 0 is the sign of the FAT32 layout. On FAT12 and FAT16 the bytes from
    // offset 36 on hold other things, so they are not read as these fields.
    if (f.fat_sectors == 0) {
        f.fat_sectors = get32(boot + bpb_fat_sz32);
        f.mirror_flags = get16(boot + bpb_ext_flags);
        f.version = get16(boot + bpb_fs_ver);
        f.root_cluster = get32(boot + bpb_root_clus);
        f.fsinfo = get16(boot + bpb_fs_info);
    }
    return f;
}

// A cheap first filter only: an MBR's boot code may start with a jump too, so shape_of has the
// last word.
bool starts_like_boot_sector(const byte* boot) {
    return boot[bs_jmp_boot] == bs_jump_short || boot[bs_jmp_boot] == bs_jump_near;
}

// Whether FAT32's FSInfo sector is there, with a count to keep.
bool read_fsinfo(fat_volume* volume, const boot_fields& f) {
    if (f.fsinfo == 0 || f.fsinfo >= f.reserved)
        return true;
    u64 offset =
        volume->geometry.volume_offset + static_cast<u64>(f.fsinfo) * volume->geometry.sector_size;
    byte* sector = volume->fsinfo;
    if (!host_read(volume, offset, sector, volume->geometry.sector_size))
        return false;
    if (get32(sector + fsi_lead_sig) != fsi_lead || get32(sector + fsi_struc_sig) != fsi_struct ||
        get32(sector + fsi_trail_sig) != fsi_trail)
        return true;
    volume->geometry.fsinfo_offset = offset;
    volume->free_clusters = get32(sector + fsi_free_count);
    volume->free_known = volume->free_clusters <= volume->geometry.clusters;
    volume->free_marked_unknown = volume->free_clusters == fsi_unknown;
    u32 hint = get32(sector + fsi_nxt_free);
    volume->next_free = is_cluster(volume, hint) ? hint : 0;
    return true;
}

// FAT32: the root folder's chain, which must end within the most entries
// a folder may hold; so a chain that loops is refused too.  Its clusters
// are kept, the whole chain walked.
bool walk_root(fat_volume* volume, bool* fits) {
    u32 per_cluster = volume->geometry.cluster_size / dir_entry_size;
    u32 cluster = volume->geometry.root_cluster;
    u32 count = 1;
    *fits = false;
    for (;;) {
        u32 next;
        if (!fat_get(volume, cluster, &next))
            return false;
        link_kind kind = kind_of(volume, next);
        if (kind == link_end) {
            volume->root_last = cluster;
            break;
        }
        if (kind != link_next || (count + 1) * per_cluster > max_root_entries)
            return true;
        cluster = next;
        volume->root_chain[count - 1] = cluster;
        ++count;
    }
    *fits = true;
    volume->geometry.root_entries = count * per_cluster;
    volume->root_walk_index = count - 1;
    volume->root_walk_cluster = cluster;
    return true;
}

// What the boot sector's fields make of the volume.
struct volume_shape {
    u64 before_data; // sectors
    u64 clusters;
    int bits;
    u64 fat_needed; // bytes of a FAT for every cluster
};

bool sizes_fit(const boot_fields& f, u32 unit) {
    u32 size = f.sector_size;
    // A unit of 0 or 512 accepts any of the four sizes, a larger one only its own. Clusters stop
    // at 64 KiB: 16 sectors of 4096 bytes pass, 32 do not.
    return (size == 512 || size == 1024 || size == 2048 || size == 4096) &&
           (unit <= 512 || size == unit) && power_of_two(f.sectors_per_cluster) &&
           f.sectors_per_cluster <= 128 && size * f.sectors_per_cluster <= 65536;
}

// Checks the boot sector's fields against each other and the FAT rules;
// unit is the sector size the partition table counts in (0: none), which
// the boot sector's must then match, and limit the bytes the volume may
// take.
fat_open_result shape_of(const byte* boot, const boot_fields& f, u32 unit, u64 limit,
                         volume_shape* shape) {
    u32 size = f.sector_size;
    if (!sizes_fit(f, unit) || f.reserved == 0 || f.fats == 0 || f.fats > 4 || f.total == 0 ||
        f.fat_sectors == 0)
        return fat_bad_volume;
    // A root folder that ends inside a sector is one the FAT rules forbid
    // and tools place the data after differently.
    if (f.root_entries * dir_entry_size % size != 0)
        return fat_bad_volume;
    u64 root_sectors = static_cast<u64>(f.root_entries) * dir_entry_size / size;
    shape->before_data = f.reserved + static_cast<u64>(f.fats) * f.fat_sectors + root_sectors;
    if (shape->before_data >= f.total)
        return fat_bad_volume;
    u64 clusters = (f.total - shape->before_data) / f.sectors_per_cluster;
    int bits = clusters < fat12_clusters_below ? 12 : clusters < fat16_clusters_below ? 16 : 32;
    bool fat32_fields = get16(boot + bpb_fat_sz16) == 0;
    if (clusters == 0 || clusters > fat32_clusters_max || fat32_fields != (bits == 32) ||
        (bits == 32) != (f.root_entries == 0) || f.version != 0)
        return fat_bad_volume;
    shape->clusters = clusters;
    shape->bits = bits;
    shape->fat_needed =
        bits == 12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * static_cast<u64>(bits / 8);
    if (shape->fat_needed > static_cast<u64>(f.fat_sectors) * size)
        return fat_bad_volume;
    if (static_cast<u64>(f.total) * size > limit)
        return fat_cut_short;
    return fat_opened;
}

// FAT32's FAT copies in use: all of them, or only the active one where
// mirroring is off.
bool place_fats(fat_volume* volume, const boot_fields& f, u64 fats, u64 fat_bytes) {
    bool mirrored = volume->geometry.fat_bits != 32 || (f.mirror_flags & ext_flags_one_fat) == 0;
    u32 active = f.mirror_flags & ext_flags_active;
    if (!mirrored && active >= f.fats)
        return false;
    volume->geometry.fat_copies = mirrored ? static_cast<int>(f.fats) : 1;
    for (int copy = 0; copy < volume->geometry.fat_copies; ++copy)
        volume->geometry.fat_offset[copy] =
            fats + fat_bytes * (mirrored ? static_cast<u32>(copy) : active);
    return true;
}

// Reads ahead, all at once, what every run then reads in turn, each read
// waiting for the one before: the FAT's window where the root folder's
// chain starts (FAT32) or the first (where chains and the search for a
// free cluster start), FAT32's window where the search starts, and the
// root folder's first sector.  A cold disk so serves them side by side.
// A volume opened again (a partition tried in another sector size, then
// taken) is not read ahead again.
void read_ahead(fat_volume* volume) {
    const fat_geometry& g = volume->geometry;
    if (volume->read_ahead_for == g.volume_offset + 1)
        return;
    volume->read_ahead_for = g.volume_offset + 1;
    bool fat32 = g.fat_bits == 32;
    u32 first = fat32 ? g.root_cluster : 2;
    u32 search = fat32 && volume->next_free != 0 ? volume->next_free : 2;
    fat_read_ahead(volume, first);
    if (fat32 && search / (fat_window_size / 4) != first / (fat_window_size / 4))
        fat_read_ahead(volume, search);
    host_read_ahead(volume, fat32 ? cluster_offset(volume, g.root_cluster) : g.root_offset,
                    g.sector_size);
}

// Whether the first two entries of a FAT, value0 and value1, are the boot
// sector's media byte and an end mark, as formatters lay them.
bool fat_begins_right(const fat_volume* volume, u32 value0, u32 value1, byte media) {
    u32 end = end_of_chain(volume);
    u32 state = volume->geometry.fat_bits == 12   ? 0
                : volume->geometry.fat_bits == 16 ? fat16_state_bits
                                                  : fat32_state_bits;
    return value0 == ((end & ~fat_media_bits) | media) && fat_is_end(value1 | state, end);
}

// Whether every copy of the FAT begins as the boot sector's media byte
// says, so that the FATs, and the root folder after them, lie where the
// boot sector puts them.  The first copy is read through its window, which
// the run reads anyway; the others' first entries alone.
bool fats_in_place(fat_volume* volume, const boot_fields& f, byte media, u64 fats, u64 fat_bytes,
                   bool* in_place) {
    u32 value0;
    u32 value1;
    if (!fat_get(volume, 0, &value0) || !fat_get(volume, 1, &value1))
        return false;
    *in_place = fat_begins_right(volume, value0, value1, media);
    const fat_entry_access& entries = *volume->entries;
    for (u32 copy = 1; copy < f.fats && *in_place; ++copy) {
        byte start[8];
        if (!host_read(volume, fats + fat_bytes * copy, start, sizeof start))
            return false;
        *in_place = fat_begins_right(volume, entries.get(start + entries.offset(0), 0),
                                     entries.get(start + entries.offset(1), 1), media);
    }
    return true;
}

// Sets the volume up for the file system at offset, which may take up to limit
// bytes, with the partition table's unit (0: none).
fat_open_result open_volume(fat_volume* volume, u64 offset, u64 limit, u32 unit) {
    byte boot[bs_read_size];
    if (!host_read(volume, offset, boot, sizeof boot))
        return fat_unreadable;
    if (!starts_like_boot_sector(boot))
        return fat_no_volume;
    boot_fields f = fields_of(boot);
    volume_shape shape;
    fat_open_result checked = shape_of(boot, f, unit, limit, &shape);
    if (checked != fat_opened)
        return checked;

    u32 size = f.sector_size;
    volume->geometry.volume_offset = offset;
    volume->geometry.sector_size = size;
    volume->geometry.cluster_size = size * f.sectors_per_cluster;
    volume->geometry.fat_bits = shape.bits;
    volume->entries = entry_access_for(shape.bits);
    volume->geometry.clusters = static_cast<u32>(shape.clusters);
    volume->geometry.fat_size = static_cast<u32>((shape.fat_needed + size - 1) / size * size);
    u64 fats = offset + static_cast<u64>(f.reserved) * size;
    u64 fat_bytes = static_cast<u64>(f.fat_sectors) * size;
    if (!place_fats(volume, f, fats, fat_bytes))
        return fat_bad_volume;
    volume->geometry.root_offset = fats + fat_bytes * f.fats;
    volume->geometry.root_entries = f.root_entries;
    volume->geometry.data_offset = offset + shape.before_data * size;
    volume->fat[0].length = 0;
    volume->fat[1].length = 0;
    volume->folder.valid = false;
    volume->geometry.fsinfo_offset = 0;
    volume->free_known = false;
    volume->free_marked_unknown = false;
    bool in_place;
    if (shape.bits != 32) {
        read_ahead(volume);
        if (!fats_in_place(volume, f, boot[bpb_media], fats, fat_bytes, &in_place))
            return fat_unreadable;
        return in_place ? fat_opened : fat_misplaced_fats;
    }
    volume->geometry.root_cluster = f.root_cluster;
    if (!is_cluster(volume, f.root_cluster))
        return fat_bad_volume;
    if (!read_fsinfo(volume, f))
        return fat_unreadable;
    read_ahead(volume);
    if (!fats_in_place(volume, f, boot[bpb_media], fats, fat_bytes, &in_place))
        return fat_unreadable;
    if (!in_place)
        return fat_misplaced_fats;
    bool fits;
    if (!walk_root(volume, &fits))
        return fat_unreadable;
    return fits ? fat_opened : fat_bad_volume;
}

bool fat_partition_type(byte type) {
    return type == pte_fat12 || type == pte_fat16_small || type == pte_fat16 || type == pte_fat32 ||
           type == pte_fat32_lba || type == pte_fat16_lba;
}

const byte* table_entry(const byte* mbr, int i) {
    return mbr + mbr_table + static_cast<std::size_t>(sz_pte * static_cast<u32>(i));
}

// An entry of sectors is in use, whatever its type, as Linux takes it.
bool in_use(const byte* entry) {
    return get32(entry + pte_siz_lba) != 0;
}

// Whether the first sector holds a partition table, as the BIOS and Linux
// take one: the signature, and every entry's boot indicator 0 or 80h.
bool is_partition_table(const byte* mbr) {
    if (mbr[bs_55aa] != bs_signature_first || mbr[bs_55aa + 1] != bs_signature_second)
        return false;
    for (int i = 0; i < mbr_partitions; ++i) {
        byte boot = table_entry(mbr, i)[pte_boot];
        if (boot != 0 && boot != pte_active)
            return false;
    }
    return true;
}

// Whether the table names a partition of the disk: an entry in use that
// does not start at sector 0.  One that does describes the volume in sector
// 0 itself, as mformat and mkfs.fat --mbr write for a disk of no
// partitions.
bool names_partitions(const byte* mbr) {
    for (int i = 0; i < mbr_partitions; ++i)
        if (in_use(table_entry(mbr, i)) && get32(table_entry(mbr, i) + pte_st_lba) != 0)
            return true;
    return false;
}

// The partition of the table to open: the first active FAT partition, or
// else the first FAT partition; -1 for none.
int chosen_partition(const byte* mbr) {
    int first = -1;
    for (int i = 0; i < mbr_partitions; ++i) {
        const byte* part = table_entry(mbr, i);
        if (!fat_partition_type(part[pte_system]) || get32(part + pte_st_lba) == 0 || !in_use(part))
            continue;
        if (part[pte_boot] == pte_active)
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

// Whether the chosen partition shares a sector with another entry in use,
// which a write through it could then change.
bool overlaps_another(const byte* mbr, int chosen) {
    const byte* part = table_entry(mbr, chosen);
    u64 start = get32(part + pte_st_lba);
    u64 end = start + get32(part + pte_siz_lba);
    for (int i = 0; i < mbr_partitions; ++i) {
        const byte* other = table_entry(mbr, i);
        u64 other_start = get32(other + pte_st_lba);
        u64 other_end = other_start + get32(other + pte_siz_lba);
        if (i != chosen && in_use(other) && other_start < end && start < other_end)
            return true;
    }
    return false;
}

// Opens the chosen partition's volume with the table counted in sectors of
// unit bytes.
fat_open_result open_in_unit(fat_volume* volume, const byte* part, u32 unit) {
    u64 offset = static_cast<u64>(get32(part + pte_st_lba)) * unit;
    if (offset >= volume->image_size)
        return fat_cut_short;
    u64 length = static_cast<u64>(get32(part + pte_siz_lba)) * unit;
    u64 room = volume->image_size - offset;
    return open_volume(volume, offset, length < room ? length : room, unit);
}

// Whether the volume just opened agrees with the table counted in unit:
// every entry in use lies inside the disk, and the boot sector gives the
// partition's start as its hidden sectors and ends where the partition
// does.
bool agrees_with_table(fat_volume* volume, const byte* mbr, int chosen, u32 unit, bool* agrees) {
    byte boot[bs_read_size];
    if (!host_read(volume, volume->geometry.volume_offset, boot, sizeof boot))
        return false;
    boot_fields f = fields_of(boot);
    const byte* part = table_entry(mbr, chosen);
    *agrees = static_cast<u64>(get32(boot + bpb_hidd_sec)) * f.sector_size ==
                  static_cast<u64>(get32(part + pte_st_lba)) * unit &&
              static_cast<u64>(f.total) * f.sector_size ==
                  static_cast<u64>(get32(part + pte_siz_lba)) * unit;
    for (int i = 0; i < mbr_partitions; ++i) {
        const byte* entry = table_entry(mbr, i);
        u64 end = static_cast<u64>(get32(entry + pte_st_lba)) + get32(entry + pte_siz_lba);
        if (in_use(entry) && end * unit > volume->image_size)
            *agrees = false;
    }
    return true;
}

// The table counts in the disk's sectors, which are 512 bytes, or those of
// a disk of larger sectors that its volume's boot sector gives.  Where more
// than one count finds a volume, the one whose volume alone agrees with the
// table is taken; with none or several, the table is ambiguous.
fat_open_result open_partition(fat_volume* volume, const byte* mbr, int chosen) {
    if (overlaps_another(mbr, chosen))
        return fat_bad_table;
    const byte* part = table_entry(mbr, chosen);
    fat_open_result result = fat_no_volume;
    int found = 0;
    int agreeing = 0;
    u32 found_unit = 0;
    u32 agreeing_unit = 0;
    for (u32 unit = 512; unit <= 4096; unit *= 2) {
        fat_open_result tried = open_in_unit(volume, part, unit);
        if (tried == fat_unreadable)
            return tried;
        if (unit == 512)
            result = tried;
        if (tried != fat_opened)
            continue;
        bool agrees;
        if (!agrees_with_table(volume, mbr, chosen, unit, &agrees))
            return fat_unreadable;
        ++found;
        found_unit = unit;
        agreeing += agrees ? 1 : 0;
        agreeing_unit = agrees ? unit : agreeing_unit;
    }
    if (found == 0)
        return result;
    if (found > 1 && agreeing != 1)
        return fat_ambiguous_table;
    // Opened again: the counts tried after it may have changed the volume.
    return open_in_unit(volume, part, found == 1 ? found_unit : agreeing_unit);
}

// The volume of the disk: the chosen partition's where the first sector
// holds a table that names partitions, which no volume in sector 0 may then
// overlap; else the one in sector 0.  *in_partition tells whether a
// partition of the table was chosen.
fat_open_result find_volume(fat_volume* volume, bool* in_partition) {
    *in_partition = false;
    byte first[bs_read_size];
    if (volume->image_size < bs_read_size)
        return fat_no_volume;
    if (!host_read(volume, 0, first, sizeof first))
        return fat_unreadable;
    if (!is_partition_table(first) || !names_partitions(first))
        return starts_like_boot_sector(first) ? open_volume(volume, 0, volume->image_size, 0)
                                              : fat_no_volume;
    int chosen = chosen_partition(first);
    *in_partition = chosen >= 0;
    fat_open_result result = chosen >= 0 ? open_partition(volume, first, chosen) : fat_no_volume;
    if (result != fat_no_volume || !starts_like_boot_sector(first))
        return result;
    // No FAT partition, and a boot sector the table was written over.
    fat_open_result old = open_volume(volume, 0, volume->image_size, 0);
    return old == fat_opened ? fat_table_over_volume : old == fat_unreadable ? old : result;
}

} // namespace fat_layer

using namespace fat_layer;

fat_open_result fat_volume_open(fat_volume* volume, const image_io* io, std::uint16_t dos_date,
                                std::uint16_t dos_time) {
    std::memset(volume, 0, sizeof *volume);
    volume->io = *io;
    volume->date = dos_date;
    volume->time = dos_time;
    volume->pending.owner = -1;
    std::int64_t size = io->size(io->context);
    std::uint64_t footer;
    if (size < 0 || !fat_vhd_footer(io, static_cast<u64>(size), &footer))
        return fat_unreadable;
    // A fixed VHD's footer is no part of the disk: after this, nothing is
    // read or written there.
    volume->image_size = static_cast<u64>(size) - footer;
    bool in_partition;
    fat_open_result result = find_volume(volume, &in_partition);
    if (result == fat_cut_short && footer != 0) {
        volume->image_size = static_cast<u64>(size);
        if (find_volume(volume, &in_partition) == fat_opened)
            result = fat_into_vhd_footer;
        volume->image_size = static_cast<u64>(size) - footer;
    }
    if (result != fat_opened)
        volume->geometry.sector_size = 0;
    // No FAT was found: no boot sector, or in sector 0 one of another file
    // system (NTFS and exFAT start like FAT's) where no partition was chosen.
    if (result == fat_no_volume || (result == fat_bad_volume && !in_partition)) {
        fat_open_result foreign = fat_foreign_disk_format(io);
        if (foreign != fat_no_volume)
            result = foreign;
    }
    return result;
}
