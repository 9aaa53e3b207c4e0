// The drives of the Linux program.  Linux has no drive letters: the
// environment variable BOOTMEND_DRIVE_<LETTER> names the folder that serves
// as the root of that drive.  A drive without one reaches no folder at all,
// so nothing is ever written at a path made from what was typed.
//
// A drive's folder is opened once, at the run's first operation on the
// drive, and every later operation goes through that one descriptor, so a
// link swapped in the folder's path cannot move the run to another folder
// once it has begun.  The folder is locked from then on until the process
// ends: a second run on the same drive waits for the first to finish.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_DRIVE_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_DRIVE_H

// Room for a name in a folder and its terminating zero.
const int name_room = 256;

// Copies a name into room of name_room bytes, cut short where it is longer.
void copy_name(char* room, const char* name);

// A DOS name ("D:\CONFIG.SYS") on its drive.
struct drive_path {
    char letter;      // upper case
    int folder;       // the drive's folder, open and locked
    const char* file; // the name within it, as given
};

// Why a drive reaches no folder.
enum drive_trouble { drive_fine, drive_unmapped, drive_no_folder, drive_not_locked, drive_twins };

// Finds the drive of a DOS name and opens it if this run has not yet done
// so.  False when the name is no "d:\name" with a plain name, or its drive
// is out of reach.
bool reach(const char* name, drive_path* path);

// The upper-case drive letter of a DOS name, or 0 when it has none.
char drive_letter(const char* name);

// Whether the drive of that letter has a folder named for it.
bool drive_mapped(char letter);

// Why the drive of that letter was last out of reach in this run.
drive_trouble drive_state(char letter);

// Refuses the rest of the run on a drive whose folder holds two names that
// differ only in case, which a DOS disk cannot hold.
void refuse_twins(char letter, const char* one, const char* other);

// The two names of the twins that made the drive refused, or nullptr.
const char* twin_name(char letter, int which);

// Keeps the spelling a name was found in on the drive, so that a file made
// later in that name's place (the rename after the delete) gets it back.
void remember_spelling(char letter, const char* spelling);

// The spelling remembered for a name of that drive, whatever its case, or
// nullptr.
const char* remembered_spelling(char letter, const char* name);

// Closes every drive's folder, which ends their locks, and forgets all this
// run knew about them: the end of a run, for tests that make many runs in
// one process.
void close_drives();

#endif
