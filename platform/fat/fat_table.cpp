#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstring>

namespace fat_layer {

// ---------------------------------------------------------------- the host

bool inside_image(const fat_volume* drive, u64 offset, u64 size) {
    return offset <= drive->image_size && size <= drive->image_size - offset;
}

// Forgets every cached sector; after a failure the image is read afresh,
// and the FSInfo count is no longer known.
void forget(fat_volume* drive) {
    ++drive->host_failures;
    for (fat_window& window : drive->fat) {
        window.length = 0;
        window.dirty = false;
    }
    drive->folder.valid = false;
    drive->folder.dirty = false;
    drive->free_known = false;
}

bool host_read(fat_volume* drive, u64 offset, void* buffer, u64 size) {
    if (!inside_image(drive, offset, size) ||
        drive->io.read_at(drive->io.context, offset, buffer, static_cast<std::size_t>(size)) != 0) {
        forget(drive);
        return false;
    }
    return true;
}

bool host_write(fat_volume* drive, u64 offset, const void* buffer, u64 size) {
    if (!inside_image(drive, offset, size) ||
        drive->io.write_at(drive->io.context, offset, buffer, static_cast<std::size_t>(size)) !=
            0) {
        forget(drive);
        return false;
    }
    return true;
}

bool host_flush(fat_volume* drive) {
    if (drive->io.flush(drive->io.context) != 0) {
        forget(drive);
        return false;
    }
    return true;
}

// ----------------------------------------------------------------- the FAT

u32 end_of_chain(const fat_volume* drive) {
    return drive->geometry.fat_bits == 12   ? 0xfff
           : drive->geometry.fat_bits == 16 ? 0xffff
                                            : 0x0fffffff;
}

link_kind kind_of(const fat_volume* drive, u32 value) {
    if (value == 0)
        return link_free;
    if (value >= 2 && value <= drive->geometry.clusters + 1)
        return link_next;
    u32 end = end_of_chain(drive);
    if (value >= end - 7 && value <= end)
        return link_end;
    return link_broken;
}

bool is_cluster(const fat_volume* drive, u32 cluster) {
    return kind_of(drive, cluster) == link_next;
}

u64 cluster_offset(const fat_volume* drive, u32 cluster) {
    return drive->geometry.data_offset +
           static_cast<u64>(cluster - 2) * drive->geometry.cluster_size;
}

// Writes the sectors of a window that hold changed bytes to every copy.
bool window_sync(fat_volume* drive, fat_window& window) {
    if (!window.dirty)
        return true;
    u32 from = window.dirty_start - window.dirty_start % drive->geometry.sector_size;
    u32 to = std::min(window.length, (window.dirty_end + drive->geometry.sector_size - 1) /
                                         drive->geometry.sector_size * drive->geometry.sector_size);
    for (int copy = 0; copy < drive->geometry.fat_copies; ++copy)
        if (!host_write(drive, drive->geometry.fat_offset[copy] + window.start + from,
                        window.bytes + from, to - from))
            return false;
    window.dirty = false;
    return true;
}

// Writes every change to the FAT that is still in the windows.
bool fat_sync(fat_volume* drive) {
    return window_sync(drive, drive->fat[0]) && window_sync(drive, drive->fat[1]);
}

bool window_holds(const fat_window& window, u32 offset, u32 width) {
    return window.length != 0 && offset >= window.start &&
           offset + width <= window.start + window.length;
}

// Loads a window with the part of the FAT from start, a sector's start;
// the other window lets go of any of it first, so that no byte of the FAT
// is held twice.
bool fat_load(fat_volume* drive, int slot, u32 start) {
    fat_window& window = drive->fat[slot];
    fat_window& other = drive->fat[1 - slot];
    u32 length = std::min(static_cast<u32>(fat_window_size), drive->geometry.fat_size - start);
    if (other.length != 0 && other.start < start + length && start < other.start + other.length) {
        if (!window_sync(drive, other))
            return false;
        other.length = 0;
    }
    if (!window_sync(drive, window))
        return false;
    window.length = 0;
    ++drive->fat_loads;
    if (!host_read(drive, drive->geometry.fat_offset[0] + start, window.bytes, length))
        return false;
    window.start = start;
    window.length = length;
    return true;
}

// The entry of a cluster in a window, which then is the one used last; on
// a miss the window used before it is moved there.  Two windows keep the
// part of the FAT a run searches or walks and that of the chain it frees
// apart, so neither is read again.
byte* fat_entry(fat_volume* drive, u32 cluster) {
    u32 offset = drive->geometry.fat_bits == 12   ? cluster + cluster / 2
                 : drive->geometry.fat_bits == 16 ? cluster * 2
                                                  : cluster * 4;
    u32 width = drive->geometry.fat_bits == 32 ? 4 : 2;
    int slot = window_holds(drive->fat[drive->fat_used], offset, width)       ? drive->fat_used
               : window_holds(drive->fat[1 - drive->fat_used], offset, width) ? 1 - drive->fat_used
                                                                              : -1;
    if (slot < 0) {
        slot = 1 - drive->fat_used;
        // Windows lie at multiples of their size, so that a walk along the
        // FAT reads each part once; an entry across a window's end is read
        // in a window from its own sector.
        u32 start = offset - offset % fat_window_size;
        if (offset + width > start + fat_window_size)
            start = offset - offset % drive->geometry.sector_size;
        if (offset + width > drive->geometry.fat_size || !fat_load(drive, slot, start))
            return nullptr;
    }
    drive->fat_used = slot;
    return drive->fat[slot].bytes + (offset - drive->fat[slot].start);
}

bool fat_get(fat_volume* drive, u32 cluster, u32* value) {
    const byte* entry = fat_entry(drive, cluster);
    if (entry == nullptr)
        return false;
    if (drive->geometry.fat_bits == 12)
        *value = (cluster & 1) != 0 ? get16(entry) >> 4 : get16(entry) & 0xfff;
    else if (drive->geometry.fat_bits == 16)
        *value = get16(entry);
    else
        *value = get32(entry) & 0x0fffffff;
    return true;
}

bool fat_put(fat_volume* drive, u32 cluster, u32 value) {
    byte* entry = fat_entry(drive, cluster);
    if (entry == nullptr)
        return false;
    if (drive->geometry.fat_bits == 12) {
        if ((cluster & 1) != 0) {
            entry[0] = static_cast<byte>((entry[0] & 0x0f) | ((value << 4) & 0xf0));
            entry[1] = static_cast<byte>(value >> 4);
        } else {
            entry[0] = static_cast<byte>(value);
            entry[1] = static_cast<byte>((entry[1] & 0xf0) | ((value >> 8) & 0x0f));
        }
    } else if (drive->geometry.fat_bits == 16) {
        put16(entry, value);
    } else {
        // The top four bits are reserved and kept.
        put32(entry, (get32(entry) & 0xf0000000) | (value & 0x0fffffff));
    }
    fat_window& window = drive->fat[drive->fat_used];
    u32 from = static_cast<u32>(entry - window.bytes);
    u32 to = from + (drive->geometry.fat_bits == 32 ? 4 : 2);
    window.dirty_start = window.dirty ? std::min(window.dirty_start, from) : from;
    window.dirty_end = window.dirty ? std::max(window.dirty_end, to) : to;
    window.dirty = true;
    return true;
}

// Writes FSInfo's free count and the hint where the search for a free
// cluster should start, as the whole sector, so that a write cut short
// leaves them as they were.
bool write_free_count(fat_volume* drive, u32 count) {
    put32(drive->fsinfo + fsi_free_count, count);
    if (drive->next_free != 0)
        put32(drive->fsinfo + fsi_nxt_free, drive->next_free);
    return host_write(drive, drive->geometry.fsinfo_offset, drive->fsinfo,
                      drive->geometry.sector_size);
}

// Before the FAT changes: FSInfo's free count is marked unknown, to be
// flushed before the change.
bool begin_fat_change(fat_volume* drive) {
    if (drive->geometry.fsinfo_offset == 0 || drive->free_marked_unknown)
        return true;
    if (!write_free_count(drive, fsi_unknown))
        return false;
    drive->free_marked_unknown = true;
    return true;
}

// After the change is flushed: the count is set right again where it is
// known, and the hint to where the search ended.  A count FSInfo did not
// hold, or one a failure left in doubt, stays unknown rather than be
// counted over the whole FAT: FAT32 allows that, and DOS and fsck.fat
// count afresh.
bool end_fat_change(fat_volume* drive) {
    if (drive->geometry.fsinfo_offset == 0 || !drive->free_marked_unknown)
        return true;
    if (!write_free_count(drive, drive->free_known ? drive->free_clusters : fsi_unknown))
        return false;
    drive->free_marked_unknown = !drive->free_known;
    return true;
}

void count_freed(fat_volume* drive, u32 count) {
    if (count > drive->geometry.clusters - drive->free_clusters)
        drive->free_known = false;
    else
        drive->free_clusters += count;
}

void count_taken(fat_volume* drive, u32 count) {
    if (count > drive->free_clusters)
        drive->free_known = false;
    else
        drive->free_clusters -= count;
}

// Follows the chain from first to its end, for at most steps entries and
// until the FAT's windows have been loaded more than loads_until times in
// all (ends_cut).  A loop is found as Brent's method finds one, with each
// entry read about twice at most.  At a marked end *last is the chain's
// last cluster; where it runs into a cluster the FAT holds as free, that
// cluster.  *count is the entries walked: at a marked end, the chain's
// length.
chain_end walk_chain(fat_volume* drive, u32 first, u32* last, u32* count, u32 steps,
                     u32 loads_until) {
    *count = 0;
    if (!is_cluster(drive, first))
        return ends_broken;
    u32 cluster = first;
    u32 saved = first;
    u32 power = 1;
    u32 since_saved = 1;
    for (u32 length = 1; length <= drive->geometry.clusters; ++length) {
        if (length > steps)
            return ends_cut;
        u32 next;
        if (!fat_get(drive, cluster, &next))
            return ends_broken;
        *count = length;
        if (drive->fat_loads > loads_until)
            return ends_cut;
        link_kind kind = kind_of(drive, next);
        if (kind == link_end) {
            *last = cluster;
            return ends_marked;
        }
        if (kind == link_free) {
            *last = cluster;
            return ends_free;
        }
        if (kind != link_next || next == saved)
            return ends_broken;
        if (since_saved == power) {
            saved = next;
            power *= 2;
            since_saved = 0;
        }
        cluster = next;
        ++since_saved;
    }
    return ends_broken;
}

// Frees count clusters of a chain that file_chain has found the file's own.
bool free_chain(fat_volume* drive, u32 first, u32 count) {
    u32 cluster = first;
    for (u32 i = 0; i < count; ++i) {
        u32 next;
        if (!is_cluster(drive, cluster) || !fat_get(drive, cluster, &next) ||
            !fat_put(drive, cluster, 0))
            return false;
        cluster = next;
    }
    count_freed(drive, count);
    // Without a hint, new clusters are looked for where this file's were.
    if (drive->geometry.fat_bits == 32 && drive->next_free == 0)
        drive->next_free = first;
    return true;
}

// Frees a checked chain in the safe order: FSInfo marked unknown and all
// before flushed; the FAT copies; flushed; FSInfo set right.
bool free_chain_safely(fat_volume* drive, u32 first, u32 count) {
    return begin_fat_change(drive) && host_flush(drive) && free_chain(drive, first, count) &&
           fat_sync(drive) && host_flush(drive) && end_fat_change(drive);
}

// The first free cluster from first to last in *found, 0 for none.  False
// on a failed read.
bool find_free(fat_volume* drive, u32 first, u32 last, u32* found) {
    *found = 0;
    for (u32 cluster = first; cluster <= last; ++cluster) {
        u32 value;
        if (!fat_get(drive, cluster, &value))
            return false;
        if (value == 0) {
            *found = cluster;
            return true;
        }
    }
    return true;
}

// A free cluster for the file to write on next, or 0 when none is left.
// Clusters are taken upwards, so that every free cluster between the first
// and the last taken is the file's.  The search starts at cluster 2 on
// FAT12 and FAT16, whose FATs are small, and on FAT32 at the hint of
// FSInfo (or where the run freed a chain) and wraps round at the end; the
// pending clusters are committed before it wraps.
u32 take_cluster(fat_volume* drive, fat_file number) {
    fat_pending& pending = drive->pending;
    if (pending.owner != number && !commit_pending(drive))
        return 0;
    u32 last = drive->geometry.clusters + 1;
    u32 start = pending.owner == number                                   ? pending.last + 1
                : drive->geometry.fat_bits == 32 && drive->next_free != 0 ? drive->next_free
                                                                          : 2;
    u32 cluster;
    if (!find_free(drive, start, last, &cluster))
        return 0;
    if (cluster == 0 && start > 2) {
        if ((pending.owner == number && !commit(drive, number, false)) ||
            !find_free(drive, 2, start - 1, &cluster))
            return 0;
    }
    if (cluster == 0)
        return 0;
    if (pending.owner != number) {
        pending.owner = number;
        pending.first = cluster;
        pending.count = 0;
    }
    pending.last = cluster;
    ++pending.count;
    if (drive->geometry.fat_bits == 32)
        drive->next_free = cluster < last ? cluster + 1 : 2;
    return cluster;
}

// The free cluster right after the file's last pending one, taken for it;
// 0 when that one is not free (or not there), or a read failed.
u32 take_following(fat_volume* drive, fat_file number) {
    fat_pending& pending = drive->pending;
    u32 cluster = pending.last + 1;
    u32 value;
    if (pending.owner != number || cluster > drive->geometry.clusters + 1 ||
        !fat_get(drive, cluster, &value) || value != 0)
        return 0;
    pending.last = cluster;
    ++pending.count;
    if (drive->geometry.fat_bits == 32)
        drive->next_free = cluster < drive->geometry.clusters + 1 ? cluster + 1 : 2;
    return cluster;
}

} // namespace fat_layer
