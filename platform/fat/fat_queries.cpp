// What the layer tells those outside it about a volume: where in the
// storage they keep it lies, and what it holds.
#include "platform/fat/fat_volume_state.h"

// A volume lies at the start of its storage, whose bytes bring it into
// being as the array's lifetime begins: its type needs no constructor, and
// fat_volume_open sets every byte of it.
fat_volume* fat_volume_in(fat_volume_storage* storage) {
    return reinterpret_cast<fat_volume*>(storage->bytes);
}

const fat_volume* fat_volume_in(const fat_volume_storage* storage) {
    return reinterpret_cast<const fat_volume*>(storage->bytes);
}

fat_geometry fat_geometry_of(const fat_volume* volume) {
    return volume->geometry;
}

int fat_open_files(const fat_volume* volume) {
    int open = 0;
    for (const fat_open_file& file : volume->files)
        open += file.open ? 1 : 0;
    return open;
}

std::uint32_t fat_window_bytes() {
    return fat_window_size;
}
