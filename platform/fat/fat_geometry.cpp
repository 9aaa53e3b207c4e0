#include "platform/fat/fat_geometry.h"
#include "platform/fat/fat_volume_state.h"

fat_geometry fat_geometry_of(const fat_volume* volume) {
    fat_geometry g = {};
    g.volume_offset = volume->volume_offset;
    g.sector_size = volume->sector_size;
    g.cluster_size = volume->cluster_size;
    g.fat_bits = volume->fat_bits;
    g.clusters = volume->clusters;
    for (int copy = 0; copy < 4; ++copy)
        g.fat_offset[copy] = volume->fat_offset[copy];
    g.fat_copies = volume->fat_copies;
    g.fat_size = volume->fat_size;
    g.root_offset = volume->root_offset;
    g.root_entries = volume->root_entries;
    g.root_cluster = volume->root_cluster;
    g.data_offset = volume->data_offset;
    g.fsinfo_offset = volume->fsinfo_offset;
    return g;
}

int fat_open_files(const fat_volume* volume) {
    int open = 0;
    for (const fat_open_file& file : volume->files)
        open += file.open ? 1 : 0;
    return open;
}
