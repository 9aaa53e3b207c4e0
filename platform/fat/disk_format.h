// What a disk holds where no FAT the program may use was found, told by
// signatures, so that a user who names it hears what it is rather than
// that it holds no FAT file system: the disk files of emulators and virtual
// machines that are not raw images (a fixed VHD is raw data with a footer
// after it, and so counts as a raw image); a GPT disk; an MBR whose FAT
// partitions are all logical drives; a file system of another kind, in the
// whole image or in a partition.  Each check reads a few sectors, the chain
// of logical drives at most 128 of them, and runs only where
// no FAT was found: a sound volume never pays for them.
#ifndef BOOTMEND_PLATFORM_FAT_DISK_FORMAT_H
#define BOOTMEND_PLATFORM_FAT_DISK_FORMAT_H

#include "platform/fat/fat_volume.h"

// The format of an image in which no FAT file system was found: one of the
// fat_*_disk and fat_*_volume results, fat_logical_only, or fat_no_volume
// when it is none of them.
fat_open_result fat_foreign_disk_format(const image_io* io);

// Sets *footer to the bytes at the end of an image of size bytes that are
// a VHD's footer ("conectix" first), which no volume may reach into, or to
// 0.  Returns false when they could not be read.
bool fat_vhd_footer(const image_io* io, std::uint64_t size, std::uint64_t* footer);

#endif
