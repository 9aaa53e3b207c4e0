// The program's entry: the drive from the command line, the boot-disk
// prompt for the floppy drives (app/drive_select.h), then the update of
// that drive's config.sys.  Each platform's main calls it.
#ifndef BOOTMEND_APP_BOOTMEND_MAIN_H
#define BOOTMEND_APP_BOOTMEND_MAIN_H

// Runs the program on its arguments.  Returns the exit status.
int bootmend_main(int argc, char** argv);

#endif
