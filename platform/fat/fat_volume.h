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
//   active.  Extended partitions and GPT disks are not followed: where no
//   FAT is found, such a disk, or a file system of another kind, is named
//   (disk_format.h).  The first
//   sector holds a table when it ends in the signature and every entry's
//   boot indicator is 0 or 80h, as the BIOS and Linux have it; a table that
//   names a partition (an entry of sectors that does not start at sector 0)
//   wins over a boot sector there, which the table may have been written
//   over, and whose volume would overlap the partitions.  The table counts
//   in 512-byte sectors or in the volume's own larger ones: where more than
//   one count finds a volume, only the one whose volume agrees with the
//   table (its hidden sectors the partition's start, its end the
//   partition's, every partition inside the disk) is taken;
// - a fixed VHD: the disk is the file less its footer, which no volume may
//   reach into.
//
// Only the root folder is ever touched, and only the names asked for.  A
// name matches the 8.3 name of an entry whatever its case.  A volume label
// names no file, as on DOS: it is passed over by every lookup, create and
// rename.  A folder of the name holds it but is no file.  An entry of
// another 8.3 name whose long name is the name asked for (config.sys, as
// the long name of CONFIG~1.SYS) is its twin for every tool that shows long
// names: the drive is refused as for twin names, and the two names are
// told (fat_failed_twins).  Long-name entries are left alone, except that a
// file deleted or renamed loses its own.  New
// entries are upper-case 8.3 names with the time given at the open and the
// archive attribute.  A read-only file is not deleted nor created over; a
// rename never replaces an entry.
//
// Order of writes: a file's new clusters and its FAT chain are flushed
// before its folder entry points at them (a new entry is written once, at
// that commit), and an entry goes from the folder, flushed, before its
// chain is freed; the freed chain waits for the next flush.  A file created
// over keeps its old chain on the disk till that commit, which writes its
// entry in place over it; the chain let go of is then freed with the next
// delete (or at a delete refused), each FAT sector written once for both,
// or at once where the disk is full but for it.  Every FAT copy
// in use is written; the free count of FAT32's FSInfo sector is marked
// unknown before the FAT changes and set right after, where it was known
// (it is never counted over the whole FAT), with the hint where the next
// search for a free cluster starts: on the disk it is right, but for lost
// clusters, for the FAT there.  A power loss therefore leaves at most lost
// clusters, whatever the disk does with the writes between two flushes.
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
// then on the drive refuses every operation (fat_failed_damaged).  Where the
// root folder's chains are short, the checks walk them (files in
// subfolders are not looked at); where they are long, one pass over the
// first FAT copy counts the links into every cluster, and then every chain
// of the FAT counts, a subfolder's file's and lost clusters' too
// (platform/fat/fat_checks.cpp).  Either way a run reads the FAT at most
// once, and the memory the count takes is sized by the volume's clusters.
#ifndef BOOTMEND_PLATFORM_FAT_FAT_VOLUME_H
#define BOOTMEND_PLATFORM_FAT_FAT_VOLUME_H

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
    // Starts reading size bytes at offset into the host's cache, without
    // waiting for them: a read of them soon need not wait for the disk.
    // nullptr where the host has no such call; it may do nothing.
    void (*read_ahead)(void* context, std::uint64_t offset, std::size_t size);
};

// What fat_volume_open found; what the user is told of it is the host's
// (platform/host/drive_lines.h).
enum fat_open_result {
    fat_opened = 0,
    fat_unreadable = -1, // the host file could not be read
    fat_no_volume = -2,  // no FAT boot sector, no partition table naming a FAT partition
    fat_bad_volume = -3, // a boot sector whose fields are out of range or disagree
    fat_cut_short = -4,  // the volume reaches past the end of the image or its partition
    fat_bad_table = -5,  // the partition chosen overlaps another entry in use
    // No FAT, and the file is an emulator's disk of a format that is not raw.
    fat_qcow2_disk = -6,
    fat_vdi_disk = -7,
    fat_vmdk_disk = -8,
    fat_vhdx_disk = -9,
    fat_dynamic_vhd_disk = -10,
    fat_differencing_vhd_disk = -11,
    // The chosen partition's volume is found with the table counted in
    // sectors of more than one size, and not exactly one of them agrees
    // with the table.
    fat_ambiguous_table = -12,
    // A table that names partitions, none of them FAT, over a FAT volume in
    // sector 0 that would overlap them.
    fat_table_over_volume = -13,
    fat_into_vhd_footer = -14, // the volume reaches into a fixed VHD's footer
    // No FAT the program may use, and the disk is one of these: a GPT disk
    // (a protective MBR, and "EFI PART" in its second sector), an MBR whose
    // FAT partitions are all logical drives in an extended partition, or a
    // file system of another kind, found in the image or in a partition.
    fat_gpt_disk = -15,
    fat_logical_only = -16,
    fat_ntfs_volume = -17,
    fat_exfat_volume = -18,
    fat_ext2_volume = -19,
    fat_ext3_volume = -20,
    fat_ext4_volume = -21,
    fat_iso9660_volume = -22,
    fat_luks_volume = -23,
};

const int fat_files_max = 4;

// An open file of the volume.  A negative number is "no file".
typedef int fat_file;

// A volume: its layout as the boot sector gives it, its caches and its open
// files, all the layer's own (platform/fat/fat_volume_state.h, which only
// the layer's files include).  Whoever uses a volume keeps its storage, of
// the size and alignment stated here, in an object of its own, as SQLite's
// VFS has its caller keep an sqlite3_file of the size the VFS states; the
// layer checks, where it builds, that a volume fits.  It is large: keep it
// static or in an object on the heap, not on a small stack.
struct fat_volume;
const std::size_t fat_volume_bytes = 65536;
struct fat_volume_storage {
    alignas(std::max_align_t) unsigned char bytes[fat_volume_bytes];
};

// The volume kept in storage, to give fat_volume_open and then every call.
fat_volume* fat_volume_in(fat_volume_storage* storage);
const fat_volume* fat_volume_in(const fat_volume_storage* storage);

// Finds the FAT volume in the image and checks its boot sector; dos_date
// and dos_time (DOS's packed forms) stamp the entries written on it.
// Returns fat_opened, or why the image holds no usable volume, in which
// case nothing was written.
fat_open_result fat_volume_open(fat_volume* volume, const image_io* io, std::uint16_t dos_date,
                                std::uint16_t dos_time);

// Why the last call that failed did so; what the user is told of it is the
// host's.
enum fat_failure {
    fat_failed_other,        // for a reason the layer does not tell apart
    fat_failed_none,         // no entry of the name, or one taking the new name: no fault
    fat_failed_damaged,      // the volume was found damaged (see above): every call is refused
    fat_failed_twins,        // a file's long name is the name (see above): every call is refused
    fat_failed_broken_chain, // the file's chain loops, leaves the volume or ends early
    fat_failed_read_only,    // the entry has the read-only attribute
    fat_failed_folder,       // the entry of the name is a folder
    fat_failed_full,         // no free cluster is left
    fat_failed_root_full,    // no free entry is left in the root folder
    fat_failed_read,         // the host file could not be read
    fat_failed_write,        // the host file could not be written or flushed
};
fat_failure fat_why_failed(const fat_volume* volume);

// After fat_failed_twins: the two names, as a tool that shows long names
// shows them: the 8.3 file of the name where there is one, else the twin's
// own 8.3 name ("CONFIG~1.SYS"), and the twin's long name (or its 8.3
// name, where the long name is spelled as the first).  They last as long
// as the volume is open.
void fat_twin_names(const fat_volume* volume, const char** first, const char** second);

// Opens an existing file for reading.  Returns the file, or -1.  A file
// whose chain is too short for its size or broken opens, but every read of
// it fails; one whose chain is not its own does not open.
fat_file fat_open_read(fat_volume* volume, const char* name);

// Creates a file for writing, emptying a file of that name.  Returns the
// file, or -1 (a read-only file, a folder or label of that name, a full
// root folder).  Nothing is written: the file emptied stays whole on the
// disk till the new one's commit, and its clusters are freed at the next
// delete.
fat_file fat_create(fat_volume* volume, const char* name);

// Creates a file for writing only if no entry of that name exists.
// Returns the file, or -1.
fat_file fat_create_new(fat_volume* volume, const char* name);

// Reads up to size bytes.  Returns the count read, 0 at the end of the
// file, or -1.
int fat_read(fat_volume* volume, fat_file file, char* buffer, int size);

// Writes all size bytes.  Returns 0, or -1 when not all of them were
// written (no free cluster left, a failed host write).
int fat_write(fat_volume* volume, fat_file file, const char* buffer, int size);

// Puts the file's data and its chain, then its entry on the disk itself,
// each flushed.  Returns 0 or -1.
int fat_flush(fat_volume* volume, fat_file file);

// Gives the file being written the hidden and system attributes of from.
// Returns 0 or -1.
int fat_keep_settings(fat_volume* volume, fat_file from, fat_file to);

// Closes the file, committing what was written as fat_flush does.
// Returns 0 or -1; the file is closed either way.
int fat_close(fat_volume* volume, fat_file file);

// Deletes a file and its long-name entries; a read-only or open file is not
// deleted.  A delete, done or refused, also frees the clusters that a
// file created over let go of.  Returns 0 once the entry is gone from the image: a failure
// while its chain is freed after that leaves lost clusters, which fsck.fat
// and CHKDSK reclaim, and the file deleted.  Returns -1 with the file still
// there.
int fat_delete(fat_volume* volume, const char* name);

// Gives a file a new name; fails rather than replace an existing entry.
// Returns 0 or -1.
int fat_rename(fat_volume* volume, const char* old_name, const char* new_name);

// What an opened volume holds, told to those outside the layer: where its
// regions lie, as its boot sector gave them, and how many of its files are
// open, for the tests and fuzz targets that check the bytes the layer
// wrote against those it may write, and for the program, which holds a
// block device's volume to the device's own sectors.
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

// The bytes of the FAT that a window onto it holds: but for the damage
// checks' one pass over it, the FAT is read a window at a time, two of
// them held at once.
std::uint32_t fat_window_bytes();

#endif
