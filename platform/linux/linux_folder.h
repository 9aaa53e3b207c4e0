// A drive of the Linux program that is a folder: its names are those of the
// folder's own entries, looked up through the folder's descriptor, never a
// path, and held to DOS's rules (linux_folder.cpp, linux_names.h).
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_FOLDER_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_FOLDER_H

#include "platform/host/drive.h"
#include "platform/host/drive_lines.h"

// Room for a name in a folder and its terminating zero.
const int name_room = 256;

// Copies a name into room of name_room bytes, cut short where it is longer.
void copy_name(char* room, const char* name);

// A run looks up two names; a few more leave room for the tests.
const int spellings_kept = 4;

struct folder_drive {
    drive base;
    int folder;   // the folder, open and locked
    bool refused; // see refuse_twins in linux_names.h
    char twins[2][name_room];
    char spellings[spellings_kept][name_room];
    failure_note noted; // why the last operation that failed for a known reason did
};

// Makes the folder drive of that letter (upper case) over its folder, open
// and locked, with nothing yet learnt about its names, in *opened.  The
// drive closes the folder at its end.  Returns drive_fine, or what stands in
// the way, the folder left open.
drive_trouble open_folder_drive(char letter, int folder, drive** opened);

#endif
