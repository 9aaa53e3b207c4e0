// The host side of a drive that is a disk image: the image file, open for
// reading and writing, under the FAT layer (platform/fat/image_drive.h).
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_IMAGE_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_IMAGE_H

#include "platform/fat/image_drive.h"

// The image file open as fd: whole reads and writes at an offset, fsync,
// and its size.
struct image_host {
    int fd;
};

// The layer's access to that image file; host must outlive its use.
image_io image_host_io(image_host* host);

// Opens the FAT file system in the image, stamped with this moment's local
// date and time as DOS keeps them.
image_open_result open_image_volume(image_drive* volume, image_host* host);

#endif
