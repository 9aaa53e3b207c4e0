// The drive as typed on the command line: the word on a character that is
// no drive letter, and for the floppy drives the prompt for the boot disk
// and the wait for ENTER.
#ifndef BOOTMEND_APP_DRIVE_SELECT_H
#define BOOTMEND_APP_DRIVE_SELECT_H

// Reads standard input up to and including a line feed, or to its end.
void wait_for_enter();

// Reports a drive character that is no letter (the run goes on with it),
// and for drive A or B asks for the boot disk and waits for ENTER.
void prompt_for_disk(char drive);

#endif
