// A drive of the Windows program that is a real drive of that letter
// (windows_real_drive.cpp).
#ifndef BOOTMEND_PLATFORM_WINDOWS_WINDOWS_REAL_DRIVE_H
#define BOOTMEND_PLATFORM_WINDOWS_WINDOWS_REAL_DRIVE_H

#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Makes the real drive of that letter (upper case), whose lock the run
// holds (lock_drive), in *opened; the drive lets go of the lock at its end.
// Returns drive_fine, or what stands in the way (its root cannot be found),
// the lock left held.
drive_trouble open_real_drive(char letter, HANDLE lock, drive** opened);

#endif
