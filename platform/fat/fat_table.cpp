#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstring>

namespace fat_layer {

// ------------------------------------------------------ why calls fail

void begin_call(fat_volume* volume) {
    volume->failure = fat_failed_other;
}

bool failed_for(fat_volume* volume, fat_failure why) {
    if (volume->failure == fat_failed_other)
        volume->failure = why;
    return false;
}

void file_failed(fat_volume* volume, fat_open_file* file) {
    file->failed = true;
    file->why = volume->failure;
}

int refused_for(fat_volume* volume, const fat_open_file* file) {
    volume->failure = file->why;
    return -1;
}

// ----------------------------------------------------------------- the FAT

u32 end_of_chain(const fat_volume* volume) {
    return volume->entries->end_mark;
}

link_kind kind_of(const fat_volume* volume, u32 value) {
    if (value == 0)
        return link_free;
    if (value >= 2 && value <= volume->geometry.clusters + 1)
        return link_next;
    if (fat_is_end(value, end_of_chain(volume)))
        return link_end;
    return link_broken;
}

bool is_cluster(const fat_volume* volume, u32 cluster) {
    return kind_of(volume, cluster) == link_next;
}

u64 cluster_offset(const fat_volume* volume, u32 cluster) {
    return volume->geometry.data_offset +
           static_cast<u64>(cluster - 2) * volume->geometry.cluster_size;
}

// ---------------------------------------------------------- the entries

namespace {

// The entries of each type of FAT: where a cluster's lies, and its value.
u32 offset12(u32 cluster) {
    return cluster + cluster / 2;
}

u32 offset16(u32 cluster) {
    return cluster * 2;
}

u32 offset32(u32 cluster) {
    return cluster * 4;
}

// A FAT12 entry takes the low twelve bits of the two bytes at it for an
// even cluster, the high twelve for an odd one.
u32 get12(const byte* at, u32 cluster) {
    return (cluster & 1) != 0 ? get16(at) >> 4 : get16(at) & fat12_end_mark;
}

u32 get16_entry(const byte* at, u32 /*cluster*/) {
    return get16(at);
}

u32 get32_entry(const byte* at, u32 /*cluster*/) {
    return get32(at) & fat32_entry_bits;
}

void put12(byte* at, u32 cluster, u32 value) {
    if ((cluster & 1) != 0) {
        at[0] = static_cast<byte>((at[0] & 0x0f) | ((value << 4) & 0xf0));
        at[1] = static_cast<byte>(value >> 4);
    } else {
        at[0] = static_cast<byte>(value);
        at[1] = static_cast<byte>((at[1] & 0xf0) | ((value >> 8) & 0x0f));
    }
}

void put16_entry(byte* at, u32 /*cluster*/, u32 value) {
    put16(at, value);
}

// The top four bits are reserved and kept.
void put32_entry(byte* at, u32 /*cluster*/, u32 value) {
    put32(at, (get32(at) & ~fat32_entry_bits) | (value & fat32_entry_bits));
}

const fat_entry_access fat12_access = {offset12, 2, get12, put12, fat12_end_mark, false};
const fat_entry_access fat16_access = {offset16,       2,    get16_entry, put16_entry,
                                       fat16_end_mark, false};
const fat_entry_access fat32_access = {offset32, 4, get32_entry, put32_entry, fat32_end_mark, true};

} // namespace

const fat_entry_access* entry_access_for(int bits) {
    return bits == 12 ? &fat12_access : bits == 16 ? &fat16_access : &fat32_access;
}

bool fat_get(fat_volume* volume, u32 cluster, u32* value) {
    const fat_entry_access& entries = *volume->entries;
    const byte* at = window_bytes(volume, entries.offset(cluster), entries.width);
    if (at == nullptr)
        return false;
    *value = entries.get(at, cluster);
    return true;
}

bool fat_put(fat_volume* volume, u32 cluster, u32 value) {
    const fat_entry_access& entries = *volume->entries;
    byte* at = window_bytes(volume, entries.offset(cluster), entries.width);
    if (at == nullptr)
        return false;
    entries.put(at, cluster, value);
    window_changed(volume, at, entries.width);
    return true;
}

// Writes FSInfo's free count and the hint where the search for a free
// cluster should start, as the whole sector, so that a write cut short
// leaves them as they were.
bool write_free_count(fat_volume* volume, u32 count) {
    put32(volume->fsinfo + fsi_free_count, count);
    if (volume->next_free != 0)
        put32(volume->fsinfo + fsi_nxt_free, volume->next_free);
    return host_write(volume, volume->geometry.fsinfo_offset, volume->fsinfo,
                      volume->geometry.sector_size);
}

// Before the FAT changes: FSInfo's free count is marked unknown.  A count
// on the disk must be right for the FAT there but for lost clusters: the
// mark is flushed before clusters are freed, and may share the flush of
// clusters taken for a chain that nothing points at yet.
bool begin_fat_change(fat_volume* volume) {
    if (volume->geometry.fsinfo_offset == 0 || volume->free_marked_unknown)
        return true;
    if (!write_free_count(volume, fsi_unknown))
        return false;
    volume->free_marked_unknown = true;
    return true;
}

// Once the mark is on the disk, and the change too or in the same flush:
// the count is set right again where it is known, and the hint to where
// the search ended.  A count FSInfo did not hold, or one a failure left in
// doubt, stays unknown rather than be counted over the whole FAT: FAT32
// allows that, and DOS and fsck.fat count afresh.
bool end_fat_change(fat_volume* volume) {
    if (volume->geometry.fsinfo_offset == 0 || !volume->free_marked_unknown)
        return true;
    if (!write_free_count(volume, volume->free_known ? volume->free_clusters : fsi_unknown))
        return false;
    volume->free_marked_unknown = !volume->free_known;
    return true;
}

void count_freed(fat_volume* volume, u32 count) {
    if (count > volume->geometry.clusters - volume->free_clusters)
        volume->free_known = false;
    else
        volume->free_clusters += count;
}

void count_taken(fat_volume* volume, u32 count) {
    if (count > volume->free_clusters)
        volume->free_known = false;
    else
        volume->free_clusters -= count;
}

// Follows the chain from first to its end, for at most steps entries and
// until the FAT's windows have been loaded more than loads_until times in
// all (ends_cut).  A loop is found as Brent's method finds one, with each
// entry read about twice at most.  At a marked end *last is the chain's
// last cluster; where it runs into a cluster the FAT holds as free, that
// cluster.  *count is the entries walked: at a marked end, the chain's
// length.
chain_end walk_chain(fat_volume* volume, u32 first, u32* last, u32* count, u32 steps,
                     u32 loads_until) {
    *count = 0;
    if (!is_cluster(volume, first))
        return ends_broken;
    u32 cluster = first;
    u32 saved = first;
    u32 power = 1;
    u32 since_saved = 1;
    for (u32 length = 1; length <= volume->geometry.clusters; ++length) {
        if (length > steps)
            return ends_cut;
        u32 next;
        if (!fat_get(volume, cluster, &next))
            return ends_broken;
        *count = length;
        if (volume->fat_loads > loads_until)
            return ends_cut;
        link_kind kind = kind_of(volume, next);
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
bool free_chain(fat_volume* volume, u32 first, u32 count) {
    u32 cluster = first;
    for (u32 i = 0; i < count; ++i) {
        u32 next;
        if (!is_cluster(volume, cluster) || !fat_get(volume, cluster, &next) ||
            !fat_put(volume, cluster, 0))
            return false;
        cluster = next;
    }
    count_freed(volume, count);
    // Without a hint, new clusters are looked for where this file's were.
    if (volume->entries->hinted && volume->next_free == 0)
        volume->next_free = first;
    return true;
}

// Frees a checked chain of count clusters (none, for 0), and the chain
// that an entry let go of, if one waits, in the safe order: FSInfo marked
// unknown and all before flushed (the entries let go of the chains); then
// the FAT copies, each changed sector written once for both chains, left
// to the next flush, with FSInfo still marked.
bool free_chains_marked(fat_volume* volume, u32 first, u32 count) {
    u32 waiting = volume->let_go_count;
    if (count == 0 && waiting == 0)
        return true;
    // Not freed twice, whatever happens.
    volume->let_go_count = 0;
    return begin_fat_change(volume) && host_flush(volume) &&
           (count == 0 || free_chain(volume, first, count)) &&
           (waiting == 0 || free_chain(volume, volume->let_go_first, waiting)) && fat_sync(volume);
}

// As free_chains_marked, with FSInfo set right after, in the same group.
// Freed clusters that do not land are lost clusters, for which the count
// set right is right.
bool free_chain_safely(fat_volume* volume, u32 first, u32 count) {
    return free_chains_marked(volume, first, count) && end_fat_change(volume);
}

// The first free cluster from first to last in *found, 0 for none.  False
// on a failed read.
bool find_free(fat_volume* volume, u32 first, u32 last, u32* found) {
    *found = 0;
    for (u32 cluster = first; cluster <= last; ++cluster) {
        u32 value;
        if (!fat_get(volume, cluster, &value))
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
// pending clusters are set aside before it wraps.
u32 take_cluster(fat_volume* volume, fat_file number) {
    fat_pending& pending = volume->pending;
    if (pending.owner != number && !commit_pending(volume))
        return 0;
    u32 last = volume->geometry.clusters + 1;
    u32 start = pending.owner == number                             ? pending.last + 1
                : volume->entries->hinted && volume->next_free != 0 ? volume->next_free
                                                                    : 2;
    u32 cluster;
    if (!find_free(volume, start, last, &cluster))
        return 0;
    if (cluster == 0 && start > 2) {
        // Below the pending clusters: every free one between them is the
        // file's.  They are set aside only where one is found there.
        u32 below = pending.owner == number ? pending.first : start;
        if ((below > 2 && !find_free(volume, 2, below - 1, &cluster)) ||
            (cluster != 0 && !set_pending_aside(volume, number)))
            return 0;
    }
    // Full but for a chain that is no file's once this one is committed:
    // as DOS empties a file created over first, that chain is freed now.
    bool freed = false;
    if (cluster == 0 && (!free_held_chains(volume, number, &freed) ||
                         (freed && !find_free(volume, 2, last, &cluster))))
        return 0;
    if (cluster == 0) {
        failed_for(volume, fat_failed_full);
        return 0;
    }
    if (pending.owner != number) {
        pending.owner = number;
        pending.first = cluster;
        pending.count = 0;
    }
    pending.last = cluster;
    ++pending.count;
    if (volume->entries->hinted)
        volume->next_free = cluster < last ? cluster + 1 : 2;
    return cluster;
}

// The free cluster right after the file's last pending one, taken for it;
// 0 when that one is not free (or not there), or a read failed.
u32 take_following(fat_volume* volume, fat_file number) {
    fat_pending& pending = volume->pending;
    u32 cluster = pending.last + 1;
    u32 value;
    if (pending.owner != number || cluster > volume->geometry.clusters + 1 ||
        !fat_get(volume, cluster, &value) || value != 0)
        return 0;
    pending.last = cluster;
    ++pending.count;
    if (volume->entries->hinted)
        volume->next_free = cluster < volume->geometry.clusters + 1 ? cluster + 1 : 2;
    return cluster;
}

} // namespace fat_layer
