// A drive of the Windows program that is a real drive of that letter
// (windows_real_drive.cpp).
#ifndef BOOTMEND_PLATFORM_WINDOWS_WINDOWS_REAL_DRIVE_H
#define BOOTMEND_PLATFORM_WINDOWS_WINDOWS_REAL_DRIVE_H

#include "platform/host/drive.h"

// The real drive of that letter (upper case), once it holds the lock of
// the folder that is its root (lock_named), which it lets go of at its end;
// the unusable drive when its root cannot be found or locked, which holds
// the lock where it was taken.
drive* open_real_drive(char letter);

// The name of the lock of the real drive of that letter, in room for
// lock_name_room: the folder that is its root, by its volume's serial
// number and its file id, so that one folder under two letters (subst, two
// mapped letters) has one lock.  False when the root cannot be found.
bool real_drive_lock_name(char letter, char* name);

// Whether path, as Windows names an open handle ("\\?\D:\CONFIG.SYS"),
// is that of the entry of the root (its path, ending in a backslash) that
// the root's listing spells so: the root and the name to the letter, never
// folded to one case, since under Wine a link config.sys -> CONFIG.SYS
// opens as CONFIG.SYS.  A file just made (made) may have its name in any
// case, as the folder keeps it.
bool names_entry(const wchar_t* path, const wchar_t* root, const wchar_t* spelling, bool made);

#endif
