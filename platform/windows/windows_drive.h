// The drives of the Windows program.  A letter whose environment variable
// BOOTMEND_DRIVE_<LETTER> is set is the disk image the variable names
// (windows_image.h); the real drive of that letter, if there is one, is not
// touched.  Any other letter is the real drive (windows_real_drive.h).
//
// A run's first operation on a drive (open_host_drive, for the table of
// platform/host/drive.h) takes a named mutex and holds it until the drive
// ends with the run (close_drives, which runs at the process's exit too)
// whatever the drive turned out to be: a second run on the drive waits for
// the first to finish.  An image's is that of the drive's letter; a real
// drive's that of the folder that is its root, whatever letter reaches it
// (windows_real_drive.h).  It leaves nothing on the disk, and Windows
// releases it however the holder ends.
#ifndef BOOTMEND_PLATFORM_WINDOWS_WINDOWS_DRIVE_H
#define BOOTMEND_PLATFORM_WINDOWS_WINDOWS_DRIVE_H

#include "platform/host/drive.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Room for the name of a drive's lock.
const int lock_name_room = 80;

// Waits until no other run holds the lock of that name, saying that the
// run waits for the drive of that letter (upper case), and holds it.
// Returns the lock, which the drive lets go of at its end, or nullptr when
// it cannot be taken.
HANDLE lock_named(char letter, const char* lock_name);

// Waits for and holds the lock of the drive letter, as lock_named does.
HANDLE lock_drive(char letter);

// Lets go of a lock lock_named took (HANDLE being void*, it serves as an
// unusable drive's let_go too).
void let_go_of_lock(HANDLE lock);

// The name of the lock a run takes on the drive of that letter, in room
// for lock_name_room; false when the drive's real root cannot be found.
bool drive_lock_name(char letter, char* name);

// The variable's name for the drive of that letter, in room for 32.
void variable_name(char letter, wchar_t* variable);

#endif
