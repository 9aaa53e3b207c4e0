#include "platform/fat/image_drive.h"
#include "platform/fat/disk_format.h"

#include <algorithm>
#include <cstring>

namespace {

typedef std::uint8_t byte;
typedef std::uint32_t u32;
typedef std::uint64_t u64;

const u32 entry_size = 32;
const u32 name_size = 11;
const u32 max_root_entries = 65536; // the most any FAT folder may hold

// Attributes.
const byte read_only_attribute = 0x01;
const byte hidden_and_system = 0x06;
const byte label_attribute = 0x08;
const byte folder_attribute = 0x10;
const byte archive_attribute = 0x20;
const byte long_name_attribute = 0x0f;
const byte long_name_mask = 0x3f;
// The bits of the reserved byte that show the name in lower case.
const byte lower_case_flags = 0x18;

const byte deleted_mark = 0xe5;
const byte kanji_e5 = 0x05;
const byte long_name_last = 0x40;
const int long_name_parts_max = 20;

// FSInfo sector.
const u32 fsinfo_lead = 0x41615252;
const u32 fsinfo_struct = 0x61417272;
const u32 fsinfo_trail = 0xaa550000;
const u32 fsinfo_free = 488;
const u32 fsinfo_next_free = 492;
const u32 unknown_count = 0xffffffff;

u32 get16(const byte* p) {
    return static_cast<u32>(p[0] | (p[1] << 8));
}

u32 get32(const byte* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

void put16(byte* p, u32 value) {
    p[0] = static_cast<byte>(value);
    p[1] = static_cast<byte>(value >> 8);
}

void put32(byte* p, u32 value) {
    put16(p, value);
    put16(p + 2, value >> 16);
}

bool power_of_two(u32 value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// ---------------------------------------------------------------- the host

bool inside_image(const image_drive* drive, u64 offset, u64 size) {
    return offset <= drive->image_size && size <= drive->image_size - offset;
}

// Forgets every cached sector; after a failure the image is read afresh,
// and the FSInfo count is no longer known.
void forget(image_drive* drive) {
    ++drive->host_failures;
    for (image_fat_window& window : drive->fat) {
        window.length = 0;
        window.dirty = false;
    }
    drive->folder.valid = false;
    drive->folder.dirty = false;
    drive->free_known = false;
}

bool host_read(image_drive* drive, u64 offset, void* buffer, u64 size) {
    if (!inside_image(drive, offset, size) ||
        drive->io.read_at(drive->io.context, offset, buffer, static_cast<std::size_t>(size)) != 0) {
        forget(drive);
        return false;
    }
    return true;
}

bool host_write(image_drive* drive, u64 offset, const void* buffer, u64 size) {
    if (!inside_image(drive, offset, size) ||
        drive->io.write_at(drive->io.context, offset, buffer, static_cast<std::size_t>(size)) !=
            0) {
        forget(drive);
        return false;
    }
    return true;
}

bool host_flush(image_drive* drive) {
    if (drive->io.flush(drive->io.context) != 0) {
        forget(drive);
        return false;
    }
    return true;
}

// ----------------------------------------------------------------- the FAT

enum link_kind { link_free, link_next, link_end, link_broken };

u32 end_of_chain(const image_drive* drive) {
    return drive->fat_bits == 12 ? 0xfff : drive->fat_bits == 16 ? 0xffff : 0x0fffffff;
}

link_kind kind_of(const image_drive* drive, u32 value) {
    if (value == 0)
        return link_free;
    if (value >= 2 && value <= drive->clusters + 1)
        return link_next;
    u32 end = end_of_chain(drive);
    if (value >= end - 7 && value <= end)
        return link_end;
    return link_broken;
}

bool is_cluster(const image_drive* drive, u32 cluster) {
    return kind_of(drive, cluster) == link_next;
}

u64 cluster_offset(const image_drive* drive, u32 cluster) {
    return drive->data_offset + static_cast<u64>(cluster - 2) * drive->cluster_size;
}

// Writes the sectors of a window that hold changed bytes to every copy.
bool window_sync(image_drive* drive, image_fat_window& window) {
    if (!window.dirty)
        return true;
    u32 from = window.dirty_start - window.dirty_start % drive->sector_size;
    u32 to = std::min(window.length, (window.dirty_end + drive->sector_size - 1) /
                                         drive->sector_size * drive->sector_size);
    for (int copy = 0; copy < drive->fat_copies; ++copy)
        if (!host_write(drive, drive->fat_offset[copy] + window.start + from, window.bytes + from,
                        to - from))
            return false;
    window.dirty = false;
    return true;
}

// Writes every change to the FAT that is still in the windows.
bool fat_sync(image_drive* drive) {
    return window_sync(drive, drive->fat[0]) && window_sync(drive, drive->fat[1]);
}

bool window_holds(const image_fat_window& window, u32 offset, u32 width) {
    return window.length != 0 && offset >= window.start &&
           offset + width <= window.start + window.length;
}

// Loads a window with the part of the FAT from start, a sector's start;
// the other window lets go of any of it first, so that no byte of the FAT
// is held twice.
bool fat_load(image_drive* drive, int slot, u32 start) {
    image_fat_window& window = drive->fat[slot];
    image_fat_window& other = drive->fat[1 - slot];
    u32 length = std::min(static_cast<u32>(image_fat_window_size), drive->fat_size - start);
    if (other.length != 0 && other.start < start + length && start < other.start + other.length) {
        if (!window_sync(drive, other))
            return false;
        other.length = 0;
    }
    if (!window_sync(drive, window))
        return false;
    window.length = 0;
    if (!host_read(drive, drive->fat_offset[0] + start, window.bytes, length))
        return false;
    window.start = start;
    window.length = length;
    return true;
}

// The entry of a cluster in a window, which then is the one used last; on
// a miss the window used before it is moved there.  Two windows keep the
// part of the FAT a run searches or walks and that of the chain it frees
// apart, so neither is read again.
byte* fat_entry(image_drive* drive, u32 cluster) {
    u32 offset = drive->fat_bits == 12   ? cluster + cluster / 2
                 : drive->fat_bits == 16 ? cluster * 2
                                         : cluster * 4;
    u32 width = drive->fat_bits == 32 ? 4 : 2;
    int slot = window_holds(drive->fat[drive->fat_used], offset, width)       ? drive->fat_used
               : window_holds(drive->fat[1 - drive->fat_used], offset, width) ? 1 - drive->fat_used
                                                                              : -1;
    if (slot < 0) {
        slot = 1 - drive->fat_used;
        // Windows lie at multiples of their size, so that a walk along the
        // FAT reads each part once; an entry across a window's end is read
        // in a window from its own sector.
        u32 start = offset - offset % image_fat_window_size;
        if (offset + width > start + image_fat_window_size)
            start = offset - offset % drive->sector_size;
        if (offset + width > drive->fat_size || !fat_load(drive, slot, start))
            return nullptr;
    }
    drive->fat_used = slot;
    return drive->fat[slot].bytes + (offset - drive->fat[slot].start);
}

bool fat_get(image_drive* drive, u32 cluster, u32* value) {
    const byte* entry = fat_entry(drive, cluster);
    if (entry == nullptr)
        return false;
    if (drive->fat_bits == 12)
        *value = (cluster & 1) != 0 ? get16(entry) >> 4 : get16(entry) & 0xfff;
    else if (drive->fat_bits == 16)
        *value = get16(entry);
    else
        *value = get32(entry) & 0x0fffffff;
    return true;
}

bool fat_put(image_drive* drive, u32 cluster, u32 value) {
    byte* entry = fat_entry(drive, cluster);
    if (entry == nullptr)
        return false;
    if (drive->fat_bits == 12) {
        if ((cluster & 1) != 0) {
            entry[0] = static_cast<byte>((entry[0] & 0x0f) | ((value << 4) & 0xf0));
            entry[1] = static_cast<byte>(value >> 4);
        } else {
            entry[0] = static_cast<byte>(value);
            entry[1] = static_cast<byte>((entry[1] & 0xf0) | ((value >> 8) & 0x0f));
        }
    } else if (drive->fat_bits == 16) {
        put16(entry, value);
    } else {
        // The top four bits are reserved and kept.
        put32(entry, (get32(entry) & 0xf0000000) | (value & 0x0fffffff));
    }
    image_fat_window& window = drive->fat[drive->fat_used];
    u32 from = static_cast<u32>(entry - window.bytes);
    u32 to = from + (drive->fat_bits == 32 ? 4 : 2);
    window.dirty_start = window.dirty ? std::min(window.dirty_start, from) : from;
    window.dirty_end = window.dirty ? std::max(window.dirty_end, to) : to;
    window.dirty = true;
    return true;
}

// Writes FSInfo's free count and the hint where the search for a free
// cluster should start, as the whole sector, so that a write cut short
// leaves them as they were.
bool write_free_count(image_drive* drive, u32 count) {
    put32(drive->fsinfo + fsinfo_free, count);
    if (drive->next_free != 0)
        put32(drive->fsinfo + fsinfo_next_free, drive->next_free);
    return host_write(drive, drive->fsinfo_offset, drive->fsinfo, drive->sector_size);
}

// Before the FAT changes: FSInfo's free count is marked unknown, to be
// flushed before the change.
bool begin_fat_change(image_drive* drive) {
    if (drive->fsinfo_offset == 0 || drive->free_marked_unknown)
        return true;
    if (!write_free_count(drive, unknown_count))
        return false;
    drive->free_marked_unknown = true;
    return true;
}

// After the change is flushed: the count is set right again where it is
// known, and the hint to where the search ended.  A count FSInfo did not
// hold, or one a failure left in doubt, stays unknown rather than be
// counted over the whole FAT: FAT32 allows that, and DOS and fsck.fat
// count afresh.
bool end_fat_change(image_drive* drive) {
    if (drive->fsinfo_offset == 0 || !drive->free_marked_unknown)
        return true;
    if (!write_free_count(drive, drive->free_known ? drive->free_clusters : unknown_count))
        return false;
    drive->free_marked_unknown = !drive->free_known;
    return true;
}

void count_freed(image_drive* drive, u32 count) {
    if (count > drive->clusters - drive->free_clusters)
        drive->free_known = false;
    else
        drive->free_clusters += count;
}

void count_taken(image_drive* drive, u32 count) {
    if (count > drive->free_clusters)
        drive->free_known = false;
    else
        drive->free_clusters -= count;
}

// How a chain ends.
enum chain_end {
    ends_marked, // at an entry that marks its end
    ends_free,   // at a cluster the FAT holds as free
    ends_broken, // outside the volume's clusters, at a reserved or bad entry, in a loop, or at
                 // a failed read
};

// Follows the chain from first to its end.  A loop is found as Brent's
// method finds one, with each entry read about twice at most.  At a marked
// end *last and *count are the chain's last cluster and its length.
chain_end walk_chain(image_drive* drive, u32 first, u32* last, u32* count) {
    if (!is_cluster(drive, first))
        return ends_broken;
    u32 cluster = first;
    u32 saved = first;
    u32 power = 1;
    u32 since_saved = 1;
    for (u32 length = 1; length <= drive->clusters; ++length) {
        u32 next;
        if (!fat_get(drive, cluster, &next))
            return ends_broken;
        link_kind kind = kind_of(drive, next);
        if (kind == link_end) {
            *last = cluster;
            *count = length;
            return ends_marked;
        }
        if (kind == link_free)
            return ends_free;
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
bool free_chain(image_drive* drive, u32 first, u32 count) {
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
    if (drive->fat_bits == 32 && drive->next_free == 0)
        drive->next_free = first;
    return true;
}

// Frees a checked chain in the safe order: FSInfo marked unknown and all
// before flushed; the FAT copies; flushed; FSInfo set right.
bool free_chain_safely(image_drive* drive, u32 first, u32 count) {
    return begin_fat_change(drive) && host_flush(drive) && free_chain(drive, first, count) &&
           fat_sync(drive) && host_flush(drive) && end_fat_change(drive);
}

// --------------------------------------------------------- the root folder

// Where an entry of the root folder lies in the image.
bool entry_offset(image_drive* drive, u32 index, u64* offset) {
    if (index >= drive->root_entries)
        return false;
    if (drive->fat_bits != 32) {
        *offset = drive->root_offset + static_cast<u64>(index) * entry_size;
        return true;
    }
    u32 per_cluster = drive->cluster_size / entry_size;
    u32 wanted = index / per_cluster;
    if (drive->root_walk_index > wanted) {
        drive->root_walk_index = 0;
        drive->root_walk_cluster = drive->root_cluster;
    }
    while (drive->root_walk_index < wanted) {
        u32 next;
        if (!fat_get(drive, drive->root_walk_cluster, &next) || !is_cluster(drive, next))
            return false;
        drive->root_walk_cluster = next;
        ++drive->root_walk_index;
    }
    *offset = cluster_offset(drive, drive->root_walk_cluster) +
              static_cast<u64>(index % per_cluster) * entry_size;
    return true;
}

bool folder_sync(image_drive* drive) {
    image_folder_sector& sector = drive->folder;
    if (!sector.dirty)
        return true;
    if (!host_write(drive, sector.offset, sector.bytes, drive->sector_size))
        return false;
    sector.dirty = false;
    return true;
}

// The entry of that index in the cached sector, which is written back and
// replaced if need be; nullptr on failure.  A change to it is marked with
// folder_changed.
byte* folder_entry(image_drive* drive, u32 index) {
    u64 offset;
    if (!entry_offset(drive, index, &offset))
        return nullptr;
    u64 sector = offset - (offset - drive->volume_offset) % drive->sector_size;
    image_folder_sector& cached = drive->folder;
    if (!cached.valid || cached.offset != sector) {
        if (!folder_sync(drive))
            return nullptr;
        cached.valid = false;
        if (!host_read(drive, sector, cached.bytes, drive->sector_size))
            return nullptr;
        cached.offset = sector;
        cached.valid = true;
    }
    return cached.bytes + (offset - sector);
}

void folder_changed(image_drive* drive) {
    drive->folder.dirty = true;
}

bool is_long_name_part(const byte* entry) {
    return entry[0] != deleted_mark && entry[0] != 0 &&
           (entry[11] & long_name_mask) == long_name_attribute;
}

// An 8.3 name ("CONFIG.SYS") in the form of an entry ("CONFIG  SYS"), upper
// case; false when it is none.
bool entry_name(const char* name, byte* out) {
    static const char refused[] = "\"*+,./:;<=>?[\\]|";
    std::memset(out, ' ', name_size);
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
        out[at + length++] = c >= 'a' && c <= 'z' ? static_cast<byte>(c - 32) : c;
    }
    if (at == 0 && length == 0)
        return false;
    if (out[0] == deleted_mark)
        out[0] = kanji_e5;
    return true;
}

bool same_name(const byte* entry, const byte* name) {
    for (u32 i = 0; i < name_size; ++i) {
        byte c = entry[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<byte>(c - 32);
        if (c != name[i])
            return false;
    }
    return true;
}

// What the root folder holds under a name.
struct found_entry {
    bool found;
    bool is_file; // neither a folder nor a volume label
    u32 index;
    bool has_room;
    u32 room;         // the first free entry
    bool room_at_end; // it marks the end of the folder
};

// Looks the name up, as DOS does: up to the entry that ends the folder,
// skipping deleted and long-name entries.  A second entry of that name
// (none but a volume label may share a file's) marks the drive damaged.
// False on a failed read, or when the drive is damaged.
bool find_entry(image_drive* drive, const byte* name, found_entry* found) {
    std::memset(found, 0, sizeof *found);
    bool named = false; // an entry other than a label has the name
    for (u32 i = 0; i < drive->root_entries; ++i) {
        const byte* entry = folder_entry(drive, i);
        if (entry == nullptr)
            return false;
        if (entry[0] == 0 || entry[0] == deleted_mark) {
            if (!found->has_room) {
                found->has_room = true;
                found->room = i;
                found->room_at_end = entry[0] == 0;
            }
            if (entry[0] == 0)
                return true;
            continue;
        }
        if ((entry[11] & long_name_mask) == long_name_attribute || !same_name(entry, name))
            continue;
        bool label = (entry[11] & (folder_attribute | label_attribute)) == label_attribute;
        if (!label && named) {
            drive->damaged = true;
            return false;
        }
        named = named || !label;
        if (!found->found) {
            found->found = true;
            found->is_file = (entry[11] & (folder_attribute | label_attribute)) == 0;
            found->index = i;
        }
    }
    return true;
}

// The first cluster an entry names, or a value no cluster has when the
// entry is not fit for its FAT type.
u32 first_cluster(const image_drive* drive, const byte* entry) {
    u32 high = get16(entry + 20);
    if (drive->fat_bits != 32 && high != 0)
        return 1;
    return high << 16 | get16(entry + 26);
}

// The first cluster of another entry, as DOS takes it: on FAT12 and FAT16
// the high word is not part of it.  The checks that keep another file's
// clusters safe take its chain as widely as any reader may.
u32 claimed_cluster(const image_drive* drive, const byte* entry) {
    u32 high = drive->fat_bits == 32 ? get16(entry + 20) : 0;
    return high << 16 | get16(entry + 26);
}

void set_first_cluster(const image_drive* drive, byte* entry, u32 cluster) {
    put16(entry + 26, cluster);
    if (drive->fat_bits == 32)
        put16(entry + 20, cluster >> 16);
}

void stamp(const image_drive* drive, byte* entry) {
    put16(entry + 18, drive->date); // last access
    put16(entry + 22, drive->time);
    put16(entry + 24, drive->date);
}

byte checksum_of(const byte* name) {
    byte sum = 0;
    for (u32 i = 0; i < name_size; ++i)
        sum = static_cast<byte>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// Marks deleted the long-name parts that belong to the entry of that index:
// those just before it, in order, with its checksum.  They go first, in the
// order of the folder, so that a cut-off run leaves no part without its
// entry.  The change is left in the cached sector.
bool delete_long_name(image_drive* drive, u32 index) {
    const byte* entry = folder_entry(drive, index);
    if (entry == nullptr)
        return false;
    byte sum = checksum_of(entry);
    u32 first = index;
    for (int part = 1; part <= long_name_parts_max && first > 0; ++part) {
        const byte* before = folder_entry(drive, first - 1);
        if (before == nullptr)
            return false;
        if (!is_long_name_part(before) || before[13] != sum || (before[0] & 0x1f) != part)
            break;
        --first;
        if ((before[0] & long_name_last) != 0)
            break;
    }
    for (u32 i = first; i < index; ++i) {
        byte* part = folder_entry(drive, i);
        if (part == nullptr)
            return false;
        part[0] = deleted_mark;
        folder_changed(drive);
    }
    return true;
}

// ------------------------------------------------------------------ files

// What the chain of a root entry is to its file.
enum chain_state {
    chain_own,    // the file's alone: it may be read, emptied or deleted
    chain_unfit,  // broken, looping, or too short for the size: only refused
    chain_shared, // a cluster of it is another's: the volume is damaged
};

// Whether another chain of the root folder holds the cluster last, which
// ends a chain of the file at index.  Two chains that share a cluster
// share every one after it, so this is whether another chain ends there:
// the root folder's, or that of any other entry in use.
bool others_end_at(image_drive* drive, u32 index, u32 last, bool* shared) {
    u32 failures = drive->host_failures;
    *shared = drive->fat_bits == 32 && drive->root_last == last;
    for (u32 i = 0; i < drive->root_entries && !*shared; ++i) {
        const byte* entry = folder_entry(drive, i);
        if (entry == nullptr)
            return false;
        if (entry[0] == 0)
            break;
        if (i == index || entry[0] == deleted_mark || is_long_name_part(entry))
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
bool file_chain(image_drive* drive, u32 index, const byte* entry, chain_state* state, u32* first,
                u32* count) {
    *first = first_cluster(drive, entry);
    u32 size = get32(entry + 28);
    u64 needed = size == 0 ? 0 : (static_cast<u64>(size) - 1) / drive->cluster_size + 1;
    *count = 0;
    *state = chain_unfit;
    if (*first == 0) {
        if (needed == 0)
            *state = chain_own;
        return true;
    }
    u32 last;
    u32 failures = drive->host_failures;
    if (needed > drive->clusters || walk_chain(drive, *first, &last, count) != ends_marked ||
        *count < needed)
        return drive->host_failures == failures;
    bool shared;
    if (!others_end_at(drive, index, last, &shared))
        return false;
    *state = shared ? chain_shared : chain_own;
    if (shared)
        drive->damaged = true;
    return true;
}

// Whether the drive has a volume open and has not been found damaged.
bool usable(const image_drive* drive) {
    return drive->sector_size != 0 && !drive->damaged;
}

image_open_file* open_file(image_drive* drive, image_file file) {
    if (file < 0 || file >= image_files_max || !drive->files[file].open)
        return nullptr;
    return &drive->files[file];
}

bool entry_is_open(const image_drive* drive, u32 index) {
    return std::any_of(
        drive->files, drive->files + image_files_max,
        [index](const image_open_file& file) { return file.open && file.entry == index; });
}

image_file free_slot(const image_drive* drive) {
    for (int i = 0; i < image_files_max; ++i)
        if (!drive->files[i].open)
            return i;
    return -1;
}

void drop_pending(image_drive* drive, image_file file) {
    if (drive->pending.owner == file)
        drive->pending.owner = -1;
}

// Links the pending clusters into a chain, then onto the file's committed
// chain, each step flushed before the next.
bool link_pending(image_drive* drive, image_open_file* file) {
    const image_pending& pending = drive->pending;
    u32 previous = 0;
    u32 linked = 0;
    for (u32 next = pending.first; next <= pending.last; ++next) {
        u32 value;
        if (!fat_get(drive, next, &value))
            return false;
        if (value != 0)
            continue;
        if (previous != 0 && !fat_put(drive, previous, next))
            return false;
        previous = next;
        ++linked;
    }
    if (linked != pending.count || previous == 0 || !fat_put(drive, previous, end_of_chain(drive)))
        return false;
    count_taken(drive, linked);
    if (!fat_sync(drive))
        return false;
    if (file->committed_last != 0 &&
        !(host_flush(drive) && fat_put(drive, file->committed_last, pending.first) &&
          fat_sync(drive)))
        return false;
    if (file->committed_first == 0)
        file->committed_first = pending.first;
    file->committed_last = previous;
    file->committed_clusters += linked;
    return true;
}

// Puts what was written to a file on the disk: its data, flushed; its new
// chain, flushed; its entry, flushed; then FSInfo's count.  With nothing
// new, only to_disk flushes.  A failure leaves the file failed; the image
// then holds it as last committed.
bool commit(image_drive* drive, image_file number, bool to_disk) {
    image_open_file* file = &drive->files[number];
    if (file->failed)
        return false;
    bool has_pending = drive->pending.owner == number;
    if (!has_pending && file->size == file->committed_size && !file->settings_changed)
        return !to_disk || host_flush(drive);
    bool ok = (!has_pending || begin_fat_change(drive)) && host_flush(drive);
    if (ok && has_pending) {
        ok = link_pending(drive, file) && host_flush(drive);
        drive->pending.owner = -1;
    }
    byte* entry = ok ? folder_entry(drive, file->entry) : nullptr;
    if (entry != nullptr) {
        set_first_cluster(drive, entry, file->committed_first);
        put32(entry + 28, file->size);
        entry[11] = static_cast<byte>(entry[11] | archive_attribute | file->settings);
        stamp(drive, entry);
        folder_changed(drive);
        ok = folder_sync(drive) && host_flush(drive) && (!has_pending || end_fat_change(drive));
    } else {
        ok = false;
    }
    if (!ok) {
        file->failed = true;
        drop_pending(drive, number);
        return false;
    }
    file->committed_size = file->size;
    file->settings_changed = false;
    return true;
}

// Commits the file that owns pending clusters, if any, before the FAT is
// changed for another.
bool commit_pending(image_drive* drive) {
    image_file owner = drive->pending.owner;
    return owner < 0 || commit(drive, owner, false);
}

// The first free cluster from first to last in *found, 0 for none.  False
// on a failed read.
bool find_free(image_drive* drive, u32 first, u32 last, u32* found) {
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
u32 take_cluster(image_drive* drive, image_file number) {
    image_pending& pending = drive->pending;
    if (pending.owner != number && !commit_pending(drive))
        return 0;
    u32 last = drive->clusters + 1;
    u32 start = pending.owner == number                          ? pending.last + 1
                : drive->fat_bits == 32 && drive->next_free != 0 ? drive->next_free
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
    if (drive->fat_bits == 32)
        drive->next_free = cluster < last ? cluster + 1 : 2;
    return cluster;
}

// The free cluster right after the file's last pending one, taken for it;
// 0 when that one is not free (or not there), or a read failed.
u32 take_following(image_drive* drive, image_file number) {
    image_pending& pending = drive->pending;
    u32 cluster = pending.last + 1;
    u32 value;
    if (pending.owner != number || cluster > drive->clusters + 1 ||
        !fat_get(drive, cluster, &value) || value != 0)
        return 0;
    pending.last = cluster;
    ++pending.count;
    if (drive->fat_bits == 32)
        drive->next_free = cluster < drive->clusters + 1 ? cluster + 1 : 2;
    return cluster;
}

image_file start_file(image_drive* drive, image_file slot, u32 index, bool writing) {
    image_open_file& file = drive->files[slot];
    std::memset(&file, 0, sizeof file);
    file.open = true;
    file.writing = writing;
    file.entry = index;
    return slot;
}

// Empties the file of the entry found for writing; false when it may not
// be emptied (read-only, open, a chain that disagrees with its size).
bool empty_file(image_drive* drive, u32 index) {
    byte* entry = folder_entry(drive, index);
    if (entry == nullptr || (entry[11] & read_only_attribute) != 0 || entry_is_open(drive, index))
        return false;
    chain_state state;
    u32 first;
    u32 count;
    if (!file_chain(drive, index, entry, &state, &first, &count) || state != chain_own ||
        (count > 0 && !commit_pending(drive)))
        return false;
    // The entry lets go of its chain, on the disk, before the chain is
    // freed: a cut-off run leaves lost clusters at most.
    entry = folder_entry(drive, index);
    if (entry == nullptr)
        return false;
    set_first_cluster(drive, entry, 0);
    put32(entry + 28, 0);
    entry[11] = archive_attribute;
    stamp(drive, entry);
    folder_changed(drive);
    return folder_sync(drive) && (count == 0 || free_chain_safely(drive, first, count));
}

// Puts a new, empty entry of that name in the free entry found.
bool new_entry(image_drive* drive, const byte* name, const found_entry& found) {
    // An entry after the one that ends the folder must be free too once
    // that one is used.
    if (found.room_at_end && found.room + 1 < drive->root_entries) {
        byte* next = folder_entry(drive, found.room + 1);
        if (next == nullptr)
            return false;
        if (next[0] != 0) {
            std::memset(next, 0, entry_size);
            folder_changed(drive);
        }
    }
    byte* entry = folder_entry(drive, found.room);
    if (entry == nullptr)
        return false;
    std::memset(entry, 0, entry_size);
    std::memcpy(entry, name, name_size);
    entry[11] = archive_attribute;
    stamp(drive, entry);
    put16(entry + 14, drive->time); // created
    put16(entry + 16, drive->date);
    folder_changed(drive);
    return folder_sync(drive);
}

// Whether no chain of the root folder's entries runs into a cluster that
// the FAT holds as free, where a file written now could land and then
// share it.  The entries of open files are left out: they are only read,
// and a read of a chain that is not whole fails.  Such a chain marks the
// drive damaged.  False then, and on a failed read.
bool no_free_claimed(image_drive* drive) {
    u32 failures = drive->host_failures;
    for (u32 i = 0; i < drive->root_entries; ++i) {
        const byte* entry = folder_entry(drive, i);
        if (entry == nullptr)
            return false;
        if (entry[0] == 0)
            break;
        if (entry[0] == deleted_mark || is_long_name_part(entry) || entry_is_open(drive, i))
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

image_file create_file(image_drive* drive, const char* name, bool exclusive) {
    byte wanted[name_size];
    found_entry found;
    image_file slot = free_slot(drive);
    if (slot < 0 || !entry_name(name, wanted) || !find_entry(drive, wanted, &found) ||
        (found.found && exclusive) || !no_free_claimed(drive))
        return -1;
    if (found.found) {
        if (exclusive || !found.is_file || !empty_file(drive, found.index))
            return -1;
        return start_file(drive, slot, found.index, true);
    }
    if (!found.has_room || !new_entry(drive, wanted, found))
        return -1;
    return start_file(drive, slot, found.room, true);
}

// A file of that name: the entry's index, and the entry in the cache.
byte* find_file(image_drive* drive, const char* name, u32* index) {
    byte wanted[name_size];
    found_entry found;
    if (!entry_name(name, wanted) || !find_entry(drive, wanted, &found) || !found.found ||
        !found.is_file)
        return nullptr;
    *index = found.index;
    return folder_entry(drive, found.index);
}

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
    u32 mirror_flags;
    u32 version;
    u32 root_cluster;
    u32 fsinfo;
};

boot_fields fields_of(const byte* boot) {
    boot_fields f;
    f.sector_size = get16(boot + 11);
    f.sectors_per_cluster = boot[13];
    f.reserved = get16(boot + 14);
    f.fats = boot[16];
    f.root_entries = get16(boot + 17);
    f.total = get16(boot + 19) != 0 ? get16(boot + 19) : get32(boot + 32);
    f.fat_sectors = get16(boot + 22);
    f.mirror_flags = 0;
    f.version = 0;
    f.root_cluster = 0;
    f.fsinfo = 0;
    if (f.fat_sectors == 0) {
        f.fat_sectors = get32(boot + 36);
        f.mirror_flags = get16(boot + 40);
        f.version = get16(boot + 42);
        f.root_cluster = get32(boot + 44);
        f.fsinfo = get16(boot + 48);
    }
    return f;
}

bool starts_like_boot_sector(const byte* boot) {
    return boot[0] == 0xeb || boot[0] == 0xe9;
}

// Whether FAT32's FSInfo sector is there, with a count to keep.
bool read_fsinfo(image_drive* drive, const boot_fields& f) {
    if (f.fsinfo == 0 || f.fsinfo >= f.reserved)
        return true;
    u64 offset = drive->volume_offset + static_cast<u64>(f.fsinfo) * drive->sector_size;
    byte* sector = drive->fsinfo;
    if (!host_read(drive, offset, sector, drive->sector_size))
        return false;
    if (get32(sector) != fsinfo_lead || get32(sector + 484) != fsinfo_struct ||
        get32(sector + 508) != fsinfo_trail)
        return true;
    drive->fsinfo_offset = offset;
    drive->free_clusters = get32(sector + fsinfo_free);
    drive->free_known = drive->free_clusters <= drive->clusters;
    drive->free_marked_unknown = drive->free_clusters == unknown_count;
    u32 hint = get32(sector + fsinfo_next_free);
    drive->next_free = is_cluster(drive, hint) ? hint : 0;
    return true;
}

// FAT32: the root folder's chain, which must end within the most entries
// a folder may hold; so a chain that loops is refused too.
bool walk_root(image_drive* drive, bool* fits) {
    u32 per_cluster = drive->cluster_size / entry_size;
    u32 cluster = drive->root_cluster;
    u32 count = 1;
    *fits = false;
    for (;;) {
        u32 next;
        if (!fat_get(drive, cluster, &next))
            return false;
        link_kind kind = kind_of(drive, next);
        if (kind == link_end) {
            drive->root_last = cluster;
            break;
        }
        if (kind != link_next || (count + 1) * per_cluster > max_root_entries)
            return true;
        cluster = next;
        ++count;
    }
    *fits = true;
    drive->root_entries = count * per_cluster;
    drive->root_walk_index = 0;
    drive->root_walk_cluster = drive->root_cluster;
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
    return (size == 512 || size == 1024 || size == 2048 || size == 4096) &&
           (unit <= 512 || size == unit) && power_of_two(f.sectors_per_cluster) &&
           f.sectors_per_cluster <= 128 && size * f.sectors_per_cluster <= 65536;
}

// Checks the boot sector's fields against each other and the FAT rules;
// unit is the sector size the partition table counts in (0: none), which
// the boot sector's must then match, and limit the bytes the volume may
// take.
image_open_result shape_of(const byte* boot, const boot_fields& f, u32 unit, u64 limit,
                           volume_shape* shape) {
    u32 size = f.sector_size;
    if (!sizes_fit(f, unit) || f.reserved == 0 || f.fats == 0 || f.fats > 4 || f.total == 0 ||
        f.fat_sectors == 0)
        return image_bad_fat;
    // A root folder that ends inside a sector is one the FAT rules forbid
    // and tools place the data after differently.
    if (f.root_entries * entry_size % size != 0)
        return image_bad_fat;
    u64 root_sectors = static_cast<u64>(f.root_entries) * entry_size / size;
    shape->before_data = f.reserved + static_cast<u64>(f.fats) * f.fat_sectors + root_sectors;
    if (shape->before_data >= f.total)
        return image_bad_fat;
    u64 clusters = (f.total - shape->before_data) / f.sectors_per_cluster;
    int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    bool fat32_fields = get16(boot + 22) == 0;
    if (clusters == 0 || clusters > 0x0ffffff5 || fat32_fields != (bits == 32) ||
        (bits == 32) != (f.root_entries == 0) || f.version != 0)
        return image_bad_fat;
    shape->clusters = clusters;
    shape->bits = bits;
    shape->fat_needed =
        bits == 12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * static_cast<u64>(bits / 8);
    if (shape->fat_needed > static_cast<u64>(f.fat_sectors) * size)
        return image_bad_fat;
    if (static_cast<u64>(f.total) * size > limit)
        return image_cut_short;
    return image_opened;
}

// FAT32's FAT copies in use: all of them, or only the active one where
// mirroring is off.
bool place_fats(image_drive* drive, const boot_fields& f, u64 fats, u64 fat_bytes) {
    bool mirrored = drive->fat_bits != 32 || (f.mirror_flags & 0x80) == 0;
    u32 active = f.mirror_flags & 0x0f;
    if (!mirrored && active >= f.fats)
        return false;
    drive->fat_copies = mirrored ? static_cast<int>(f.fats) : 1;
    for (int copy = 0; copy < drive->fat_copies; ++copy)
        drive->fat_offset[copy] = fats + fat_bytes * (mirrored ? static_cast<u32>(copy) : active);
    return true;
}

// Sets the drive up for the volume at offset, which may take up to limit
// bytes, with the partition table's unit (0: none).
image_open_result open_volume(image_drive* drive, u64 offset, u64 limit, u32 unit) {
    byte boot[512];
    if (!host_read(drive, offset, boot, sizeof boot))
        return image_unreadable;
    if (!starts_like_boot_sector(boot))
        return image_no_fat;
    boot_fields f = fields_of(boot);
    volume_shape shape;
    image_open_result checked = shape_of(boot, f, unit, limit, &shape);
    if (checked != image_opened)
        return checked;

    u32 size = f.sector_size;
    drive->volume_offset = offset;
    drive->sector_size = size;
    drive->cluster_size = size * f.sectors_per_cluster;
    drive->fat_bits = shape.bits;
    drive->clusters = static_cast<u32>(shape.clusters);
    drive->fat_size = static_cast<u32>((shape.fat_needed + size - 1) / size * size);
    u64 fats = offset + static_cast<u64>(f.reserved) * size;
    u64 fat_bytes = static_cast<u64>(f.fat_sectors) * size;
    if (!place_fats(drive, f, fats, fat_bytes))
        return image_bad_fat;
    drive->root_offset = fats + fat_bytes * f.fats;
    drive->root_entries = f.root_entries;
    drive->data_offset = offset + shape.before_data * size;
    drive->fat[0].length = 0;
    drive->fat[1].length = 0;
    drive->folder.valid = false;
    drive->fsinfo_offset = 0;
    drive->free_known = false;
    drive->free_marked_unknown = false;
    if (shape.bits != 32)
        return image_opened;
    drive->root_cluster = f.root_cluster;
    if (!is_cluster(drive, f.root_cluster))
        return image_bad_fat;
    bool fits;
    if (!read_fsinfo(drive, f) || !walk_root(drive, &fits))
        return image_unreadable;
    return fits ? image_opened : image_bad_fat;
}

bool fat_partition_type(byte type) {
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0b || type == 0x0c ||
           type == 0x0e;
}

// The partition of the MBR's table to open: the first active FAT partition,
// or else the first FAT partition; -1 for none or no table.
int chosen_partition(const byte* mbr) {
    if (mbr[510] != 0x55 || mbr[511] != 0xaa)
        return -1;
    int first = -1;
    for (int i = 0; i < 4; ++i) {
        const byte* part = mbr + 446 + static_cast<std::size_t>(16 * i);
        if (part[0] != 0 && part[0] != 0x80)
            return -1;
        if (!fat_partition_type(part[4]) || get32(part + 8) == 0 || get32(part + 12) == 0)
            continue;
        if (part[0] == 0x80)
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

// Whether the chosen partition shares a sector with another entry of the
// table, which a write through it could then change.
bool overlaps_another(const byte* mbr, int chosen) {
    const byte* part = mbr + 446 + static_cast<std::size_t>(16 * chosen);
    u64 start = get32(part + 8);
    u64 end = start + get32(part + 12);
    for (int i = 0; i < 4; ++i) {
        const byte* other = mbr + 446 + static_cast<std::size_t>(16 * i);
        u64 other_start = get32(other + 8);
        u64 other_end = other_start + get32(other + 12);
        if (i != chosen && other[4] != 0 && other_end > other_start && other_start < end &&
            start < other_end)
            return true;
    }
    return false;
}

image_open_result open_partition(image_drive* drive, const byte* mbr, int chosen) {
    const byte* part = mbr + 446 + static_cast<std::size_t>(16 * chosen);
    u64 start = get32(part + 8);
    u64 length = get32(part + 12);
    if (overlaps_another(mbr, chosen))
        return image_bad_table;
    image_open_result result = image_no_fat;
    // The table counts in the disk's sectors, which are 512 bytes, or those
    // of a disk of larger sectors that its volume's boot sector gives.
    for (u32 unit = 512; unit <= 4096; unit *= 2) {
        u64 offset = start * unit;
        if (offset >= drive->image_size)
            return unit == 512 ? image_cut_short : result;
        u64 room = drive->image_size - offset;
        u64 limit = length * unit < room ? length * unit : room;
        image_open_result tried = open_volume(drive, offset, limit, unit);
        if (tried == image_opened || tried == image_unreadable)
            return tried;
        if (unit == 512)
            result = tried;
    }
    return result;
}

} // namespace

const char* image_damage_line(image_drive* drive) {
    if (!drive->damaged || drive->damage_told)
        return nullptr;
    drive->damage_told = true;
    return "The image of drive @ is damaged: repair it with fsck.fat or CHKDSK first.\n";
}

const char* image_open_failure_line(image_open_result result) {
    switch (result) {
    case image_opened:
        break;
    case image_unreadable:
        return "The image of drive @ cannot be read.\n";
    case image_no_fat:
        return "The image of drive @ holds no FAT file system.\n";
    case image_bad_fat:
        return "The FAT file system in the image of drive @ is damaged.\n";
    case image_cut_short:
        return "The image of drive @ ends before its FAT file system does.\n";
    case image_bad_table:
        return "The partition table in the image of drive @ is damaged.\n";
    case image_qcow2_disk:
        return "The image of drive @ is a qcow2 disk, not a raw one: see the manual page.\n";
    case image_vdi_disk:
        return "The image of drive @ is a VDI disk, not a raw one: see the manual page.\n";
    case image_vmdk_disk:
        return "The image of drive @ is a VMDK disk, not a raw one: see the manual page.\n";
    case image_vhdx_disk:
        return "The image of drive @ is a VHDX disk, not a raw one: see the manual page.\n";
    case image_dynamic_vhd_disk:
        return "The image of drive @ is a dynamic VHD disk, not a raw one: see the manual page.\n";
    case image_differencing_vhd_disk:
        return "The image of drive @ is a differencing VHD disk, not a raw one: see the manual "
               "page.\n";
    }
    return nullptr;
}

image_open_result image_drive_open(image_drive* drive, const image_io* io, std::uint16_t dos_date,
                                   std::uint16_t dos_time) {
    std::memset(drive, 0, sizeof *drive);
    drive->io = *io;
    drive->date = dos_date;
    drive->time = dos_time;
    drive->pending.owner = -1;
    std::int64_t size = io->size(io->context);
    if (size < 0)
        return image_unreadable;
    drive->image_size = static_cast<u64>(size);
    if (drive->image_size < 512)
        return image_no_fat;
    byte first[512];
    if (!host_read(drive, 0, first, sizeof first))
        return image_unreadable;
    image_open_result result = image_no_fat;
    if (starts_like_boot_sector(first)) {
        result = open_volume(drive, 0, drive->image_size, 0);
        if (result == image_opened || result == image_unreadable)
            return result;
    }
    int chosen = chosen_partition(first);
    if (chosen >= 0) {
        image_open_result partitioned = open_partition(drive, first, chosen);
        if (partitioned == image_opened || result == image_no_fat)
            result = partitioned;
    }
    if (result != image_opened)
        drive->sector_size = 0;
    if (result == image_no_fat)
        result = foreign_disk_format(io);
    return result;
}

image_file image_open_read(image_drive* drive, const char* name) {
    u32 index;
    image_file slot = usable(drive) ? free_slot(drive) : -1;
    const byte* entry = slot < 0 ? nullptr : find_file(drive, name, &index);
    if (entry == nullptr)
        return -1;
    u32 size = get32(entry + 28);
    chain_state state;
    u32 first;
    u32 count;
    // Refused before anything is written when its chain is not its own: the
    // run would free it.
    if (!file_chain(drive, index, entry, &state, &first, &count) || state == chain_shared)
        return -1;
    start_file(drive, slot, index, false);
    image_open_file& file = drive->files[slot];
    file.first = first;
    file.size = size;
    file.cluster = first;
    file.failed = state != chain_own;
    return slot;
}

image_file image_create(image_drive* drive, const char* name) {
    return usable(drive) ? create_file(drive, name, false) : -1;
}

image_file image_create_new(image_drive* drive, const char* name) {
    return usable(drive) ? create_file(drive, name, true) : -1;
}

int image_read(image_drive* drive, image_file file, char* buffer, int size) {
    image_open_file* state = open_file(drive, file);
    if (state == nullptr || state->writing || state->failed || size < 0)
        return -1;
    u32 wanted = static_cast<u32>(size);
    u32 left = state->size - state->position;
    if (wanted > left)
        wanted = left;
    u32 done = 0;
    while (done < wanted) {
        u32 within = state->position % drive->cluster_size;
        u32 index = state->position / drive->cluster_size;
        if (index != state->cluster_index) {
            u32 next;
            if (!fat_get(drive, state->cluster, &next) || !is_cluster(drive, next)) {
                state->failed = true;
                return -1;
            }
            state->cluster = next;
            ++state->cluster_index;
        }
        u32 piece = std::min(drive->cluster_size - within, wanted - done);
        u32 first = state->cluster;
        // The clusters that follow it on the disk join the same host read.
        while (done + piece < wanted) {
            u32 next;
            if (!fat_get(drive, state->cluster, &next)) {
                state->failed = true;
                return -1;
            }
            if (next != state->cluster + 1)
                break;
            state->cluster = next;
            ++state->cluster_index;
            piece += std::min(drive->cluster_size, wanted - done - piece);
        }
        if (!host_read(drive, cluster_offset(drive, first) + within, buffer + done, piece)) {
            state->failed = true;
            return -1;
        }
        done += piece;
        state->position += piece;
    }
    return static_cast<int>(done);
}

int image_write(image_drive* drive, image_file file, const char* buffer, int size) {
    image_open_file* state = open_file(drive, file);
    if (state == nullptr || !state->writing || state->failed || size < 0 ||
        static_cast<u32>(size) > 0xffffffffu - state->position)
        return -1;
    u32 done = 0;
    u32 wanted = static_cast<u32>(size);
    while (done < wanted) {
        u32 within = state->position % drive->cluster_size;
        if (within == 0) {
            // The cluster before is full, or there is none yet.
            u32 cluster = take_cluster(drive, file);
            if (cluster == 0 || state->failed) {
                state->failed = true;
                drop_pending(drive, file);
                return -1;
            }
            state->cluster = cluster;
        }
        u32 piece = std::min(drive->cluster_size - within, wanted - done);
        u32 first = state->cluster;
        // Free clusters right after it join the same host write.
        while (done + piece < wanted) {
            u32 failures = drive->host_failures;
            u32 next = take_following(drive, file);
            if (drive->host_failures != failures) {
                state->failed = true;
                drop_pending(drive, file);
                return -1;
            }
            if (next == 0)
                break;
            state->cluster = next;
            piece += std::min(drive->cluster_size, wanted - done - piece);
        }
        if (!host_write(drive, cluster_offset(drive, first) + within, buffer + done, piece)) {
            state->failed = true;
            drop_pending(drive, file);
            return -1;
        }
        done += piece;
        state->position += piece;
        state->size = state->position;
    }
    return 0;
}

int image_flush(image_drive* drive, image_file file) {
    image_open_file* state = open_file(drive, file);
    if (state == nullptr)
        return -1;
    if (!state->writing)
        return 0;
    return commit(drive, file, true) ? 0 : -1;
}

int image_keep_settings(image_drive* drive, image_file from, image_file to) {
    image_open_file* source = open_file(drive, from);
    image_open_file* target = open_file(drive, to);
    if (source == nullptr || target == nullptr || !target->writing || target->failed)
        return -1;
    const byte* entry = folder_entry(drive, source->entry);
    if (entry == nullptr)
        return -1;
    target->settings = entry[11] & hidden_and_system;
    target->settings_changed = true;
    return 0;
}

int image_close(image_drive* drive, image_file file) {
    image_open_file* state = open_file(drive, file);
    if (state == nullptr)
        return -1;
    // A file read from has nothing to lose; one written to fails when its
    // data could not all be put on the disk.
    bool ok = !state->writing || (!state->failed && commit(drive, file, false));
    drop_pending(drive, file);
    state->open = false;
    return ok ? 0 : -1;
}

int image_delete(image_drive* drive, const char* name) {
    u32 index;
    if (!usable(drive) || !commit_pending(drive))
        return -1;
    byte* entry = find_file(drive, name, &index);
    if (entry == nullptr || (entry[11] & read_only_attribute) != 0 || entry_is_open(drive, index))
        return -1;
    chain_state state;
    u32 first;
    u32 count;
    if (!file_chain(drive, index, entry, &state, &first, &count) || state != chain_own ||
        !delete_long_name(drive, index))
        return -1;
    entry = folder_entry(drive, index);
    if (entry == nullptr)
        return -1;
    entry[0] = deleted_mark;
    folder_changed(drive);
    if (!folder_sync(drive)) {
        // A write that failed may have reached the disk in part: the file
        // is gone where its entry is, with its chain lost.
        entry = folder_entry(drive, index);
        return entry != nullptr && entry[0] == deleted_mark ? 0 : -1;
    }
    // The entry is gone from the disk before its chain is freed, and the
    // file with it: what a failure from here on leaves is lost clusters,
    // which no run needs (each writes in free ones).  So the delete is done
    // whether or not the freeing is.
    bool freed = count > 0 ? free_chain_safely(drive, first, count) : host_flush(drive);
    static_cast<void>(freed);
    return 0;
}

int image_rename(image_drive* drive, const char* old_name, const char* new_name) {
    byte wanted[name_size];
    found_entry taken;
    u32 index;
    if (!usable(drive) || !entry_name(new_name, wanted) || !find_entry(drive, wanted, &taken) ||
        taken.found || find_file(drive, old_name, &index) == nullptr ||
        !delete_long_name(drive, index))
        return -1;
    byte* entry = folder_entry(drive, index);
    if (entry == nullptr)
        return -1;
    std::memcpy(entry, wanted, name_size);
    entry[12] = static_cast<byte>(entry[12] & ~lower_case_flags);
    folder_changed(drive);
    return folder_sync(drive) && host_flush(drive) ? 0 : -1;
}
