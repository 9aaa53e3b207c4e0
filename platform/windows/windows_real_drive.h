// A drive of the Windows program that is a real drive of that letter
// (windows_real_drive.cpp).
#ifndef BOOTMEND_PLATFORM_WINDOWS_WINDOWS_REAL_DRIVE_H
#define BOOTMEND_PLATFORM_WINDOWS_WINDOWS_REAL_DRIVE_H

#include "platform/host/drive.h"

// The real drive of that letter (upper case), its lock already held; the
// unusable drive when its root cannot be found.
drive* open_real_drive(char letter);

#endif
