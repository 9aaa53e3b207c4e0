// Names in a drive's folder, as DOS sees them: a name matches whatever its
// case, so "config.sys" is CONFIG.SYS or Config.Sys where one of those
// stands.  Two entries whose names differ only in case cannot be on a DOS
// disk; the program does not guess which one is meant, and refuses the
// drive for the rest of the run.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_NAMES_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_NAMES_H

#include "platform/linux/linux_folder.h"

struct found_name {
    bool found;
    unsigned char type; // the listing's entry type (DT_REG, ...), when found
    // The entry's name as it stands in the folder; for a name not there, the
    // spelling a new entry of that name gets: the one this run last found
    // for it, else the name as given.
    char spelling[name_room];
};

// Looks up count names of the drive's folder in one listing of it.  False
// when the folder cannot be listed to its end, or holds twins of a name,
// which refuses the drive from then on.
bool look_up(folder_drive* on, const char* const* names, found_name* found, int count);

#endif
