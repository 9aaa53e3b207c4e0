// The drives of the Linux program.  Linux has no drive letters: the
// environment variable BOOTMEND_DRIVE_<LETTER> names the folder that serves
// as the root of that drive, or a regular file that is a disk image, whose
// FAT file system is then the drive (platform/fat/image_drive.h).  A drive
// without one reaches nothing at all, so nothing is ever written at a path
// made from what was typed.
//
// A drive's folder or image is opened once, at the run's first operation on
// the drive, and every later operation goes through that one descriptor, so
// a link swapped in the variable's path cannot move the run elsewhere once
// it has begun.  The folder or image is locked from then on until the
// process ends: a second run on the same drive says that it waits, and
// waits for the first to finish.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_DRIVE_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_DRIVE_H

#include "platform/fat/image_drive.h"
#include "platform/platform.h"

// Room for a name in a folder and its terminating zero.
const int name_room = 256;

// Copies a name into room of name_room bytes, cut short where it is longer.
void copy_name(char* room, const char* name);

// A DOS name ("D:\CONFIG.SYS") on its drive.
struct drive_path {
    char letter;         // upper case
    int folder;          // the drive's folder, open and locked; -1 on an image
    image_drive* volume; // the drive's file system when it is an image, else nullptr
    const char* file;    // the name within it, as given
};

// Why a drive reaches nothing.
enum drive_trouble {
    drive_fine,
    drive_unmapped,
    drive_no_folder,  // the folder or image could not be opened
    drive_not_there,  // the variable names nothing, or neither a folder nor a regular file
    drive_not_locked, // the folder or image takes no lock
    drive_twins,      // see refuse_twins
    drive_read_only,  // an image that cannot be opened for writing
    drive_no_volume,  // an image whose file system would not open: see drive_volume_state
    drive_in_use,     // an image another program holds: see linux_busy.h
};

// Finds the drive of a DOS name and opens it if this run has not yet done
// so.  False when the name is no "d:\name" with a plain name, or its drive
// is out of reach.
bool reach(const char* name, drive_path* path);

// Whether the drive of that letter, once reached, is a disk image.
bool drive_is_image(char letter);

// The files of image drives are told from descriptors by their number: the
// files of the image of the drive with index i (0 for A) are numbered from
// image_handles + i * image_files_max on.  No descriptor that high is ever
// used as a file (open_descriptor refuses one), so the two never meet.
const int image_handles = 0x40000000;

// The program's file for a file of the image drive of that letter, or -1.
plat_file image_handle(char letter, image_file file);

// Whether the program's file is in the range of image files; if so, the
// drive's volume (nullptr when no open image drive has that file) and the
// layer's own number.
bool image_file_of(plat_file file, image_drive** volume, image_file* own);

// A descriptor just opened for a file, or -1 (and closed) when it is one
// that image files are numbered in.
int open_descriptor(int fd);

// The upper-case drive letter of a DOS name, or 0 when it has none.
char drive_letter(const char* name);

// Whether the drive of that letter has a folder named for it.
bool drive_mapped(char letter);

// Why the drive of that letter was last out of reach in this run.
drive_trouble drive_state(char letter);

// Why the file system of that letter's image would not open, for
// drive_no_volume.
image_open_result drive_volume_state(char letter);

// Refuses the rest of the run on a drive whose folder holds two names that
// differ only in case, which a DOS disk cannot hold.
void refuse_twins(char letter, const char* one, const char* other);

// The two names of the twins that made the drive refused, or nullptr.
const char* twin_name(char letter, int which);

// Keeps the spelling a name was found in on the drive, so that a file made
// later in that name's place (the rename after the delete) gets it back.
void remember_spelling(char letter, const char* spelling);

// The spelling remembered for a name of that drive, whatever its case, or
// nullptr.
const char* remembered_spelling(char letter, const char* name);

// Closes every drive's folder and image, which ends their locks, and forgets all this
// run knew about them: the end of a run, for tests that make many runs in
// one process.
void close_drives();

#endif
