// The disk files of emulators and virtual machines that are not raw images:
// told by their signatures, so that a user who names one hears what it is
// rather than that it holds no FAT file system.  A fixed VHD is raw data
// with a footer after it, and so counts as a raw image.
#ifndef BOOTMEND_PLATFORM_FAT_DISK_FORMAT_H
#define BOOTMEND_PLATFORM_FAT_DISK_FORMAT_H

#include "platform/fat/fat_volume.h"

// The format of an image in which no FAT file system was found: one of the
// image_*_disk results, or fat_no_volume when it is none of them.
fat_open_result fat_foreign_disk_format(const image_io* io);

// Sets *footer to the bytes at the end of an image of size bytes that are
// a VHD's footer ("conectix" first), which no volume may reach into, or to
// 0.  Returns false when they could not be read.
bool fat_vhd_footer(const image_io* io, std::uint64_t size, std::uint64_t* footer);

#endif
