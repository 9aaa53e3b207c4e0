// The Windows side of a drive that is a disk image: the regular file that
// BOOTMEND_DRIVE_<LETTER> names, under the image drive of platform/image/.
// A variable naming anything but a regular file (a folder, a device,
// nothing) makes the drive unusable.
//
// The image is opened at the run's first operation on the drive, after the
// drive's lock is taken (lock_drive), and stays open until the drive ends
// with the run, shared with readers only and with every byte locked
// (LockFileEx): no other program writes to it meanwhile, a run on another
// letter naming the same image is refused, and so is an image another
// program holds a lock on.  Under Wine the byte lock is also the host's,
// which the Linux program and QEMU see.
#ifndef BOOTMEND_PLATFORM_WINDOWS_WINDOWS_IMAGE_H
#define BOOTMEND_PLATFORM_WINDOWS_WINDOWS_IMAGE_H

#include "platform/host/drive.h"

// Locks the drive of that letter, opens the image its variable names and
// finds the file system in it.  Returns the drive, or the unusable drive
// that says why, which holds the lock where it was taken.
drive* open_image_drive_of(char letter);

#endif
