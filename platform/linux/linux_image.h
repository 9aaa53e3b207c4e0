// The Linux side of a drive that is a disk image: the image file (or block
// device: linux_device.h), open for reading and writing and locked, under
// the image drive of platform/image/.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_IMAGE_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_IMAGE_H

#include "platform/host/drive.h"

#include <cstdint>
#include <sys/stat.h>

// Opens the image at path, which stat saw as seen, as the drive of that
// letter: for reading and writing, locked, not in use by another program
// (linux_busy.h), its FAT file system found.  Returns the drive, or the
// unusable drive that says why; *fd gets the image's descriptor when the
// drive opened.
drive* open_image_at(char letter, const char* path, const struct stat& seen, int* fd);

// The FAT file system over fd, an image file or a block device (device)
// open for reading and writing, locked and found free, as the drive of
// that letter, stamped with this moment's local date and time: read and
// written at offsets, flushed with fsync, its size the file's or the
// device's.  Returns the drive, or the unusable drive that says why.
drive* open_fat_over(char letter, int fd, bool device);

// The size in bytes of the block device open as fd, or -1.
std::int64_t block_device_size(int fd);

#endif
