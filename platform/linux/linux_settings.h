// The permissions and owner of the files the Linux program makes in a
// drive's folder.  A file is made private (made_mode: no other user may open
// it, whatever the umask) and gets its settings only when all of its content
// has been written, at its flush: those of the file it replaces (mode,
// owner, group and access ACL, or none where it had none, whatever the
// folder's default ACL gave the new file) where plat_keep_settings named
// one, else the mode the umask gives, as a file made the usual way has.  So config.tmp
// never holds the new content of a private config.sys open to others, and
// nobody can open it while it is written to change what it will hold.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_SETTINGS_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_SETTINGS_H

#include <sys/stat.h>

// The mode a file is made with.
const mode_t made_mode = S_IRUSR | S_IWUSR;

// Tracks a file just made with made_mode until it gets its settings.
// False when it cannot be tracked; the file is then not to be used.
bool track_made_file(int fd);

// Keeps for the tracked file to the settings of the open file from, which
// it gets at apply_kept_settings; a file that is not tracked gets them at
// once.  Returns 0 or -1.
int keep_settings_for(int from, int to);

// Gives a tracked file the settings kept for it (or the umask's mode), once,
// and stops tracking it; nothing for any other file.  Returns 0 or -1.
int apply_kept_settings(int fd);

// Stops tracking a file that is being closed, its settings never given.
void stop_tracking(int fd);

#endif
