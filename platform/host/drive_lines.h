// Every line the host programs print but the core's, in one table: what
// can be wrong with a drive, or stand in the way of a run on it, as a code,
// and the line said for it, '@' standing for the drive's letter and %s for a
// name.  The layers below (platform/fat/, the kinds of drive) give codes;
// only say_line, here, prints.  And the kind of drive that is a drive that
// cannot be used: its every operation fails, and it says its line.
#ifndef BOOTMEND_PLATFORM_HOST_DRIVE_LINES_H
#define BOOTMEND_PLATFORM_HOST_DRIVE_LINES_H

#include "platform/host/drive.h"

// X(code, line), one row for each code that has a line.
#define BOOTMEND_DRIVE_LINES(X)                                                                    \
    /* Linux: no variable names the drive's folder or image. */                                    \
    X(drive_unmapped,                                                                              \
      "Set BOOTMEND_DRIVE_@ to the folder or disk image that serves as drive @.\n")                \
    /* Linux: the variable names neither a folder nor an image. */                                 \
    X(drive_names_nothing, "BOOTMEND_DRIVE_@ names no folder and no disk image.\n")                \
    /* Windows: the variable names no regular file. */                                             \
    X(drive_names_no_image, "BOOTMEND_DRIVE_@ names no disk image.\n")                             \
    /* Windows: the drive's lock could not be taken. */                                            \
    X(drive_not_locked, "Drive @ cannot be locked against other runs.\n")                          \
    /* Both: another run holds the drive, and this one waits for it to end. */                     \
    X(drive_held_by_another_run, "Waiting for another run on drive @ to end.\n")                   \
    /* Linux: the folder takes no lock. */                                                         \
    X(drive_folder_not_locked, "The folder of drive @ cannot be locked against other runs.\n")     \
    /* The folder (Linux) or the root (Windows) holds two names DOS takes for one. */              \
    X(drive_folder_twins, "Both %s and %s are there: keep one of them and run BOOTMEND again.\n")  \
    /* Linux: the image takes no lock. */                                                          \
    X(drive_image_not_locked, "The image of drive @ cannot be locked against other runs.\n")       \
    /* The image cannot be opened for writing. */                                                  \
    X(drive_image_read_only, "The image of drive @ cannot be opened for writing.\n")               \
    /* Another program holds the image. */                                                         \
    X(drive_image_in_use, "The image of drive @ is in use by another program.\n")                  \
    /* The image could not be opened for another reason. */                                        \
    X(drive_image_not_opened, "The image of drive @ cannot be opened.\n")                          \
    /* The FAT layer: the image file could not be read (fat_unreadable). */                        \
    X(drive_image_unreadable, "The image of drive @ cannot be read.\n")                            \
    /* The FAT layer: no FAT boot sector, no partition naming one (fat_no_volume). */              \
    X(drive_image_no_volume, "The image of drive @ holds no FAT file system.\n")                   \
    /* The FAT layer: a boot sector out of range (fat_bad_volume). */                              \
    X(drive_image_bad_volume, "The FAT file system in the image of drive @ is damaged.\n")         \
    /* The FAT layer: the volume reaches past the image's end (fat_cut_short). */                  \
    X(drive_image_cut_short, "The image of drive @ ends before its FAT file system does.\n")       \
    /* The FAT layer: the partition chosen overlaps another (fat_bad_table). */                    \
    X(drive_image_bad_table, "The partition table in the image of drive @ is damaged.\n")          \
    /* The FAT layer: the table counts in sectors of two sizes (fat_ambiguous_table). */           \
    X(drive_image_ambiguous_table,                                                                 \
      "The partition table in the image of drive @ is ambiguous: its FAT partition "               \
      "is found in sectors of more than one size.\n")                                              \
    /* The FAT layer: a table of no FAT partition over a volume (fat_table_over_volume). */        \
    X(drive_image_table_over_volume,                                                               \
      "The image of drive @ holds a partition table over an old FAT file system, and "             \
      "no FAT partition.\n")                                                                       \
    /* The FAT layer: the volume reaches into a fixed VHD's footer (fat_into_vhd_footer). */       \
    X(drive_image_into_vhd_footer,                                                                 \
      "The FAT file system in the image of drive @ reaches into the footer of its VHD "            \
      "disk.\n")                                                                                   \
    /* The FAT layer: an emulator's disk, not a raw image (fat_*_disk). */                         \
    X(drive_image_qcow2,                                                                           \
      "The image of drive @ is a qcow2 disk, not a raw one: see the manual page.\n")               \
    X(drive_image_vdi,                                                                             \
      "The image of drive @ is a VDI disk, not a raw one: see the manual page.\n")                 \
    X(drive_image_vmdk,                                                                            \
      "The image of drive @ is a VMDK disk, not a raw one: see the manual page.\n")                \
    X(drive_image_vhdx,                                                                            \
      "The image of drive @ is a VHDX disk, not a raw one: see the manual page.\n")                \
    X(drive_image_dynamic_vhd,                                                                     \
      "The image of drive @ is a dynamic VHD disk, not a raw one: see the manual page.\n")         \
    X(drive_image_differencing_vhd,                                                                \
      "The image of drive @ is a differencing VHD disk, not a raw one: see the manual page.\n")    \
    /* Windows: a VHD or VHDX disk, which Windows mounts itself (fat_*_disk). */                   \
    X(drive_image_vhdx_to_mount,                                                                   \
      "The image of drive @ is a VHDX disk, not a raw one: mount it in Windows "                   \
      "(Mount-DiskImage) and use its own drive letter.\n")                                         \
    X(drive_image_dynamic_vhd_to_mount,                                                            \
      "The image of drive @ is a dynamic VHD disk, not a raw one: mount it in Windows "            \
      "(Mount-DiskImage) and use its own drive letter.\n")                                         \
    X(drive_image_differencing_vhd_to_mount,                                                       \
      "The image of drive @ is a differencing VHD disk, not a raw one: mount it in "               \
      "Windows (Mount-DiskImage) and use its own drive letter.\n")                                 \
    /* The FAT layer: the volume was found damaged in the run (fat_damaged). */                    \
    X(drive_image_damaged,                                                                         \
      "The image of drive @ is damaged: repair it with fsck.fat or CHKDSK first.\n")               \
    /* Linux: the block device cannot be opened for writing. */                                    \
    X(drive_device_read_only, "The device of drive @ cannot be opened for writing.\n")             \
    /* Linux: mounted, or held by another program. */                                              \
    X(drive_device_in_use,                                                                         \
      "The device of drive @ is in use: unmount it, or end the program that holds it.\n")          \
    /* Linux: the block device takes no lock. */                                                   \
    X(drive_device_not_locked, "The device of drive @ cannot be locked against other runs.\n")     \
    /* Linux: the block device holds no medium. */                                                 \
    X(drive_device_no_medium, "The device of drive @ holds no medium.\n")                          \
    /* Linux: the volume's sectors are not in the device's blocks. */                              \
    X(drive_device_blocks, "The volume of drive @ does not lie in whole sectors of its device.\n") \
    /* Linux: a standard descriptor is closed and /dev/null cannot take its place. */              \
    X(run_input_closed, "Standard input is closed and /dev/null cannot be opened in its place: "   \
                        "run BOOTMEND with standard input open.\n")                                \
    X(run_error_closed, "Standard error is closed and /dev/null cannot be opened in its place: "   \
                        "run BOOTMEND with standard error open.\n")

// What stands in the way of a drive, or of a run on it, as the line said
// about it.
enum drive_trouble {
    drive_fine,   // nothing: the drive can be used
    drive_silent, // out of reach, with nothing more to say than the core says
#define BOOTMEND_DRIVE_CODE(code, line) code,
    BOOTMEND_DRIVE_LINES(BOOTMEND_DRIVE_CODE)
#undef BOOTMEND_DRIVE_CODE
};

// The line of a code, or nullptr for drive_fine and drive_silent.
const char* trouble_line(drive_trouble trouble);

// Prints the line of a code, the letter in the place of each '@' and the
// names given in the places of its %s in turn (nothing for a name not
// given), in one call; nothing for a code without a line.
void say_line(drive_trouble trouble, char letter, const char* first_name = nullptr,
              const char* second_name = nullptr);

// Prints a line of the table's form as say_line does; nothing for nullptr.
void say_line_text(const char* line, char letter, const char* first_name = nullptr,
                   const char* second_name = nullptr);

// The drive of that letter (0 for names without one) that cannot be used,
// and says the line of trouble when asked why.  One that is given let_go
// calls let_go(held) at its end: a drive that could not be opened may still
// hold the host's lock of its letter, which the run keeps to its end as it
// keeps a usable drive's (Windows).
drive* unusable_drive(char letter, drive_trouble trouble, void (*let_go)(void* held) = nullptr,
                      void* held = nullptr);

// Whether a drive is one that can be used, not one of unusable_drive's.
bool drive_usable(const drive* on);

#endif
