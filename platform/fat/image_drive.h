// A drive that is a disk image: the FAT file system inside an image file,
// worked on as DOS works on the disk, through the same operations as the
// platform's (platform/platform.h), on plain 8.3 names ("CONFIG.SYS").
//
// What it reads:
// - FAT12, FAT16 and FAT32, the type taken from the count of clusters as
//   the FAT rules say; sectors of 512, 1024, 2048 or 4096 bytes as the boot
//   sector gives them;
// - an unpartitioned image (a floppy, a superfloppy): the boot sector is the
//   image's first sector;
// - a partitioned disk: the MBR's first active FAT partition (types 01, 04,
//   06, 0B, 0C, 0E), or the first FAT partition when none of them is
//   active.  Extended partitions and GPT disks are not followed.
//
// Only the root folder is ever touched, and only the names asked for.  A
// name matches the 8.3 name of an entry whatever its case; a folder or a
// volume label of that name is there but no file.  Long-name entries are
// left alone, except that a file deleted or renamed loses its own.  New
// entries are upper-case 8.3 names with the time given at the open and the
// archive attribute.  A read-only file is not deleted nor created over; a
// rename never replaces an entry.
//
// Order of writes: a file's new clusters are written and flushed before its
// FAT chain points at them, the chain is flushed before the folder entry
// points at it, and an entry goes from the folder, flushed, before its
// chain is freed.  Every FAT copy in use is written; the free count of
// FAT32's FSInfo sector is marked unknown before the FAT changes and set
// right after, where it was known (it is never counted over the whole
// FAT), with the hint where the next search for a free cluster starts.  A
// power loss therefore leaves at most lost clusters.
//
// A hostile image is input like any other: the boot sector, the partition
// table, the FAT and the folder entries are checked before use, nothing is
// read or written outside the volume's regions, which must lie in the image,
// and a file whose chain loops, leaves the volume or ends early cannot be
// read, emptied or deleted.  A chain that runs on past the file's size is
// the file's all the same, as DOS takes it: read to the size, freed whole.
// A file is freed or emptied only when its chain is its own: where a
// cluster of it is also the root folder's or another root entry's, or two
// root entries share the name looked up, or (before a file is created or
// emptied) a root entry's chain runs into a cluster the FAT holds as free,
// where the new file could land, the volume is damaged, and from
// then on the drive refuses every operation (image_damage_line).  Only the
// root folder and the chains of its entries are checked: the checks cost
// one pass over them.
#ifndef BOOTMEND_PLATFORM_FAT_IMAGE_DRIVE_H
#define BOOTMEND_PLATFORM_FAT_IMAGE_DRIVE_H

#include <cstddef>
#include <cstdint>

// The host file holding the image.  Each function gets context as its first
// argument.
struct image_io {
    void* context;
    // Reads size bytes at offset.  Returns 0, or -1 when not all of them
    // could be read.
    int (*read_at)(void* context, std::uint64_t offset, void* buffer, std::size_t size);
    // Writes size bytes at offset.  Returns 0, or -1 when not all of them
    // were written.
    int (*write_at)(void* context, std::uint64_t offset, const void* buffer, std::size_t size);
    // Puts everything written so far on the disk itself.  Returns 0 or -1.
    int (*flush)(void* context);
    // The size of the image in bytes, or -1.
    std::int64_t (*size)(void* context);
};

// What image_drive_open found.
enum image_open_result {
    image_opened = 0,
    image_unreadable = -1, // the host file could not be read
    image_no_fat = -2,     // no FAT boot sector, no partition table naming a FAT partition
    image_bad_fat = -3,    // a boot sector whose fields are out of range or disagree
    image_cut_short = -4,  // the volume reaches past the end of the image or its partition
    image_bad_table = -5,  // the partition chosen overlaps another of the table's
    // No FAT, and the file is an emulator's disk of a format that is not raw.
    image_qcow2_disk = -6,
    image_vdi_disk = -7,
    image_vmdk_disk = -8,
    image_vhdx_disk = -9,
    image_dynamic_vhd_disk = -10,
    image_differencing_vhd_disk = -11,
};

// What to tell the user when image_drive_open gave this result: a line
// with '@' where the drive's letter goes, or nullptr for image_opened.
const char* image_open_failure_line(image_open_result result);

const int image_sector_max = 4096;
const int image_files_max = 4;

// An open file of the drive.  A negative number is "no file".
typedef int image_file;

// The state of one open file; the fields are the layer's own.
struct image_open_file {
    bool open;
    bool writing;
    bool failed;         // unreadable chain, or a write or its commit that failed
    std::uint32_t entry; // index of its entry in the root folder
    std::uint32_t first; // first cluster, 0 for none
    std::uint32_t size;  // bytes, as committed (reading) or written (writing)
    std::uint32_t position;
    std::uint32_t cluster; // the cluster holding position, or its predecessor at a cluster end
    std::uint32_t cluster_index;
    // Writing: the chain as the folder entry and the FAT hold it, and the
    // attribute bits to add at the next commit.
    std::uint32_t committed_size;
    std::uint32_t committed_first;
    std::uint32_t committed_last;
    std::uint32_t committed_clusters;
    std::uint8_t settings;
    bool settings_changed;
};

// Clusters written but not yet in the FAT: every cluster from first to last
// that the FAT holds as free belongs to the owner, in order.
struct image_pending {
    int owner; // the file, or -1
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t count;
};

// A window onto the FAT in use, of at least two sectors, so that a FAT12
// entry across a sector end lies whole inside it; large enough that a
// search or a walk along the FAT takes few host reads.  A drive holds two.
const int image_fat_window_size = 16384;
struct image_fat_window {
    std::uint8_t bytes[image_fat_window_size];
    std::uint32_t start;  // byte offset in the FAT
    std::uint32_t length; // 0: empty
    bool dirty;
    std::uint32_t dirty_start; // the bytes changed, within the window
    std::uint32_t dirty_end;
};

// One sector of the root folder.
struct image_folder_sector {
    std::uint8_t bytes[image_sector_max];
    std::uint64_t offset; // in the image
    bool valid;
    bool dirty;
};

// A drive: the volume's layout as the boot sector gives it, its caches and
// its open files.  The fields are the layer's own; the caller keeps the
// storage (it is large: keep it static, not on a small stack).
struct image_drive {
    image_io io;
    std::uint64_t image_size;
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
    std::uint32_t root_last;     // FAT32: its last cluster
    std::uint64_t data_offset;   // cluster 2
    std::uint64_t fsinfo_offset; // FAT32's FSInfo sector, 0 for none
    std::uint8_t fsinfo[image_sector_max];
    std::uint32_t free_clusters; // as FSInfo should hold it
    std::uint32_t next_free;     // FAT32: where the search for a free cluster starts, 0: none
    bool free_known;             // FSInfo held a plausible count
    bool free_marked_unknown;    // FSInfo says 0xFFFFFFFF while the FAT changes
    bool damaged;                // a shared chain or twin names: every operation refused
    bool damage_told;
    std::uint32_t host_failures; // host reads, writes and flushes that failed
    std::uint16_t date;          // DOS date and time of the run
    std::uint16_t time;
    std::uint32_t root_walk_index; // FAT32: the root cluster last walked to
    std::uint32_t root_walk_cluster;
    image_fat_window fat[2];
    int fat_used; // the window used last
    image_folder_sector folder;
    image_pending pending;
    image_open_file files[image_files_max];
};

// Finds the FAT volume in the image and checks its boot sector; dos_date
// and dos_time (DOS's packed forms) stamp the entries this drive writes.
// Returns image_opened, or why the image holds no usable volume, in which
// case nothing was written.
image_open_result image_drive_open(image_drive* drive, const image_io* io, std::uint16_t dos_date,
                                   std::uint16_t dos_time);

// The line to tell the user, once, after the drive was found damaged (see
// above): '@' where the drive's letter goes.  nullptr when the drive is not
// damaged, and after the first call that returned the line.
const char* image_damage_line(image_drive* drive);

// Opens an existing file for reading.  Returns the file, or -1.  A file
// whose chain is too short for its size or broken opens, but every read of
// it fails; one whose chain is not its own does not open.
image_file image_open_read(image_drive* drive, const char* name);

// Creates a file for writing, emptying a file of that name.  Returns the
// file, or -1 (a read-only file, a folder or label of that name, a full
// root folder).
image_file image_create(image_drive* drive, const char* name);

// Creates a file for writing only if no entry of that name exists.
// Returns the file, or -1.
image_file image_create_new(image_drive* drive, const char* name);

// Reads up to size bytes.  Returns the count read, 0 at the end of the
// file, or -1.
int image_read(image_drive* drive, image_file file, char* buffer, int size);

// Writes all size bytes.  Returns 0, or -1 when not all of them were
// written (no free cluster left, a failed host write).
int image_write(image_drive* drive, image_file file, const char* buffer, int size);

// Puts the file's data, then its chain, then its entry on the disk itself,
// each flushed before the next.  Returns 0 or -1.
int image_flush(image_drive* drive, image_file file);

// Gives the file being written the hidden and system attributes of from.
// Returns 0 or -1.
int image_keep_settings(image_drive* drive, image_file from, image_file to);

// Closes the file, committing what was written as image_flush does.
// Returns 0 or -1; the file is closed either way.
int image_close(image_drive* drive, image_file file);

// Deletes a file and its long-name entries; a read-only or open file is not
// deleted.  Returns 0 once the entry is gone from the image: a failure
// while its chain is freed after that leaves lost clusters, which fsck.fat
// and CHKDSK reclaim, and the file deleted.  Returns -1 with the file still
// there.
int image_delete(image_drive* drive, const char* name);

// Gives a file a new name; fails rather than replace an existing entry.
// Returns 0 or -1.
int image_rename(image_drive* drive, const char* old_name, const char* new_name);

#endif
