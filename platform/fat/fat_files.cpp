#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstring>

namespace fat_layer {

// ------------------------------------------------------------------ files

// Whether the drive has a volume open and has not been found damaged.
bool usable(const fat_volume* volume) {
    return volume->geometry.sector_size != 0 && !volume->damaged;
}

fat_open_file* open_file(fat_volume* volume, fat_file file) {
    if (file < 0 || file >= fat_files_max || !volume->files[file].open)
        return nullptr;
    return &volume->files[file];
}

bool entry_is_open(const fat_volume* volume, u32 index) {
    return std::any_of(
        volume->files, volume->files + fat_files_max,
        [index](const fat_open_file& file) { return file.open && file.entry == index; });
}

fat_file free_slot(const fat_volume* volume) {
    for (int i = 0; i < fat_files_max; ++i)
        if (!volume->files[i].open)
            return i;
    return -1;
}

void drop_pending(fat_volume* volume, fat_file file) {
    if (volume->pending.owner == file)
        volume->pending.owner = -1;
}

// Links the pending clusters into a chain, written to every FAT copy.  Onto
// the file's committed chain it is linked only once it is on the disk, so
// that the committed chain never runs into clusters the FAT holds as free.
bool link_pending(fat_volume* volume, fat_open_file* file) {
    const fat_pending& pending = volume->pending;
    u32 previous = 0;
    u32 linked = 0;
    for (u32 next = pending.first; next <= pending.last; ++next) {
        u32 value;
        if (!fat_get(volume, next, &value))
            return false;
        if (value != 0)
            continue;
        if (previous != 0 && !fat_put(volume, previous, next))
            return false;
        previous = next;
        ++linked;
    }
    if (linked != pending.count || previous == 0 ||
        !fat_put(volume, previous, end_of_chain(volume)))
        return false;
    count_taken(volume, linked);
    if (!fat_sync(volume))
        return false;
    // Onto a chain that no entry on the disk points at yet, at once.
    if (file->committed_last != 0 &&
        !((file->entry_unwritten || host_flush(volume)) &&
          fat_put(volume, file->committed_last, pending.first) && fat_sync(volume)))
        return false;
    if (file->committed_first == 0)
        file->committed_first = pending.first;
    file->committed_last = previous;
    file->committed_clusters += linked;
    return true;
}

// A chain that no entry on the disk holds any more waits to be freed with
// the next chain freed; one that waits already is freed first, its writes
// left to the next flush (a failure leaves it lost clusters).
void let_go_of(fat_volume* volume, u32 first, u32 count) {
    if (volume->let_go_count != 0)
        static_cast<void>(free_chain_safely(volume, 0, 0));
    volume->let_go_first = first;
    volume->let_go_count = count;
}

// Puts what was written to a file on the disk in two flushes: its data and
// its new chain, in every FAT copy, with FSInfo's count marked unknown;
// then its entry, which points at them, with FSInfo's count set right.
// Till the entry lands the new clusters are lost clusters at worst, for
// which the count as it was is right, so the mark needs no flush of its
// own.  The entry of a file created over is written there too, in place,
// over the chain it held, which from then on no entry holds: lost clusters
// till a delete frees them, for which the count set right is right.  With
// nothing new, only to_disk flushes.  A failure leaves the file failed; the
// image then holds it as last committed.
bool commit(fat_volume* volume, fat_file number, bool to_disk) {
    fat_open_file* file = &volume->files[number];
    if (file->failed)
        return refused_for(volume, file) == 0;
    bool has_pending = volume->pending.owner == number;
    bool grown = file->size != file->committed_size;
    // The FAT changed for it: new clusters now, or set aside before.
    bool chained = has_pending || (file->entry_unwritten && file->committed_first != 0);
    if (!has_pending && !grown && !file->settings_changed && !file->entry_unwritten)
        return !to_disk || host_flush(volume);
    bool ok = true;
    if (has_pending) {
        ok = begin_fat_change(volume) && link_pending(volume, file) && host_flush(volume);
        volume->pending.owner = -1;
    } else if (grown) {
        // Data in the committed chain's last cluster, under the new size.
        ok = host_flush(volume);
    }
    byte* entry = ok ? folder_entry(volume, file->entry) : nullptr;
    if (entry != nullptr) {
        set_first_cluster(volume, entry, file->committed_first);
        put32(entry + dir_file_size, file->size);
        // A file created over keeps none of the old file's attributes.
        if (file->entry_unwritten)
            entry[dir_attr] = am_arc;
        entry[dir_attr] = static_cast<byte>(entry[dir_attr] | am_arc | file->settings);
        stamp(volume, entry);
        folder_changed(volume);
        ok = folder_sync(volume) && (!chained || end_fat_change(volume)) && host_flush(volume);
    } else {
        ok = false;
    }
    if (!ok) {
        file_failed(volume, file);
        drop_pending(volume, number);
        return false;
    }
    file->entry_unwritten = false;
    file->committed_size = file->size;
    file->settings_changed = false;
    if (file->held_count != 0) {
        let_go_of(volume, file->held_first, file->held_count);
        file->held_count = 0;
    }
    return true;
}

// Links the file's pending clusters into its chain, so that it may take
// clusters elsewhere: where its entry is yet to be written, in every FAT
// copy with FSInfo's count marked unknown, nothing pointing at them till
// its commit (lost clusters at worst); else at a commit.
bool set_pending_aside(fat_volume* volume, fat_file number) {
    fat_open_file* file = &volume->files[number];
    if (volume->pending.owner != number)
        return true;
    if (!file->entry_unwritten)
        return commit(volume, number, false);
    bool ok = begin_fat_change(volume) && link_pending(volume, file);
    volume->pending.owner = -1;
    return ok;
}

// The disk is full but for the chain that the file's entry holds on the
// disk, or one that no entry holds any more: the clusters written so far
// are set aside, FSInfo's count marked unknown on the disk (it would be
// right for neither those nor the chains let go), the entry lets go of its
// chain as DOS empties a file created over, written empty, and the chains
// are freed, after a flush, for the file to write on.  Its commit then
// writes the entry once the whole chain is on the disk, as ever (no chain
// on the disk is longer than its file's size, nor shorter), and sets the
// count right with it.  *freed tells whether there were any.  False on a
// failure.
bool free_held_chains(fat_volume* volume, fat_file number, bool* freed) {
    fat_open_file* file = &volume->files[number];
    *freed = file->held_count != 0 || volume->let_go_count != 0;
    if (!*freed)
        return true;
    if (!set_pending_aside(volume, number) || !begin_fat_change(volume) || !host_flush(volume))
        return false;
    if (file->held_count != 0) {
        byte* entry = folder_entry(volume, file->entry);
        if (entry == nullptr)
            return false;
        set_first_cluster(volume, entry, 0);
        put32(entry + dir_file_size, 0);
        entry[dir_attr] = am_arc;
        stamp(volume, entry);
        folder_changed(volume);
        if (!folder_sync(volume))
            return false;
        let_go_of(volume, file->held_first, file->held_count);
        file->held_count = 0;
    }
    return free_chains_marked(volume, 0, 0);
}

// Commits the file that owns pending clusters, if any, before the FAT is
// changed for another.
bool commit_pending(fat_volume* volume) {
    fat_file owner = volume->pending.owner;
    return owner < 0 || commit(volume, owner, false);
}

fat_file start_file(fat_volume* volume, fat_file slot, u32 index, bool writing) {
    fat_open_file& file = volume->files[slot];
    std::memset(&file, 0, sizeof file);
    file.open = true;
    file.writing = writing;
    file.entry = index;
    return slot;
}

// Whether the chain file_chain found is the file's own to free; false, for
// its reason, when it is not.
bool chain_to_free(fat_volume* volume, chain_state state) {
    return state == chain_own || failed_for(volume, fat_failed_broken_chain);
}

// Takes the entry found over for a file written anew; false when its file
// may not be emptied (read-only, open, a chain that disagrees with its
// size).  Nothing is written: the entry keeps its chain on the disk till
// the new file's commit writes it in place, the new file's clusters fresh
// ones, and a cut-off run leaves the old file whole or, after that
// commit, its clusters lost at most.  In *first and *count, that chain.
bool take_over_entry(fat_volume* volume, u32 index, u32* first, u32* count) {
    byte* entry = folder_entry(volume, index);
    if (entry == nullptr || entry_is_open(volume, index))
        return false;
    if ((entry[dir_attr] & am_rdo) != 0)
        return failed_for(volume, fat_failed_read_only);
    chain_state state;
    return file_chain(volume, index, entry, &state, first, count) && chain_to_free(volume, state);
}

// Puts a new, empty entry of that name in the free entry found, in the
// cached folder sector only: the file's commit writes it once, with the
// file's chain and size, and an empty file is no safer on the disk than
// none.
bool new_entry(fat_volume* volume, const byte* name, const found_entry& found) {
    // An entry after the one that ends the folder must be free too once
    // that one is used.
    if (found.room_at_end && found.room + 1 < volume->geometry.root_entries) {
        byte* next = folder_entry(volume, found.room + 1);
        if (next == nullptr)
            return false;
        if (next[dir_name] != dir_end_mark) {
            std::memset(next, 0, dir_entry_size);
            folder_changed(volume);
        }
    }
    byte* entry = folder_entry(volume, found.room);
    if (entry == nullptr)
        return false;
    std::memset(entry, 0, dir_entry_size);
    std::memcpy(entry, name, dir_name_size);
    entry[dir_attr] = am_arc;
    stamp(volume, entry);
    put16(entry + dir_crt_time, volume->time); // created
    put16(entry + dir_crt_date, volume->date);
    folder_changed(volume);
    return true;
}

// Whether the entry found under a name is a file; false, for its reason,
// when it is a folder (a label names no file, and is never found).
bool found_file(fat_volume* volume, const found_entry& found) {
    return found.is_file || failed_for(volume, fat_failed_folder);
}

fat_file create_file(fat_volume* volume, const char* name, bool exclusive) {
    byte wanted[dir_name_size];
    found_entry found;
    fat_file slot = free_slot(volume);
    if (slot < 0 || !entry_name(name, wanted) || !find_entry(volume, wanted, &found))
        return -1;
    // A name that is taken is no fault of the disk's.
    if (found.found && exclusive) {
        failed_for(volume, fat_failed_none);
        return -1;
    }
    if (!no_free_claimed(volume))
        return -1;
    if (found.found) {
        u32 first;
        u32 count;
        if (!found_file(volume, found) || !take_over_entry(volume, found.index, &first, &count))
            return -1;
        start_file(volume, slot, found.index, true);
        fat_open_file& file = volume->files[slot];
        file.entry_unwritten = true;
        file.held_first = first;
        file.held_count = count;
        return slot;
    }
    if (!found.has_room) {
        failed_for(volume, fat_failed_root_full);
        return -1;
    }
    if (!new_entry(volume, wanted, found))
        return -1;
    start_file(volume, slot, found.room, true);
    volume->files[slot].entry_unwritten = true;
    return slot;
}

// The cached folder sector, changed, is lost to a failed host call: a file
// whose new entry may have been only there has lost it, and fails (one
// created over too, whose entry the disk holds as it was).
void lose_unwritten_entries(fat_volume* volume) {
    if (!volume->folder.dirty)
        return;
    for (int i = 0; i < fat_files_max; ++i) {
        fat_open_file& file = volume->files[i];
        if (file.open && file.entry_unwritten) {
            file.failed = true;
            drop_pending(volume, i);
        }
    }
}

// A file of that name: the entry's index, and the entry in the cache.
byte* find_file(fat_volume* volume, const char* name, u32* index) {
    byte wanted[dir_name_size];
    found_entry found;
    if (!entry_name(name, wanted) || !find_entry(volume, wanted, &found))
        return nullptr;
    if (!found.found) {
        failed_for(volume, fat_failed_none);
        return nullptr;
    }
    if (!found_file(volume, found))
        return nullptr;
    *index = found.index;
    return folder_entry(volume, found.index);
}

} // namespace fat_layer
