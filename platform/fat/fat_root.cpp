#include "config_update/upcase_char.h"
#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstring>

namespace fat_layer {

// --------------------------------------------------------- the root folder

// Where an entry of the root folder lies in the image.
bool entry_offset(fat_volume* drive, u32 index, u64* offset) {
    if (index >= drive->geometry.root_entries)
        return false;
    if (drive->geometry.fat_bits != 32) {
        *offset = drive->geometry.root_offset + static_cast<u64>(index) * dir_entry_size;
        return true;
    }
    u32 per_cluster = drive->geometry.cluster_size / dir_entry_size;
    u32 wanted = index / per_cluster;
    if (drive->root_walk_index > wanted) {
        drive->root_walk_index = 0;
        drive->root_walk_cluster = drive->geometry.root_cluster;
    }
    while (drive->root_walk_index < wanted) {
        u32 next;
        if (!fat_get(drive, drive->root_walk_cluster, &next) || !is_cluster(drive, next))
            return false;
        drive->root_walk_cluster = next;
        ++drive->root_walk_index;
    }
    *offset = cluster_offset(drive, drive->root_walk_cluster) +
              static_cast<u64>(index % per_cluster) * dir_entry_size;
    return true;
}

bool folder_sync(fat_volume* drive) {
    fat_folder_sector& sector = drive->folder;
    if (!sector.dirty)
        return true;
    if (!host_write(drive, sector.offset, sector.bytes, drive->geometry.sector_size))
        return false;
    sector.dirty = false;
    return true;
}

// The entry of that index in the cached sector, which is written back and
// replaced if need be; nullptr on failure.  A change to it is marked with
// folder_changed.
byte* folder_entry(fat_volume* drive, u32 index) {
    u64 offset;
    if (!entry_offset(drive, index, &offset))
        return nullptr;
    u64 sector = offset - (offset - drive->geometry.volume_offset) % drive->geometry.sector_size;
    fat_folder_sector& cached = drive->folder;
    if (!cached.valid || cached.offset != sector) {
        if (!folder_sync(drive))
            return nullptr;
        cached.valid = false;
        if (!host_read(drive, sector, cached.bytes, drive->geometry.sector_size))
            return nullptr;
        cached.offset = sector;
        cached.valid = true;
    }
    return cached.bytes + (offset - sector);
}

void folder_changed(fat_volume* drive) {
    drive->folder.dirty = true;
}

bool is_long_name_part(const byte* entry) {
    return entry[dir_name] != dir_deleted_mark && entry[dir_name] != dir_end_mark &&
           (entry[dir_attr] & am_mask) == am_lfn;
}

// An 8.3 name ("CONFIG.SYS") in the form of an entry ("CONFIG  SYS"), upper
// case; false when it is none.
bool entry_name(const char* name, byte* out) {
    static const char refused[] = "\"*+,./:;<=>?[\\]|";
    std::memset(out, ' ', dir_name_size);
    u32 length = 0;
    u32 limit = 8;
    u32 at = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        byte c = static_cast<byte>(*p);
        if (c == '.' && at == 0 && length > 0) {
            at = 8;
            length = 0;
            limit = 3;
            continue;
        }
        if (c <= ' ' || c == 0x7f || std::strchr(refused, c) != nullptr || length == limit)
            return false;
        out[at + length++] = static_cast<byte>(upcase_char(static_cast<char>(c)));
    }
    if (at == 0 && length == 0)
        return false;
    if (out[dir_name] == dir_deleted_mark)
        out[dir_name] = dir_kanji_e5;
    return true;
}

bool same_name(const byte* entry, const byte* name) {
    for (u32 i = 0; i < dir_name_size; ++i) {
        byte c = static_cast<byte>(upcase_char(static_cast<char>(entry[i])));
        if (c != name[i])
            return false;
    }
    return true;
}

// Looks the name up, as DOS does: up to the entry that ends the folder,
// skipping deleted and long-name entries.  A second entry of that name
// (none but a volume label may share a file's) marks the drive damaged.
// False on a failed read, or when the drive is damaged.
bool find_entry(fat_volume* drive, const byte* name, found_entry* found) {
    std::memset(found, 0, sizeof *found);
    bool named = false; // an entry other than a label has the name
    for (u32 i = 0; i < drive->geometry.root_entries; ++i) {
        const byte* entry = folder_entry(drive, i);
        if (entry == nullptr)
            return false;
        if (entry[dir_name] == dir_end_mark || entry[dir_name] == dir_deleted_mark) {
            if (!found->has_room) {
                found->has_room = true;
                found->room = i;
                found->room_at_end = entry[dir_name] == dir_end_mark;
            }
            if (entry[dir_name] == dir_end_mark)
                return true;
            continue;
        }
        if ((entry[dir_attr] & am_mask) == am_lfn || !same_name(entry, name))
            continue;
        bool label = (entry[dir_attr] & (am_dir | am_vol)) == am_vol;
        if (!label && named) {
            drive->damaged = true;
            return false;
        }
        named = named || !label;
        if (!found->found) {
            found->found = true;
            found->is_file = (entry[dir_attr] & (am_dir | am_vol)) == 0;
            found->label = label;
            found->index = i;
        }
    }
    return true;
}

// The first cluster an entry names, or a value no cluster has when the
// entry is not fit for its FAT type.
u32 first_cluster(const fat_volume* drive, const byte* entry) {
    u32 high = get16(entry + dir_fst_clus_hi);
    if (drive->geometry.fat_bits != 32 && high != 0)
        return 1;
    return high << 16 | get16(entry + dir_fst_clus_lo);
}

// The first cluster of another entry, as DOS takes it: on FAT12 and FAT16
// the high word is not part of it.  The checks that keep another file's
// clusters safe take its chain as widely as any reader may.
u32 claimed_cluster(const fat_volume* drive, const byte* entry) {
    u32 high = drive->geometry.fat_bits == 32 ? get16(entry + dir_fst_clus_hi) : 0;
    return high << 16 | get16(entry + dir_fst_clus_lo);
}

void set_first_cluster(const fat_volume* drive, byte* entry, u32 cluster) {
    put16(entry + dir_fst_clus_lo, cluster);
    if (drive->geometry.fat_bits == 32)
        put16(entry + dir_fst_clus_hi, cluster >> 16);
}

void stamp(const fat_volume* drive, byte* entry) {
    put16(entry + dir_lst_acc_date, drive->date); // last access
    put16(entry + dir_wrt_time, drive->time);
    put16(entry + dir_wrt_date, drive->date);
}

byte checksum_of(const byte* name) {
    byte sum = 0;
    for (u32 i = 0; i < dir_name_size; ++i)
        sum = static_cast<byte>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Marks deleted the long-name parts that belong to the entry of that index:
// those just before it, in order, with its checksum.  They go first, in the
// order of the folder, so that a cut-off run leaves no part without its
// entry.  The change is left in the cached sector.
bool delete_long_name(fat_volume* drive, u32 index) {
    const byte* entry = folder_entry(drive, index);
    if (entry == nullptr)
        return false;
    byte sum = checksum_of(entry);
    u32 first = index;
    for (int part = 1; part <= long_name_parts_max && first > 0; ++part) {
        const byte* before = folder_entry(drive, first - 1);
        if (before == nullptr)
            return false;
        if (!is_long_name_part(before) || before[ldir_chksum] != sum ||
            (before[ldir_ord] & ldir_ord_mask) != part)
            break;
        --first;
        if ((before[ldir_ord] & ldir_last) != 0)
            break;
    }
    for (u32 i = first; i < index; ++i) {
        byte* part = folder_entry(drive, i);
        if (part == nullptr)
            return false;
        part[dir_name] = dir_deleted_mark;
        folder_changed(drive);
    }
    return true;
}

// --------------------------------------------------------- the damage checks

// Whether another chain of the root folder holds the cluster last, which
// ends a chain of the file at index.  Two chains that share a cluster
// share every one after it, so this is whether another chain ends there:
// the root folder's, or that of any other entry in use.
bool others_end_at(fat_volume* drive, u32 index, u32 last, bool* shared) {
    u32 failures = drive->host_failures;
    *shared = drive->geometry.fat_bits == 32 && drive->root_last == last;
    for (u32 i = 0; i < drive->geometry.root_entries && !*shared; ++i) {
        const byte* entry = folder_entry(drive, i);
        if (entry == nullptr)
            return false;
        if (entry[dir_name] == dir_end_mark)
            break;
        if (i == index || entry[dir_name] == dir_deleted_mark || is_long_name_part(entry))
            continue;
        u32 other_last;
        u32 other_count;
        *shared = walk_chain(drive, claimed_cluster(drive, entry), &other_last, &other_count) ==
                      ends_marked &&
                  other_last == last;
        if (drive->host_failures != failures)
            return false;
    }
    return true;
}

// The chain of the entry at index, which lies in the cache: its first
// cluster and its length in *first and *count.  A chain that runs on past
// the size is the file's all the same.  A shared chain marks the drive
// damaged.  False on a failed read.  The entry may have left the cache.
bool file_chain(fat_volume* drive, u32 index, const byte* entry, chain_state* state, u32* first,
                u32* count) {
    *first = first_cluster(drive, entry);
    u32 size = get32(entry + dir_file_size);
    u64 needed = size == 0 ? 0 : (static_cast<u64>(size) - 1) / drive->geometry.cluster_size + 1;
    *count = 0;
    *state = chain_unfit;
    if (*first == 0) {
        if (needed == 0)
            *state = chain_own;
        return true;
    }
    u32 last;
    u32 failures = drive->host_failures;
    if (needed > drive->geometry.clusters ||
        walk_chain(drive, *first, &last, count) != ends_marked || *count < needed)
        return drive->host_failures == failures;
    bool shared;
    if (!others_end_at(drive, index, last, &shared))
        return false;
    *state = shared ? chain_shared : chain_own;
    if (shared)
        drive->damaged = true;
    return true;
}

// Whether no chain of the root folder's entries runs into a cluster that
// the FAT holds as free, where a file written now could land and then
// share it.  The entries of open files are left out: they are only read,
// and a read of a chain that is not whole fails.  Such a chain marks the
// drive damaged.  False then, and on a failed read.
bool no_free_claimed(fat_volume* drive) {
    u32 failures = drive->host_failures;
    for (u32 i = 0; i < drive->geometry.root_entries; ++i) {
        const byte* entry = folder_entry(drive, i);
        if (entry == nullptr)
            return false;
        if (entry[dir_name] == dir_end_mark)
            break;
        if (entry[dir_name] == dir_deleted_mark || is_long_name_part(entry) ||
            entry_is_open(drive, i))
            continue;
        u32 last;
        u32 count;
        if (walk_chain(drive, claimed_cluster(drive, entry), &last, &count) == ends_free) {
            drive->damaged = true;
            return false;
        }
        if (drive->host_failures != failures)
            return false;
    }
    return true;
}

} // namespace fat_layer

using namespace fat_layer;

fat_failure fat_why_failed(const fat_volume* drive) {
    return drive->damaged ? fat_failed_damaged : drive->failure;
}
