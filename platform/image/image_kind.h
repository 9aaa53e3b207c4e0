// The drives of the host programs that are FAT disk images, one table of
// them for both hosts: each drive's file system (platform/fat/fat_volume.h)
// over the image file the host opened, and its files.  The host keeps what
// is its own: where the image's path comes from, how it is opened, locked
// and found in use by another program.
#ifndef BOOTMEND_PLATFORM_IMAGE_IMAGE_KIND_H
#define BOOTMEND_PLATFORM_IMAGE_IMAGE_KIND_H

#include "platform/fat/fat_volume.h"
#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"

#include <cstdint>
#include <ctime>

// DOS's packed date and time of a local time, nullptr when the clock gave
// none; a time outside the years DOS can hold (1980 to 2107), or none,
// gives the nearest end of them.
void dos_date_time(const std::tm* local, std::uint16_t* date, std::uint16_t* time);

// What stands in the way of a drive whose image fat_volume_open gave this
// result: drive_fine for fat_opened.
drive_trouble image_open_trouble(fat_open_result result);

// Opens the FAT file system in the image that io reaches as the drive of
// that letter (upper case), stamped with the local time given.  *opened
// gets the drive, or, when the image holds no usable file system, the
// unusable drive that says why; io must stay usable while the drive is.
fat_open_result open_image_drive(char letter, const image_io& io, const std::tm* local,
                                 drive** opened);

// Whether the volume that open_image_drive found for that letter lies in
// whole blocks of block bytes, its sectors and its start: a device can
// only be read and written in its own blocks, as DOS and the kernel do.
bool image_volume_in_blocks(char letter, std::uint32_t block);

#endif
