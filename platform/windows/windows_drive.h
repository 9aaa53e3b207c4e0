// The drives of the Windows program.  A letter whose environment variable
// BOOTMEND_DRIVE_<LETTER> is set is the disk image the variable names
// (windows_image.h); the real drive of that letter, if there is one, is not
// touched.  Any other letter is the real drive (windows_real_drive.h).
//
// A run's first operation on a drive takes a named mutex and holds it until
// the process ends: a second run on the drive waits for the first to
// finish.  An image's is that of the drive's letter; a real drive's that
// of the folder that is its root, whatever letter reaches it
// (windows_real_drive.h).  It leaves nothing on the disk, and Windows
// releases it however the holder ends.
#ifndef BOOTMEND_PLATFORM_WINDOWS_WINDOWS_DRIVE_H
#define BOOTMEND_PLATFORM_WINDOWS_WINDOWS_DRIVE_H

// Room for the name of a drive's lock.
const int lock_name_room = 80;

// Waits until no other run holds the lock of that name, saying that the
// run waits for the drive of that letter (upper case), and holds it for
// the drive until the process ends.  Returns false when the lock cannot be
// taken.
bool lock_named(char letter, const char* lock_name);

// Waits for and holds the lock of the drive letter, as lock_named does.
bool lock_drive(char letter);

// The name of the lock a run takes on the drive of that letter, in room
// for lock_name_room; false when the drive's real root cannot be found.
bool drive_lock_name(char letter, char* name);

// Closes every image and lets go of every lock, and forgets all this run
// knew about its drives and its open files: the end of a run, for tests
// that make many runs in one process.
void close_drives();

// The variable's name for the drive of that letter, in room for 32.
void variable_name(char letter, wchar_t* variable);

#endif
