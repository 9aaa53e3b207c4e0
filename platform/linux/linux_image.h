// The Linux side of a drive that is a disk image: the image file (or block
// device: linux_device.h), open for reading and writing and locked, under
// the image drive of platform/image/.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_IMAGE_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_IMAGE_H

#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"

#include <cstdint>
#include <sys/stat.h>

// Opens the image at path, which stat saw as seen, as the drive of that
// letter: for reading and writing, locked, not in use by another program
// (linux_busy.h), its FAT file system found.  Returns drive_fine with the
// drive in *opened, which holds the image's descriptor until its end, or
// what stands in the way, with nothing left open.
drive_trouble open_image_at(char letter, const char* path, const struct stat& seen, drive** opened);

// The FAT file system over fd, an image file or a block device open for
// reading and writing, locked and found free, as the drive of that letter,
// stamped with this moment's local date and time: read and written at
// offsets, flushed with fsync, its size the file's or the device's.  A
// device's volume must lie in whole blocks of device_block bytes, the
// device's sector size; an image file gives 0.  Returns drive_fine with
// the drive in *opened, which closes fd at its end, or what stands in the
// way, fd left open.
drive_trouble open_fat_over(char letter, int fd, std::uint32_t device_block, drive** opened);

// The size in bytes of the block device open as fd, or -1.
std::int64_t block_device_size(int fd);

#endif
