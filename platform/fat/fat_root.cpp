#include "config_update/upcase_char.h"
#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstring>

namespace fat_layer {

// --------------------------------------------------------- the root folder

// Where an entry of the root folder lies in the image.  On FAT32 the
// clusters of the root folder's chain are kept as far as they have been
// walked, for the run looks entries up many times and the clusters of a
// root folder that grew may lie anywhere in the FAT.
bool entry_offset(fat_volume* volume, u32 index, u64* offset) {
    if (index >= volume->geometry.root_entries)
        return false;
    if (volume->geometry.fat_bits != 32) {
        *offset = volume->geometry.root_offset + static_cast<u64>(index) * dir_entry_size;
        return true;
    }
    u32 per_cluster = volume->geometry.cluster_size / dir_entry_size;
    u32 wanted = index / per_cluster;
    while (volume->root_walk_index < wanted) {
        u32 next;
        if (!fat_get(volume, volume->root_walk_cluster, &next) || !is_cluster(volume, next))
            return false;
        volume->root_walk_cluster = next;
        volume->root_chain[volume->root_walk_index++] = next;
    }
    u32 cluster = wanted == 0 ? volume->geometry.root_cluster : volume->root_chain[wanted - 1];
    *offset =
        cluster_offset(volume, cluster) + static_cast<u64>(index % per_cluster) * dir_entry_size;
    return true;
}

bool folder_sync(fat_volume* volume) {
    fat_folder_sector& sector = volume->folder;
    if (!sector.dirty)
        return true;
    if (!host_write(volume, sector.offset, sector.bytes, volume->geometry.sector_size))
        return false;
    sector.dirty = false;
    return true;
}

// The entry of that index in the cached sector, which is written back and
// replaced if need be; nullptr on failure.  A change to it is marked with
// folder_changed.
byte* folder_entry(fat_volume* volume, u32 index) {
    u64 offset;
    if (!entry_offset(volume, index, &offset))
        return nullptr;
    u64 sector = offset - (offset - volume->geometry.volume_offset) % volume->geometry.sector_size;
    fat_folder_sector& cached = volume->folder;
    if (!cached.valid || cached.offset != sector) {
        if (!folder_sync(volume))
            return nullptr;
        cached.valid = false;
        if (!host_read(volume, sector, cached.bytes, volume->geometry.sector_size))
            return nullptr;
        cached.offset = sector;
        cached.valid = true;
    }
    return cached.bytes + (offset - sector);
}

void folder_changed(fat_volume* volume) {
    volume->folder.dirty = true;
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

// A volume label: the entry of the volume's name, no file's.
bool is_label(const byte* entry) {
    return (entry[dir_attr] & (am_dir | am_vol)) == am_vol;
}

bool same_name(const byte* entry, const byte* name) {
    for (u32 i = 0; i < dir_name_size; ++i) {
        byte c = static_cast<byte>(upcase_char(static_cast<char>(entry[i])));
        if (c != name[i])
            return false;
    }
    return true;
}

byte checksum_of(const byte* name) {
    byte sum = 0;
    for (u32 i = 0; i < dir_name_size; ++i)
        sum = static_cast<byte>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// What a long name's lone part holds: a long name of up to 13 characters
// fits in one part, the only kind that can be an 8.3 name's twin.
struct lone_part {
    bool there;
    byte sum;
    u32 length;
    std::uint16_t text[ldir_chars];
};

// Keeps the entry as the long-name part before the next entry, where it
// is a lone one (the first and last part at once).
void keep_part(const byte* entry, lone_part* part) {
    part->there = is_long_name_part(entry) && entry[ldir_ord] == (ldir_last | 1);
    if (!part->there)
        return;
    part->sum = entry[ldir_chksum];
    part->length = 0;
    for (const ldir_field& field : ldir_name_fields) {
        for (u32 i = 0; i < field.chars; ++i) {
            u32 c = get16(entry + field.offset + std::size_t{2} * i);
            if (c == 0)
                return;
            part->text[part->length++] = static_cast<std::uint16_t>(c);
        }
    }
}

// Whether the long name is the 8.3 name (in the form of an entry) as
// written with its dot, whatever the case of its letters.  Only names of
// ASCII characters are compared: the long name's and the 8.3 name's other
// characters are of different character sets.
bool long_name_is(const lone_part& part, const byte* name) {
    byte text[dir_name_size + 1];
    u32 length = 0;
    for (u32 i = 0; i < dir_name_size; ++i) {
        if (i == 8 && name[8] != ' ')
            text[length++] = '.';
        if (name[i] != ' ')
            text[length++] = name[i];
    }
    if (part.length != length)
        return false;
    for (u32 i = 0; i < length; ++i) {
        u32 c = part.text[i];
        if (c >= 'a' && c <= 'z')
            c -= 32;
        if (c >= 0x80 || c != text[i])
            return false;
    }
    return true;
}

// An entry's 8.3 name as DOS writes it ("CONFIG~1.SYS"), with every byte a
// console might take for more than a letter shown as '?'.
void shown_name(const byte* entry, char* out) {
    u32 length = 0;
    for (u32 i = 0; i < dir_name_size; ++i) {
        if (i == 8 && entry[8] != ' ')
            out[length++] = '.';
        byte c = i == 0 && entry[0] == dir_kanji_e5 ? dir_deleted_mark : entry[i];
        if (c != ' ')
            out[length++] = c > ' ' && c < 0x7f && c != '@' ? static_cast<char>(c) : '?';
    }
    out[length] = '\0';
}

// An entry of another 8.3 name whose long name is the name looked up.
struct long_twin {
    bool found;
    lone_part part;               // its long name
    char name[dir_name_size + 2]; // its 8.3 name, as shown
};

// Notes the entry, of another 8.3 name than name, as the first twin where
// its long name, in the lone part before it, is name.
void note_twin(const lone_part& before, const byte* entry, const byte* name, long_twin* twin) {
    if (twin->found || !before.there || before.sum != checksum_of(entry) ||
        !long_name_is(before, name))
        return;
    twin->found = true;
    twin->part = before;
    shown_name(entry, twin->name);
}

// Notes the entry at index as room for a new one, where it is the first
// free entry.
void note_room(found_entry* found, u32 index, const byte* entry) {
    if (found->has_room)
        return;
    found->has_room = true;
    found->room = index;
    found->room_at_end = entry[dir_name] == dir_end_mark;
}

// Refuses the drive for a name that a file holds as its long name beside
// another 8.3 name: the run would make a second file of that name for every
// tool that shows long names.  The two names kept to be told: the 8.3 file
// of the name where there is one, else the twin, and the long name, or the
// twin's 8.3 name where the long name is spelled as the first.  False.
bool refuse_twin(fat_volume* volume, const found_entry& found, const long_twin& twin) {
    char* first = volume->twin_names[0];
    char* second = volume->twin_names[1];
    const byte* named = found.found ? folder_entry(volume, found.index) : nullptr;
    if (found.found && named == nullptr)
        return false;
    if (named != nullptr)
        shown_name(named, first);
    else
        std::memcpy(first, twin.name, sizeof twin.name);
    for (u32 i = 0; i < twin.part.length; ++i)
        second[i] = static_cast<char>(twin.part.text[i]);
    second[twin.part.length] = '\0';
    if (std::strcmp(first, second) == 0)
        std::memcpy(second, twin.name, sizeof twin.name);
    volume->twins = true;
    volume->damaged = true;
    return false;
}

// Looks the name up, as DOS does: up to the entry that ends the folder,
// skipping deleted and long-name entries and volume labels, which name no
// file (DOS keeps them apart from its files' names).  A folder holds its
// name as a file does.  A second entry of the name marks the drive
// damaged; an entry of another 8.3 name whose long name is this one
// refuses it as twin names do (refuse_twin).  False on a failed read, or
// when the drive is refused.
bool find_entry(fat_volume* volume, const byte* name, found_entry* found) {
    std::memset(found, 0, sizeof *found);
    lone_part part = {};
    long_twin twin = {};
    for (u32 i = 0; i < volume->geometry.root_entries; ++i) {
        const byte* entry = folder_entry(volume, i);
        if (entry == nullptr)
            return false;
        lone_part before = part;
        keep_part(entry, &part);
        if (entry[dir_name] == dir_end_mark || entry[dir_name] == dir_deleted_mark) {
            note_room(found, i, entry);
            if (entry[dir_name] == dir_end_mark)
                break;
            continue;
        }
        if (is_long_name_part(entry) || is_label(entry))
            continue;
        if (!same_name(entry, name)) {
            note_twin(before, entry, name, &twin);
            continue;
        }
        if (found->found) {
            volume->damaged = true;
            return false;
        }
        found->found = true;
        found->is_file = (entry[dir_attr] & (am_dir | am_vol)) == 0;
        found->index = i;
    }
    return !twin.found || refuse_twin(volume, *found, twin);
}

// The first cluster an entry names, or a value no cluster has when the
// entry is not fit for its FAT type.
u32 first_cluster(const fat_volume* volume, const byte* entry) {
    u32 high = get16(entry + dir_fst_clus_hi);
    if (volume->geometry.fat_bits != 32 && high != 0)
        return 1;
    return high << 16 | get16(entry + dir_fst_clus_lo);
}

// The first cluster of another entry, as DOS takes it: on FAT12 and FAT16
// the high word is not part of it.  The checks that keep another file's
// clusters safe take its chain as widely as any reader may.
u32 claimed_cluster(const fat_volume* volume, const byte* entry) {
    u32 high = volume->geometry.fat_bits == 32 ? get16(entry + dir_fst_clus_hi) : 0;
    return high << 16 | get16(entry + dir_fst_clus_lo);
}

void set_first_cluster(const fat_volume* volume, byte* entry, u32 cluster) {
    put16(entry + dir_fst_clus_lo, cluster);
    if (volume->geometry.fat_bits == 32)
        put16(entry + dir_fst_clus_hi, cluster >> 16);
}

void stamp(const fat_volume* volume, byte* entry) {
    put16(entry + dir_lst_acc_date, volume->date); // last access
    put16(entry + dir_wrt_time, volume->time);
    put16(entry + dir_wrt_date, volume->date);
}

// Marks deleted the long-name parts that belong to the entry of that index:
// those just before it, in order, with its checksum.  They go first, in the
// order of the folder, so that a cut-off run leaves no part without its
// entry.  The change is left in the cached sector.
bool delete_long_name(fat_volume* volume, u32 index) {
    const byte* entry = folder_entry(volume, index);
    if (entry == nullptr)
        return false;
    byte sum = checksum_of(entry);
    u32 first = index;
    for (int part = 1; part <= long_name_parts_max && first > 0; ++part) {
        const byte* before = folder_entry(volume, first - 1);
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
        byte* part = folder_entry(volume, i);
        if (part == nullptr)
            return false;
        part[dir_name] = dir_deleted_mark;
        folder_changed(volume);
    }
    return true;
}

} // namespace fat_layer
