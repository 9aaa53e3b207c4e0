// The lines the host programs print about a drive that cannot be used, in
// one table, '@' standing for the drive's letter, and the kind of drive
// that is such a drive: its every operation fails, and it says its line.
#ifndef BOOTMEND_PLATFORM_HOST_DRIVE_LINES_H
#define BOOTMEND_PLATFORM_HOST_DRIVE_LINES_H

#include "platform/host/drive.h"

// Why a drive cannot be used, as the line said about it.
enum drive_trouble {
    drive_fine,
    drive_silent,            // out of reach, with nothing more to say than the core says
    drive_unmapped,          // Linux: no variable names the drive's folder or image
    drive_names_nothing,     // Linux: the variable names neither a folder nor an image
    drive_names_no_image,    // Windows: the variable names no regular file
    drive_not_locked,        // Windows: the drive's lock could not be taken
    drive_folder_not_locked, // Linux: the folder takes no lock
    drive_image_not_locked,  // Linux: the image takes no lock
    drive_image_read_only,   // the image cannot be opened for writing
    drive_image_in_use,      // another program holds the image
    drive_image_not_opened,  // the image could not be opened for another reason
    drive_device_read_only,  // Linux: the block device cannot be opened for writing
    drive_device_in_use,     // Linux: mounted, or held by another program
    drive_device_not_locked, // Linux: the block device takes no lock
    drive_device_no_medium,  // Linux: the block device holds no medium
    drive_device_blocks,     // Linux: the volume's sectors are not in the device's blocks
};

// The line for a trouble, or nullptr where there is nothing to say.
const char* trouble_line(drive_trouble trouble);

// Prints a line with the letter in the place of each '@'.
void say_with_letter(const char* line, char letter);

// Says that the run waits for another run on the drive of that letter.
void say_waiting(char letter);

// Says that the drive holds two names that differ only in case, which a DOS
// disk cannot hold, and asks to keep one of them.
void say_twins(const char* one, const char* other);

// The drive of that letter (0 for names without one) that cannot be used,
// and says line (nullptr: nothing) when asked why.
drive* unusable_drive(char letter, const char* line);

// The unusable drive of that letter that says the line of trouble.
drive* unusable_drive(char letter, drive_trouble trouble);

// Whether a drive is one that can be used, not one of unusable_drive's.
bool drive_usable(const drive* on);

#endif
