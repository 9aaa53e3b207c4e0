// The host file and the FAT's windows onto it (as dosfstools' io.c): every
// read and write of the image goes through here, held to the image, and a
// failure forgets what was cached.
#include "platform/fat/fat_internal.h"

#include <algorithm>

namespace fat_layer {

// ---------------------------------------------------------------- the host

bool inside_image(const fat_volume* volume, u64 offset, u64 size) {
    return offset <= volume->image_size && size <= volume->image_size - offset;
}

// Counts a failed host call and drops every cached sector: after a failure
// the image is read afresh, and the FSInfo count is no longer known.
void drop_caches_after_failure(fat_volume* volume) {
    ++volume->host_failures;
    lose_unwritten_entries(volume);
    for (fat_window& window : volume->fat) {
        window.length = 0;
        window.dirty = false;
    }
    volume->folder.valid = false;
    volume->folder.dirty = false;
    volume->free_known = false;
}

bool host_read(fat_volume* volume, u64 offset, void* buffer, u64 size) {
    if (!inside_image(volume, offset, size) ||
        volume->io.read_at(volume->io.context, offset, buffer, static_cast<std::size_t>(size)) !=
            0) {
        drop_caches_after_failure(volume);
        return failed_for(volume, fat_failed_read);
    }
    return true;
}

bool host_write(fat_volume* volume, u64 offset, const void* buffer, u64 size) {
    if (volume->broken_chain_met) {
        drop_caches_after_failure(volume);
        return failed_for(volume, fat_failed_broken_chain);
    }
    if (!inside_image(volume, offset, size) ||
        volume->io.write_at(volume->io.context, offset, buffer, static_cast<std::size_t>(size)) !=
            0) {
        drop_caches_after_failure(volume);
        return failed_for(volume, fat_failed_write);
    }
    return true;
}

// Asks the host to read bytes the drive will soon read, where it can.
void host_read_ahead(fat_volume* volume, u64 offset, u64 size) {
    if (volume->io.read_ahead != nullptr && inside_image(volume, offset, size))
        volume->io.read_ahead(volume->io.context, offset, static_cast<std::size_t>(size));
}

bool host_flush(fat_volume* volume) {
    if (volume->io.flush(volume->io.context) != 0) {
        drop_caches_after_failure(volume);
        return failed_for(volume, fat_failed_write);
    }
    return true;
}

// ------------------------------------------------------- the FAT's windows

// Writes the sectors of a window that hold changed bytes to every copy.
bool window_sync(fat_volume* volume, fat_window& window) {
    if (!window.dirty)
        return true;
    u32 from = window.dirty_start - window.dirty_start % volume->geometry.sector_size;
    u32 to =
        std::min(window.length, (window.dirty_end + volume->geometry.sector_size - 1) /
                                    volume->geometry.sector_size * volume->geometry.sector_size);
    for (int copy = 0; copy < volume->geometry.fat_copies; ++copy)
        if (!host_write(volume, volume->geometry.fat_offset[copy] + window.start + from,
                        window.bytes + from, to - from))
            return false;
    window.dirty = false;
    return true;
}

// Writes every change to the FAT that is still in the windows.
bool fat_sync(fat_volume* volume) {
    return window_sync(volume, volume->fat[0]) && window_sync(volume, volume->fat[1]);
}

bool window_holds(const fat_window& window, u32 offset, u32 width) {
    return window.length != 0 && offset >= window.start &&
           offset + width <= window.start + window.length;
}

// Loads a window with the part of the FAT from start, a sector's start;
// the other window lets go of any of it first, so that no byte of the FAT
// is held twice.
bool fat_load(fat_volume* volume, int slot, u32 start) {
    fat_window& window = volume->fat[slot];
    fat_window& other = volume->fat[1 - slot];
    u32 length = std::min(static_cast<u32>(fat_window_size), volume->geometry.fat_size - start);
    if (other.length != 0 && other.start < start + length && start < other.start + other.length) {
        if (!window_sync(volume, other))
            return false;
        other.length = 0;
    }
    if (!window_sync(volume, window))
        return false;
    window.length = 0;
    ++volume->fat_loads;
    if (!host_read(volume, volume->geometry.fat_offset[0] + start, window.bytes, length))
        return false;
    window.start = start;
    window.length = length;
    return true;
}

// Reads ahead the window that a read of the cluster's entry would load.
void fat_read_ahead(fat_volume* volume, u32 cluster) {
    u32 offset = volume->entries->offset(cluster);
    u32 start = offset - offset % fat_window_size;
    if (offset < volume->geometry.fat_size)
        host_read_ahead(
            volume, volume->geometry.fat_offset[0] + start,
            std::min(static_cast<u32>(fat_window_size), volume->geometry.fat_size - start));
}

// The bytes at offset in the FAT, width of them, in a window, which then is
// the one used last; on a miss the window used before it is moved there.
// Two windows keep the part of the FAT a run searches or walks and that of
// the chain it frees apart, so neither is read again.
byte* window_bytes(fat_volume* volume, u32 offset, u32 width) {
    int slot = window_holds(volume->fat[volume->fat_used], offset, width) ? volume->fat_used
               : window_holds(volume->fat[1 - volume->fat_used], offset, width)
                   ? 1 - volume->fat_used
                   : -1;
    if (slot < 0) {
        slot = 1 - volume->fat_used;
        // Windows lie at multiples of their size, so that a walk along the
        // FAT reads each part once; an entry across a window's end is read
        // in a window from its own sector.
        u32 start = offset - offset % fat_window_size;
        if (offset + width > start + fat_window_size)
            start = offset - offset % volume->geometry.sector_size;
        if (offset + width > volume->geometry.fat_size || !fat_load(volume, slot, start))
            return nullptr;
    }
    volume->fat_used = slot;
    return volume->fat[slot].bytes + (offset - volume->fat[slot].start);
}

// Marks width bytes at at, in the window used last, changed.
void window_changed(fat_volume* volume, const byte* at, u32 width) {
    fat_window& window = volume->fat[volume->fat_used];
    u32 from = static_cast<u32>(at - window.bytes);
    u32 to = from + width;
    window.dirty_start = window.dirty ? std::min(window.dirty_start, from) : from;
    window.dirty_end = window.dirty ? std::max(window.dirty_end, to) : to;
    window.dirty = true;
}

} // namespace fat_layer
