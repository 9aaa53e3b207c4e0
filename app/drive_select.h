// The program's entry: the drive from the command line, the boot-disk
// prompt for the floppy drives, then the update of that drive's config.sys.
#ifndef BOOTMEND_APP_DRIVE_SELECT_H
#define BOOTMEND_APP_DRIVE_SELECT_H

// Reads standard input up to and including a line feed, or to its end.
void wait_for_enter();

// Runs the program on its arguments.  Returns the exit status.
int bootmend_main(int argc, char** argv);

#endif
