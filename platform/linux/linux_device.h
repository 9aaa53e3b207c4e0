// The Linux side of a drive that is a block device (a whole disk or
// floppy, or one partition): the same FAT image drive as over an image
// file (linux_image.h), over the device opened exclusively, so that a
// mounted device or one that another program holds exclusively is never
// written to by this run, nor one that shares its sectors with another
// device in use (linux_busy.h).
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_DEVICE_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_DEVICE_H

#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"

#include <sys/stat.h>

// Opens the block device at path, which stat saw as seen, as the drive of
// that letter: for reading and writing and exclusively, locked, not held
// with a lock by another program, sharing no sectors with a device in use
// (device_in_use), holding a medium, its FAT file system found in whole
// sectors of the device.  Returns drive_fine with the drive in *opened,
// which holds the device's descriptor until its end, or what stands in the
// way, with nothing left open.
drive_trouble open_device_at(char letter, const char* path, const struct stat& seen,
                             drive** opened);

#endif
