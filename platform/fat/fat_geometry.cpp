/*
 * Serves callers from a volume's in-memory state alone: a copy of its geometry and a count of open
 * slots.
 */
#include "platform/fat/fat_geometry.h"
#include "platform/fat/fat_volume_state.h"

fat_geometry fat_geometry_of(const fat_volume* volume) {
    return volume->geometry;
}

int fat_open_files(const fat_volume* volume) {
    int open = 0;
    for (const fat_open_file& file : volume->files)
        open += file.open ? 1 : 0;
    return open;
}
