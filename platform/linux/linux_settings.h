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

// Notes a file just made with made_mode.  False when it cannot be noted;
// the file is then not to be used.
bool note_made(int fd);

// Notes that the made file to takes the settings of the open file from
// when it is settled; a file that is not a noted one gets them at once.
// Returns 0 or -1.
int keep_settings_for(int from, int to);

// Gives a noted file its settings, once; nothing for any other.  Returns 0
// or -1.
int settle(int fd);

// Forgets a file that is being closed.
void forget(int fd);

#endif
