// The services the program needs from the system underneath: files named
// in DOS form ("A:\CONFIG.SYS"), the console and nothing else.  One header,
// one implementation per platform (linux/, dos/, windows/) and an in-memory
// one for the tests (memory/).  The core calls nothing else, so it builds
// without any library.
//
// A name is a file only when it is a plain file: a folder, a link, a device
// or anything else of that name is there but no file, so it opens, is
// created over, deleted and renamed as nothing.  The first operation of a
// run on a drive's names makes the run the only one on that drive until it
// ends; a second run says that it waits ("Waiting for another run on drive
// D to end.") and waits for it there.
#ifndef BOOTMEND_PLATFORM_PLATFORM_H
#define BOOTMEND_PLATFORM_PLATFORM_H

// An open file; any negative value is "no file".
typedef int plat_file;

// Opens an existing file for reading.  Returns the file, or -1.
plat_file plat_open_read(const char* name);

// Creates a file for writing, emptying one of that name.  Returns the file, or -1.
plat_file plat_create(const char* name);

// Creates a file for writing only if no file of that name exists.  Returns the file, or -1.
plat_file plat_create_new(const char* name);

// Reads up to size bytes.  Returns the count read, 0 at the end of the file, or -1.
int plat_read(plat_file file, char* buffer, int size);

// Writes all size bytes.  Returns 0, or -1 when not all of them were written.
int plat_write(plat_file file, const char* buffer, int size);

// Puts everything written so far on the disk itself.  Returns 0 or -1.
int plat_flush(plat_file file);

// Gives a file made to replace another the other's permissions and owner,
// or on DOS and on disk images its hidden and system attributes, where the
// platform has such.  The file may get them only at its close (DOS) or at
// its flush once it is written (Linux, which keeps it private until then).
// Returns 0 or -1.
int plat_keep_settings(plat_file from, plat_file to);

// Closes the file.  Returns 0 or -1; the file is closed either way.
int plat_close(plat_file file);

// Deletes a file; a read-only file is not deleted.  Returns 0 or -1.
int plat_delete(const char* name);

// Gives a file a new name; fails rather than replace an existing file.  Returns 0 or -1.
int plat_rename(const char* old_name, const char* new_name);

// Writes a zero-terminated text to standard output, in the console's text form.
void plat_print(const char* text);

// Reads one byte from standard input.  Returns it (0 to 255), or -1 at the end.
int plat_read_console_byte();

// Tells the user, after the core's line about an operation on name that
// failed, what stood in its way and what to do about it, where the platform
// knows more than the core: one line about the last operation on name's
// drive that failed for a reason it knows.  Nothing where it knows none.
void plat_explain(const char* name);

#endif
