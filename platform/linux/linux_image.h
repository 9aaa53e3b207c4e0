// The Linux side of a drive that is a disk image: the image file, open for
// reading and writing and locked, under the image drive of platform/image/.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_IMAGE_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_IMAGE_H

#include "platform/host/drive.h"

#include <sys/stat.h>

// Opens the image at path, which stat saw as seen, as the drive of that
// letter: for reading and writing, locked, not in use by another program
// (linux_busy.h), its FAT file system found.  Returns the drive, or the
// unusable drive that says why; *fd gets the image's descriptor when the
// drive opened.
drive* open_image_at(char letter, const char* path, const struct stat& seen, int* fd);

#endif
