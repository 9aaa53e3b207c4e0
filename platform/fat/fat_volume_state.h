// The state of a FAT volume and of its open files: the layer's own, read
// and written by its files only, which the build marks so.  Whoever keeps
// a volume keeps a fat_volume_storage, and learns what the volume holds
// through the calls of platform/fat/fat_volume.h.
#ifndef BOOTMEND_PLATFORM_FAT_FAT_VOLUME_STATE_H
#define BOOTMEND_PLATFORM_FAT_FAT_VOLUME_STATE_H

#ifndef BOOTMEND_FAT_LAYER
#error "a FAT volume's state is the FAT layer's own: include platform/fat/fat_volume.h"
#endif

#include "platform/fat/fat_volume.h"

#include <cstdint>

const int fat_sector_max = 4096;
// Room for a name of a twin by a long name: 13 characters and the zero.
const int fat_long_twin_room = 14;
// The most clusters a root folder of the most entries a folder may hold
// (65,536) takes, in clusters of 512 bytes.
const int fat_root_clusters_max = 65536 * 32 / 512;

// The state of one open file; the fields are the layer's own.
struct fat_open_file {
    bool open;
    bool writing;
    bool failed;         // unreadable chain, or a write or its commit that failed
    fat_failure why;     // why it failed
    std::uint32_t entry; // index of its entry in the root folder
    std::uint32_t first; // first cluster, 0 for none
    std::uint32_t size;  // bytes, as committed (reading) or written (writing)
    std::uint32_t position;
    std::uint32_t cluster; // the cluster holding position, or its predecessor at a cluster end
    std::uint32_t cluster_index;
    // Writing: the chain as the folder entry and the FAT hold it, and the
    // attribute bits to add at the next commit (reading: the hidden and
    // system bits its entry held at the open).
    std::uint32_t committed_size;
    std::uint32_t committed_first;
    std::uint32_t committed_last;
    std::uint32_t committed_clusters;
    std::uint8_t settings;
    bool settings_changed;
    // Its entry is yet to be written at a commit: a new one, maybe only in
    // the cached folder sector, or that of a file created over, which the
    // disk holds as it was till then.
    bool entry_unwritten;
    // A file created over: the chain its entry holds on the disk till that
    // commit, which lets go of it; 0 clusters for none.
    std::uint32_t held_first;
    std::uint32_t held_count;
};

// Clusters written but not yet in the FAT: every cluster from first to last
// that the FAT holds as free belongs to the owner, in order.
struct fat_pending {
    int owner; // the file, or -1
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t count;
};

// A window onto the FAT in use, of at least two sectors, so that a FAT12
// entry across a sector end lies whole inside it; large enough that a
// search or a walk along the FAT takes few host reads.  A drive holds two.
const int fat_window_size = 16384;
struct fat_window {
    std::uint8_t bytes[fat_window_size];
    std::uint32_t start;  // byte offset in the FAT
    std::uint32_t length; // 0: empty
    bool dirty;
    std::uint32_t dirty_start; // the bytes changed, within the window
    std::uint32_t dirty_end;
};

// One sector of the root folder.
struct fat_folder_sector {
    std::uint8_t bytes[fat_sector_max];
    std::uint64_t offset; // in the image
    bool valid;
    bool dirty;
};

struct fat_entry_access;

// A volume: its layout as the boot sector gives it, its caches and its open
// files.
struct fat_volume {
    image_io io;
    std::uint64_t image_size;
    fat_geometry geometry;           // where its regions lie, as the boot sector gave them
    const fat_entry_access* entries; // how its type of FAT reads
    std::uint32_t root_last;         // FAT32: the root folder's last cluster
    std::uint8_t fsinfo[fat_sector_max];
    std::uint32_t free_clusters; // as FSInfo should hold it
    std::uint32_t next_free;     // FAT32: where the search for a free cluster starts, 0: none
    bool free_known;             // FSInfo held a plausible count
    bool free_marked_unknown;    // FSInfo says 0xFFFFFFFF while the FAT changes
    bool damaged;                // a shared chain or twin names: every operation refused
    fat_failure failure;         // why the call under way, or the last one, failed
    // A file opened for reading whose chain is broken: its reads fail, and
    // nothing more is written to the disk, so that the run that then ends
    // in a refusal has changed nothing.
    bool broken_chain_met;
    // Twins by a long name: every operation refused, and the two names.
    bool twins;
    char twin_names[2][fat_long_twin_room];
    std::uint32_t host_failures; // host reads, writes and flushes that failed
    std::uint16_t date;          // DOS date and time of the run
    std::uint16_t time;
    std::uint64_t read_ahead_for; // the volume read ahead: its offset + 1, 0: none
    // FAT32: the root folder's chain, walked whole at the mount: the index
    // of the furthest cluster reached and that cluster, and the clusters
    // from the second to that one.
    std::uint32_t root_walk_index;
    std::uint32_t root_walk_cluster;
    std::uint32_t root_chain[fat_root_clusters_max];
    fat_window fat[2];
    int fat_used;            // the window used last
    std::uint32_t fat_loads; // windows loaded from the host
    // The damage checks (fat_checks.cpp): what walking other entries'
    // chains has cost so far, and the census of the FAT's links, once
    // counted.
    bool walks_sized;
    std::uint32_t walked_steps;
    std::uint32_t walk_loads;
    std::uint32_t census;
    fat_folder_sector folder;
    fat_pending pending;
    // A chain that an entry on the disk let go of and that is not yet
    // freed (lost clusters till then): freed with the next chain freed, a
    // delete's; 0 clusters for none.
    std::uint32_t let_go_first;
    std::uint32_t let_go_count;
    fat_open_file files[fat_files_max];
};

static_assert(sizeof(fat_volume) <= sizeof(fat_volume_storage),
              "a volume fits the storage its keeper holds: make fat_volume_bytes larger");
static_assert(alignof(fat_volume) <= alignof(fat_volume_storage),
              "a volume's storage is aligned as the volume must be");

#endif
