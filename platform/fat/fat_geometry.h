// Where a volume's regions lie, as its boot sector gave them, and how many
// of its files are open: for the tests and fuzz targets that check the
// bytes the layer wrote against those it may write, and for the program,
// which holds a block device's volume to the device's own sectors.
#ifndef BOOTMEND_PLATFORM_FAT_FAT_GEOMETRY_H
#define BOOTMEND_PLATFORM_FAT_FAT_GEOMETRY_H

#include "platform/fat/fat_volume.h"

#include <cstdint>

struct fat_geometry {
    std::uint64_t volume_offset;
    std::uint32_t sector_size;
    std::uint32_t cluster_size;
    int fat_bits;                // 12, 16 or 32
    std::uint32_t clusters;      // data clusters: numbers 2 to clusters + 1
    std::uint64_t fat_offset[4]; // the FAT copies written, the first one read
    int fat_copies;              // how many of them
    std::uint32_t fat_size;      // bytes in one copy
    std::uint64_t root_offset;   // FAT12 and FAT16: the root folder's region
    std::uint32_t root_entries;  // entries in the root folder
    std::uint32_t root_cluster;  // FAT32: the root folder's first cluster
    std::uint64_t data_offset;   // cluster 2
    std::uint64_t fsinfo_offset; // FAT32's FSInfo sector, 0 for none
};

// The layout of an opened volume.
fat_geometry fat_geometry_of(const fat_volume* volume);

// How many files of the volume are open.
int fat_open_files(const fat_volume* volume);

// Whether the damage checks have counted the links of the volume's FAT in
// one pass (platform/fat/fat_checks.cpp) rather than walk its root
// folder's chains.
bool fat_links_counted(const fat_volume* volume);

#endif
