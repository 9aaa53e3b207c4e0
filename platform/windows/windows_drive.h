// The drives of the Windows program.  A letter whose environment variable
// BOOTMEND_DRIVE_<LETTER> is set is the disk image the variable names
// (windows_image.h); the real drive of that letter, if there is one, is not
// touched.  Any other letter is the real drive (windows_real_drive.h).
//
// A run's first operation on a drive takes a named mutex of that drive's
// letter and holds it until the process ends: a second run on the drive
// waits for the first to finish.  It leaves nothing on the disk, and
// Windows releases it however the holder ends.
#ifndef BOOTMEND_PLATFORM_WINDOWS_WINDOWS_DRIVE_H
#define BOOTMEND_PLATFORM_WINDOWS_WINDOWS_DRIVE_H

// Waits until no other run holds the drive of that letter (upper case), a
// real drive or an image alike, and holds it until the process ends.
// Returns false when the lock cannot be taken.
bool lock_drive(char letter);

// Closes every image and lets go of every lock, and forgets all this run
// knew about its drives and its open files: the end of a run, for tests
// that make many runs in one process.
void close_drives();

// The variable's name for the drive of that letter, in room for 32.
void variable_name(char letter, wchar_t* variable);

#endif
