// The host file and the FAT's windows onto it (as dosfstools' io.c): every
// read and write of the image goes through here, held to the image, and a
// failure forgets what was cached.
#include "platform/fat/fat_internal.h"

#include <algorithm>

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

// ------------------------------------------------------- the FAT's windows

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

// The bytes at offset in the FAT, width of them, in a window, which then is
// the one used last; on a miss the window used before it is moved there.
// Two windows keep the part of the FAT a run searches or walks and that of
// the chain it frees apart, so neither is read again.
byte* window_bytes(fat_volume* drive, u32 offset, u32 width) {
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

// Marks width bytes at at, in the window used last, changed.
void window_changed(fat_volume* drive, const byte* at, u32 width) {
    fat_window& window = drive->fat[drive->fat_used];
    u32 from = static_cast<u32>(at - window.bytes);
    u32 to = from + width;
    window.dirty_start = window.dirty ? std::min(window.dirty_start, from) : from;
    window.dirty_end = window.dirty ? std::max(window.dirty_end, to) : to;
    window.dirty = true;
}

} // namespace fat_layer
