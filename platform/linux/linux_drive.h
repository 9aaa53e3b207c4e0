// The drives of the Linux program.  Linux has no drive letters: the
// environment variable BOOTMEND_DRIVE_<LETTER> names the folder that serves
// as the root of that drive (linux_folder.h), or a regular file that is a
// disk image, or a block device (a disk, a floppy or a partition), whose FAT
// file system is then the drive (linux_image.h, linux_device.h,
// platform/image/).  A drive without one reaches nothing at all, so
// nothing is ever written at a path made from what was typed.
//
// A drive's folder or image is opened once, at the run's first operation on
// the drive (open_host_drive, for the table of platform/host/drive.h), and
// every later operation goes through that one descriptor, so a link swapped
// in the variable's path cannot move the run elsewhere once it has begun.
// The folder or image is locked from then on until the drive ends with the
// run (close_drives) or the process ends: a second run on the same drive
// says that it waits, and waits for the first to finish.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_DRIVE_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_DRIVE_H

#include "platform/host/drive.h"

#include <cstddef>

// Opens a path with O_CLOEXEC added, going on after interruptions.
int open_path(const char* path, int flags);

// Takes the lock of an open folder or image of the drive of that letter,
// or says so when another run holds it and waits until that run has ended.
// False when the lock cannot be taken.
bool lock_drive(int fd, char letter);

// Writes all the bytes, going on after short counts and interruptions: 0,
// or -1 when a write fails.
int write_all(int fd, const char* bytes, std::size_t length);

#endif
