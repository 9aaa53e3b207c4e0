// The update run: makes config.sys in the root of one drive ask for at least
// min_files open files, creating it or rewriting it through config.tmp.
#ifndef BOOTMEND_CONFIG_UPDATE_CONFIG_UPDATE_H
#define BOOTMEND_CONFIG_UPDATE_CONFIG_UPDATE_H

// Updates config.sys on the drive, the character as typed (0 for none).
// Returns the exit status: 0 when config.sys holds the new content, else 1.
int update_config(char drive);

#endif
