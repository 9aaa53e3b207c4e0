// The drives of the Windows program that are disk images.  When the
// environment variable BOOTMEND_DRIVE_<LETTER> is set, the regular file it
// names is that drive, and the FAT file system inside it is worked on as DOS
// works on the disk (platform/fat/image_drive.h); the real drive of that
// letter, if there is one, is not touched.  A letter without the variable is
// the real drive, as platform_windows.cpp reaches it.  A variable naming
// anything but a regular file (a folder, a device, nothing) makes the drive
// unreachable.
//
// The image is opened at the run's first operation on the drive, after the
// drive's lock is taken (lock_drive), and stays open until the process ends,
// shared with readers only: no other program writes to it meanwhile, and a
// run on another letter naming the same image is refused.
#ifndef BOOTMEND_PLATFORM_WINDOWS_WINDOWS_IMAGE_H
#define BOOTMEND_PLATFORM_WINDOWS_WINDOWS_IMAGE_H

#include "platform/platform.h"

// Waits until no other run holds the drive of that letter (upper case), a
// folder drive or an image alike, and holds it until the process ends.
// Returns false when the lock cannot be taken.
bool lock_drive(char letter);

// Whether the drive of a DOS name ("D:\CONFIG.SYS") is a disk image: its
// names then go to the image_name_* functions, never to Windows.
bool on_image_drive(const char* name);

// Whether a program's file is one of an image drive's.  They are told from
// the Windows program's other files by their number alone: the files of the
// image of the drive with index i (0 for A) are numbered from image_handles
// + i * image_files_max on, far above the few slots of files the Windows
// program keeps, so the two never meet.  Such a file goes to the
// image_file_* functions.
bool is_image_file(plat_file file);
const int image_handles = 0x40000000;

// The operations of platform/platform.h on an image drive's names and
// files, with the same returns.
plat_file image_name_open_read(const char* name);
plat_file image_name_create(const char* name);
plat_file image_name_create_new(const char* name);
int image_name_delete(const char* name);
int image_name_rename(const char* old_name, const char* new_name);
int image_file_read(plat_file file, char* buffer, int size);
int image_file_write(plat_file file, const char* buffer, int size);
int image_file_flush(plat_file file);
// -1 unless both files are of one image drive.
int image_file_keep_settings(plat_file from, plat_file to);
int image_file_close(plat_file file);

// Prints why the image drive of a name is out of reach, when it is one.
void explain_image_drive(const char* name);

#endif
