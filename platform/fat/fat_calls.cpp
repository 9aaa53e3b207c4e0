#include "platform/fat/fat_internal.h"

#include <algorithm>
#include <cstring>

using namespace fat_layer;

fat_file fat_open_read(fat_volume* volume, const char* name) {
    begin_call(volume);
    u32 index;
    fat_file slot = usable(volume) ? free_slot(volume) : -1;
    const byte* entry = slot < 0 ? nullptr : find_file(volume, name, &index);
    if (entry == nullptr)
        return -1;
    u32 size = get32(entry + dir_file_size);
    byte settings = entry[dir_attr] & hidden_and_system;
    chain_state state;
    u32 first;
    u32 count;
    // Refused before anything is written when its chain is not its own: the
    // run would free it.
    if (!file_chain(volume, index, entry, &state, &first, &count) || state == chain_shared)
        return -1;
    start_file(volume, slot, index, false);
    fat_open_file& file = volume->files[slot];
    file.first = first;
    file.size = size;
    file.cluster = first;
    file.settings = settings;
    // Opened all the same: only its reads fail.
    if (state != chain_own) {
        failed_for(volume, fat_failed_broken_chain);
        file_failed(volume, &file);
    }
    return slot;
}

fat_file fat_create(fat_volume* volume, const char* name) {
    begin_call(volume);
    return usable(volume) ? create_file(volume, name, false) : -1;
}

fat_file fat_create_new(fat_volume* volume, const char* name) {
    begin_call(volume);
    return usable(volume) ? create_file(volume, name, true) : -1;
}

int fat_read(fat_volume* volume, fat_file file, char* buffer, int size) {
    begin_call(volume);
    fat_open_file* state = open_file(volume, file);
    if (state == nullptr || state->writing || size < 0)
        return -1;
    if (state->failed)
        return refused_for(volume, state);
    u32 wanted = static_cast<u32>(size);
    u32 left = state->size - state->position;
    if (wanted > left)
        wanted = left;
    u32 done = 0;
    while (done < wanted) {
        u32 within = state->position % volume->geometry.cluster_size;
        u32 index = state->position / volume->geometry.cluster_size;
        if (index != state->cluster_index) {
            u32 next;
            if (!fat_get(volume, state->cluster, &next) || !is_cluster(volume, next)) {
                failed_for(volume, fat_failed_broken_chain);
                file_failed(volume, state);
                return -1;
            }
            state->cluster = next;
            ++state->cluster_index;
        }
        u32 piece = std::min(volume->geometry.cluster_size - within, wanted - done);
        u32 first = state->cluster;
        // The clusters that follow it on the disk join the same host read.
        while (done + piece < wanted) {
            u32 next;
            if (!fat_get(volume, state->cluster, &next)) {
                file_failed(volume, state);
                return -1;
            }
            if (next != state->cluster + 1)
                break;
            state->cluster = next;
            ++state->cluster_index;
            piece += std::min(volume->geometry.cluster_size, wanted - done - piece);
        }
        if (!host_read(volume, cluster_offset(volume, first) + within, buffer + done, piece)) {
            file_failed(volume, state);
            return -1;
        }
        done += piece;
        state->position += piece;
    }
    return static_cast<int>(done);
}

int fat_write(fat_volume* volume, fat_file file, const char* buffer, int size) {
    begin_call(volume);
    fat_open_file* state = open_file(volume, file);
    if (state == nullptr || !state->writing || size < 0 ||
        static_cast<u32>(size) > 0xffffffffu - state->position)
        return -1;
    if (state->failed)
        return refused_for(volume, state);
    u32 done = 0;
    u32 wanted = static_cast<u32>(size);
    while (done < wanted) {
        u32 within = state->position % volume->geometry.cluster_size;
        if (within == 0) {
            // The cluster before is full, or there is none yet.
            u32 cluster = take_cluster(volume, file);
            if (cluster == 0 || state->failed) {
                // Failed already where the search committed the file.
                if (!state->failed)
                    file_failed(volume, state);
                drop_pending(volume, file);
                return refused_for(volume, state);
            }
            state->cluster = cluster;
        }
        u32 piece = std::min(volume->geometry.cluster_size - within, wanted - done);
        u32 first = state->cluster;
        // Free clusters right after it join the same host write.
        while (done + piece < wanted) {
            u32 failures = volume->host_failures;
            u32 next = take_following(volume, file);
            if (volume->host_failures != failures) {
                file_failed(volume, state);
                drop_pending(volume, file);
                return -1;
            }
            if (next == 0)
                break;
            state->cluster = next;
            piece += std::min(volume->geometry.cluster_size, wanted - done - piece);
        }
        if (!host_write(volume, cluster_offset(volume, first) + within, buffer + done, piece)) {
            file_failed(volume, state);
            drop_pending(volume, file);
            return -1;
        }
        done += piece;
        state->position += piece;
        state->size = state->position;
    }
    return 0;
}

int fat_flush(fat_volume* volume, fat_file file) {
    begin_call(volume);
    fat_open_file* state = open_file(volume, file);
    if (state == nullptr)
        return -1;
    if (!state->writing)
        return 0;
    return commit(volume, file, true) ? 0 : -1;
}

int fat_keep_settings(fat_volume* volume, fat_file from, fat_file to) {
    begin_call(volume);
    fat_open_file* source = open_file(volume, from);
    fat_open_file* target = open_file(volume, to);
    if (source == nullptr || target == nullptr || !target->writing)
        return -1;
    if (target->failed)
        return refused_for(volume, target);
    // A file read from keeps its entry's from the open: the folder sector
    // that holds a new entry unwritten stays in the cache.
    const byte* entry = source->writing ? folder_entry(volume, source->entry) : nullptr;
    if (source->writing && entry == nullptr)
        return -1;
    target->settings = source->writing ? entry[dir_attr] & hidden_and_system : source->settings;
    target->settings_changed = true;
    return 0;
}

int fat_close(fat_volume* volume, fat_file file) {
    begin_call(volume);
    fat_open_file* state = open_file(volume, file);
    if (state == nullptr)
        return -1;
    // A file read from has nothing to lose; one written to fails when its
    // data could not all be put on the disk.
    bool ok = !state->writing || commit(volume, file, false);
    // A file that failed for want of room, with no host call failed, never
    // wrote its entry: the clusters it set aside are no file's, and go
    // with the next chain freed.
    if (!ok && state->entry_unwritten && state->committed_first != 0 && volume->host_failures == 0)
        let_go_of(volume, state->committed_first, state->committed_clusters);
    drop_pending(volume, file);
    state->open = false;
    return ok ? 0 : -1;
}

namespace {

// A delete refused for its file's own reason (none there, open, read-only)
// still frees a chain that an entry let go of, and flushes: the delete is
// where such a chain is freed, and a run refused there ends with it.
int refused_delete(fat_volume* volume) {
    if (volume->let_go_count != 0 && free_chain_safely(volume, 0, 0))
        static_cast<void>(host_flush(volume));
    return -1;
}

} // namespace

int fat_delete(fat_volume* volume, const char* name) {
    begin_call(volume);
    u32 index;
    if (!usable(volume) || !commit_pending(volume))
        return -1;
    byte* entry = find_file(volume, name, &index);
    if (entry == nullptr) {
        // A name not there, or a folder's; a failed read says nothing more.
        return fat_why_failed(volume) == fat_failed_none ||
                       fat_why_failed(volume) == fat_failed_folder
                   ? refused_delete(volume)
                   : -1;
    }
    if (entry_is_open(volume, index))
        return refused_delete(volume);
    if ((entry[dir_attr] & am_rdo) != 0) {
        failed_for(volume, fat_failed_read_only);
        return refused_delete(volume);
    }
    chain_state state;
    u32 first;
    u32 count;
    if (!file_chain(volume, index, entry, &state, &first, &count) ||
        !chain_to_free(volume, state) || !delete_long_name(volume, index))
        return -1;
    entry = folder_entry(volume, index);
    if (entry == nullptr)
        return -1;
    entry[dir_name] = dir_deleted_mark;
    folder_changed(volume);
    if (!folder_sync(volume)) {
        // A write that failed may have reached the disk in part: the file
        // is gone where its entry is, with its chain lost.
        entry = folder_entry(volume, index);
        return entry != nullptr && entry[dir_name] == dir_deleted_mark ? 0 : -1;
    }
    // The entry is gone from the disk before its chain is freed, and the
    // file with it: what a failure from here on leaves is lost clusters,
    // which no run needs (each writes in free ones).  So the delete is done
    // whether or not the freeing is, and the freed chain goes to the disk
    // with the next flush, a rename's in a run, with the chain an entry let
    // go of, if one waits.
    bool freed = count > 0 || volume->let_go_count != 0 ? free_chain_safely(volume, first, count)
                                                        : host_flush(volume);
    static_cast<void>(freed);
    return 0;
}

int fat_rename(fat_volume* volume, const char* old_name, const char* new_name) {
    begin_call(volume);
    byte wanted[dir_name_size];
    found_entry taken;
    u32 index;
    if (!usable(volume) || !entry_name(new_name, wanted) || !find_entry(volume, wanted, &taken))
        return -1;
    // A new name that is taken is no fault of the disk's.
    if (taken.found) {
        failed_for(volume, fat_failed_none);
        return -1;
    }
    if (find_file(volume, old_name, &index) == nullptr || !delete_long_name(volume, index))
        return -1;
    byte* entry = folder_entry(volume, index);
    if (entry == nullptr)
        return -1;
    std::memcpy(entry, wanted, dir_name_size);
    entry[dir_nt_res] = static_cast<byte>(entry[dir_nt_res] & ~nt_res_lower_case);
    folder_changed(volume);
    return folder_sync(volume) && host_flush(volume) ? 0 : -1;
}
