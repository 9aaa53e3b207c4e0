#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstring>

using namespace fat_layer;

fat_file fat_open_read(fat_volume* drive, const char* name) {
    begin_call(drive);
    u32 index;
    fat_file slot = usable(drive) ? free_slot(drive) : -1;
    const byte* entry = slot < 0 ? nullptr : find_file(drive, name, &index);
    if (entry == nullptr)
        return -1;
    u32 size = get32(entry + dir_file_size);
    chain_state state;
    u32 first;
    u32 count;
    // Refused before anything is written when its chain is not its own: the
    // run would free it.
    if (!file_chain(drive, index, entry, &state, &first, &count) || state == chain_shared)
        return -1;
    start_file(drive, slot, index, false);
    fat_open_file& file = drive->files[slot];
    file.first = first;
    file.size = size;
    file.cluster = first;
    // Opened all the same: only its reads fail.
    if (state != chain_own) {
        failed_for(drive, fat_failed_broken_chain);
        file_failed(drive, &file);
    }
    return slot;
}

fat_file fat_create(fat_volume* drive, const char* name) {
    begin_call(drive);
    return usable(drive) ? create_file(drive, name, false) : -1;
}

fat_file fat_create_new(fat_volume* drive, const char* name) {
    begin_call(drive);
    return usable(drive) ? create_file(drive, name, true) : -1;
}

int fat_read(fat_volume* drive, fat_file file, char* buffer, int size) {
    begin_call(drive);
    fat_open_file* state = open_file(drive, file);
    if (state == nullptr || state->writing || size < 0)
        return -1;
    if (state->failed)
        return refused_for(drive, state);
    u32 wanted = static_cast<u32>(size);
    u32 left = state->size - state->position;
    if (wanted > left)
        wanted = left;
    u32 done = 0;
    while (done < wanted) {
        u32 within = state->position % drive->geometry.cluster_size;
        u32 index = state->position / drive->geometry.cluster_size;
        if (index != state->cluster_index) {
            u32 next;
            if (!fat_get(drive, state->cluster, &next) || !is_cluster(drive, next)) {
                failed_for(drive, fat_failed_broken_chain);
                file_failed(drive, state);
                return -1;
            }
            state->cluster = next;
            ++state->cluster_index;
        }
        u32 piece = std::min(drive->geometry.cluster_size - within, wanted - done);
        u32 first = state->cluster;
        // The clusters that follow it on the disk join the same host read.
        while (done + piece < wanted) {
            u32 next;
            if (!fat_get(drive, state->cluster, &next)) {
                file_failed(drive, state);
                return -1;
            }
            if (next != state->cluster + 1)
                break;
            state->cluster = next;
            ++state->cluster_index;
            piece += std::min(drive->geometry.cluster_size, wanted - done - piece);
        }
        if (!host_read(drive, cluster_offset(drive, first) + within, buffer + done, piece)) {
            file_failed(drive, state);
            return -1;
        }
        done += piece;
        state->position += piece;
    }
    return static_cast<int>(done);
}

int fat_write(fat_volume* drive, fat_file file, const char* buffer, int size) {
    begin_call(drive);
    fat_open_file* state = open_file(drive, file);
    if (state == nullptr || !state->writing || size < 0 ||
        static_cast<u32>(size) > 0xffffffffu - state->position)
        return -1;
    if (state->failed)
        return refused_for(drive, state);
    u32 done = 0;
    u32 wanted = static_cast<u32>(size);
    while (done < wanted) {
        u32 within = state->position % drive->geometry.cluster_size;
        if (within == 0) {
            // The cluster before is full, or there is none yet.
            u32 cluster = take_cluster(drive, file);
            if (cluster == 0 || state->failed) {
                // Failed already where the search committed the file.
                if (!state->failed)
                    file_failed(drive, state);
                drop_pending(drive, file);
                return refused_for(drive, state);
            }
            state->cluster = cluster;
        }
        u32 piece = std::min(drive->geometry.cluster_size - within, wanted - done);
        u32 first = state->cluster;
        // Free clusters right after it join the same host write.
        while (done + piece < wanted) {
            u32 failures = drive->host_failures;
            u32 next = take_following(drive, file);
            if (drive->host_failures != failures) {
                file_failed(drive, state);
                drop_pending(drive, file);
                return -1;
            }
            if (next == 0)
                break;
            state->cluster = next;
            piece += std::min(drive->geometry.cluster_size, wanted - done - piece);
        }
        if (!host_write(drive, cluster_offset(drive, first) + within, buffer + done, piece)) {
            file_failed(drive, state);
            drop_pending(drive, file);
            return -1;
        }
        done += piece;
        state->position += piece;
        state->size = state->position;
    }
    return 0;
}

int fat_flush(fat_volume* drive, fat_file file) {
    begin_call(drive);
    fat_open_file* state = open_file(drive, file);
    if (state == nullptr)
        return -1;
    if (!state->writing)
        return 0;
    return commit(drive, file, true) ? 0 : -1;
}

int fat_keep_settings(fat_volume* drive, fat_file from, fat_file to) {
    begin_call(drive);
    fat_open_file* source = open_file(drive, from);
    fat_open_file* target = open_file(drive, to);
    if (source == nullptr || target == nullptr || !target->writing)
        return -1;
    if (target->failed)
        return refused_for(drive, target);
    const byte* entry = folder_entry(drive, source->entry);
    if (entry == nullptr)
        return -1;
    target->settings = entry[dir_attr] & hidden_and_system;
    target->settings_changed = true;
    return 0;
}

int fat_close(fat_volume* drive, fat_file file) {
    begin_call(drive);
    fat_open_file* state = open_file(drive, file);
    if (state == nullptr)
        return -1;
    // A file read from has nothing to lose; one written to fails when its
    // data could not all be put on the disk.
    bool ok = !state->writing || commit(drive, file, false);
    drop_pending(drive, file);
    state->open = false;
    return ok ? 0 : -1;
}

int fat_delete(fat_volume* drive, const char* name) {
    begin_call(drive);
    u32 index;
    if (!usable(drive) || !commit_pending(drive))
        return -1;
    byte* entry = find_file(drive, name, &index);
    if (entry == nullptr || entry_is_open(drive, index))
        return -1;
    if ((entry[dir_attr] & am_rdo) != 0) {
        failed_for(drive, fat_failed_read_only);
        return -1;
    }
    chain_state state;
    u32 first;
    u32 count;
    if (!file_chain(drive, index, entry, &state, &first, &count) || !chain_to_free(drive, state) ||
        !delete_long_name(drive, index))
        return -1;
    entry = folder_entry(drive, index);
    if (entry == nullptr)
        return -1;
    entry[dir_name] = dir_deleted_mark;
    folder_changed(drive);
    if (!folder_sync(drive)) {
        // A write that failed may have reached the disk in part: the file
        // is gone where its entry is, with its chain lost.
        entry = folder_entry(drive, index);
        return entry != nullptr && entry[dir_name] == dir_deleted_mark ? 0 : -1;
    }
    // The entry is gone from the disk before its chain is freed, and the
    // file with it: what a failure from here on leaves is lost clusters,
    // which no run needs (each writes in free ones).  So the delete is done
    // whether or not the freeing is, and the freed chain goes to the disk
    // with the next flush, a rename's in a run.
    bool freed = count > 0 ? free_chain_safely(drive, first, count) : host_flush(drive);
    static_cast<void>(freed);
    return 0;
}

int fat_rename(fat_volume* drive, const char* old_name, const char* new_name) {
    begin_call(drive);
    byte wanted[dir_name_size];
    found_entry taken;
    u32 index;
    if (!usable(drive) || !entry_name(new_name, wanted) || !find_entry(drive, wanted, &taken))
        return -1;
    // A new name that is taken is no fault of the disk's.
    if (taken.found) {
        failed_for(drive, fat_failed_none);
        return -1;
    }
    if (find_file(drive, old_name, &index) == nullptr || !delete_long_name(drive, index))
        return -1;
    byte* entry = folder_entry(drive, index);
    if (entry == nullptr)
        return -1;
    std::memcpy(entry, wanted, dir_name_size);
    entry[dir_nt_res] = static_cast<byte>(entry[dir_nt_res] & ~nt_res_lower_case);
    folder_changed(drive);
    return folder_sync(drive) && host_flush(drive) ? 0 : -1;
}
