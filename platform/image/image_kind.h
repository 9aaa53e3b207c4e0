// The drives of the host programs that are FAT disk images, one kind for
// both hosts: each drive's file system (platform/fat/fat_volume.h) over the
// image file the host opened, and its files.  The host keeps what is its
// own: where the image's path comes from, how it is opened, locked and
// found in use by another program, and the struct that begins with the
// image drive and holds the image file after it (linux_image.cpp,
// windows_image.cpp).
#ifndef BOOTMEND_PLATFORM_IMAGE_IMAGE_KIND_H
#define BOOTMEND_PLATFORM_IMAGE_IMAGE_KIND_H

#include "platform/fat/fat_volume.h"
#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"

#include <cstdint>
#include <ctime>

// A drive that is a FAT image: the drive, and its volume over the host's
// image file, kept in the drive (the FAT layer's own state, reached through
// fat_volume_in).  Large: the host keeps it on the heap, or static.
struct image_drive {
    drive base;
    fat_volume_storage volume;
    // What holds the volume, as the lines say it: "image" or "device".
    const char* medium;
    // Why the last operation that failed for a reason the volume gave did.
    failure_note noted;
    // The host's end of the drive: closes the image file, lets go of its
    // lock and gives back the storage (drive_ops::end).
    void (*end)(image_drive* image);
};

// What the lines call a volume in an image file, and one on a block device.
extern const char image_medium[];
extern const char device_medium[];

// DOS's packed date and time of a local time, nullptr when the clock gave
// none; a time outside the years DOS can hold (1980 to 2107), or none,
// gives the nearest end of them.
void dos_date_time(const std::tm* local, std::uint16_t* date, std::uint16_t* time);

// What stands in the way of a drive whose image fat_volume_open gave this
// result: drive_fine for fat_opened.
drive_trouble image_open_trouble(fat_open_result result);

// Makes made the drive of that letter (upper case) over the FAT file
// system in the image that io reaches, stamped with the local time given;
// medium is what holds it (image_medium or device_medium), end the host's
// end of it.  Returns fat_opened, or why the image holds no usable file
// system (image_open_trouble, its line said with medium), and then made is
// no drive.  io must stay usable while the drive is.
fat_open_result open_image_drive(image_drive* made, char letter, const image_io& io,
                                 const std::tm* local, const char* medium,
                                 void (*end)(image_drive* image));

// Whether the volume of an image drive lies in whole blocks of block
// bytes, its sectors and its start: a device can only be read and written
// in its own blocks, as DOS and the kernel do.
bool image_volume_in_blocks(const image_drive* image, std::uint32_t block);

#endif
