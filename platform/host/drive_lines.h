// Every line the host programs print but the core's, in one table: what
// can be wrong with a drive, or stand in the way of a run on it, as a code,
// and the line said for it, '@' standing for the drive's letter and %s for a
// name.  The layers below (platform/fat/, the kinds of drive) give codes;
// only say_line, here, prints.  And the kind of drive that is a drive that
// cannot be used: its every operation fails, and it says its line.
#ifndef BOOTMEND_PLATFORM_HOST_DRIVE_LINES_H
#define BOOTMEND_PLATFORM_HOST_DRIVE_LINES_H

#include "platform/host/drive.h"

// X(code, line), one row for each code that has a line.  Each line that
// refuses says what is wrong and then, after a colon, what to do.  The
// lines about what the FAT layer found take the word of what holds the
// volume, "image" or "device", as their first name.
#define BOOTMEND_DRIVE_LINES(X)                                                                    \
    /* Linux: no variable names the drive's folder or image. */                                    \
    X(drive_unmapped, "No folder or disk image serves as drive @: "                                \
                      "set BOOTMEND_DRIVE_@ to the one that does.\n")                              \
    /* Linux: the variable names neither a folder nor an image. */                                 \
    X(drive_names_nothing, "BOOTMEND_DRIVE_@ names no folder and no disk image: set it to the "    \
                           "folder, disk image or block device that serves as drive @.\n")         \
    /* Windows: the variable names no regular file. */                                             \
    X(drive_names_no_image, "BOOTMEND_DRIVE_@ names no disk image: set it to the image that "      \
                            "serves as drive @, or unset it for the real drive @.\n")              \
    /* Windows: the drive's lock could not be taken. */                                            \
    X(drive_not_locked, "Drive @ cannot be locked against other runs: end the programs that "      \
                        "hold its lock and run BOOTMEND again.\n")                                 \
    /* Windows: the letter has no drive, or the drive no disk. */                                  \
    X(drive_no_such_drive, "Drive @ does not exist or holds no disk: put a disk in it, or name "   \
                           "another drive, and run BOOTMEND again.\n")                             \
    /* Both: another run holds the drive, and this one waits for it to end. */                     \
    X(drive_held_by_another_run, "Waiting for another run on drive @ to end.\n")                   \
    /* Linux: the folder takes no lock. */                                                         \
    X(drive_folder_not_locked, "The folder of drive @ cannot be locked against other runs: run "   \
                               "BOOTMEND on a copy of it on a local disk, and copy config.sys "    \
                               "back.\n")                                                          \
    /* The folder (Linux) or the root (Windows) holds two names DOS takes for one. */              \
    X(drive_folder_twins, "Both %s and %s are there: keep one of them and run BOOTMEND again.\n")  \
    /* Linux: the image takes no lock. */                                                          \
    X(drive_image_not_locked, "The image of drive @ cannot be locked against other runs: run "     \
                              "BOOTMEND on a copy of it on a local disk, and copy that back.\n")   \
    /* The image cannot be opened for writing. */                                                  \
    X(drive_image_read_only, "The image of drive @ cannot be opened for writing: make it "         \
                             "writable for this user and run BOOTMEND again.\n")                   \
    /* Another program holds the image. */                                                         \
    X(drive_image_in_use, "The image of drive @ is in use by another program: close it (an "       \
                          "emulator, a mount) and run BOOTMEND again.\n")                          \
    /* Windows: the image could not be opened for another reason. */                               \
    X(drive_image_not_opened, "The image of drive @ cannot be opened: check the path "             \
                              "BOOTMEND_DRIVE_@ gives and run BOOTMEND again.\n")                  \
    /* The FAT layer: the image file could not be read (fat_unreadable). */                        \
    X(drive_image_unreadable, "The %s of drive @ cannot be read: check the disk for errors and "   \
                              "run BOOTMEND again.\n")                                             \
    /* The FAT layer: no FAT boot sector, no partition naming one (fat_no_volume). */              \
    X(drive_image_no_volume, "The %s of drive @ holds no FAT file system: "                        \
                             "set BOOTMEND_DRIVE_@ to a DOS disk.\n")                              \
    /* The FAT layer: a boot sector out of range (fat_bad_volume). */                              \
    X(drive_image_bad_volume, "The FAT file system in the %s of drive @ is damaged: repair it "    \
                              "with fsck.fat or CHKDSK first.\n")                                  \
    /* The FAT layer: a FAT not as the boot sector says (fat_misplaced_fats). */                   \
    X(drive_image_misplaced_fats,                                                                  \
      "The FAT file system in the %s of drive @ is damaged, its FAT not where its boot sector "    \
      "puts it: repair it with fsck.fat or CHKDSK first.\n")                                       \
    /* The FAT layer: the volume reaches past the image's end (fat_cut_short). */                  \
    X(drive_image_cut_short, "The %s of drive @ ends before its FAT file system does: use a "      \
                             "whole copy of the disk.\n")                                          \
    /* The FAT layer: the partition chosen overlaps another (fat_bad_table). */                    \
    X(drive_image_bad_table, "The partition table in the %s of drive @ is damaged: repair it "     \
                             "with fdisk first.\n")                                                \
    /* The FAT layer: the table counts in sectors of two sizes (fat_ambiguous_table). */           \
    X(drive_image_ambiguous_table,                                                                 \
      "The partition table in the %s of drive @ is ambiguous, its FAT partition found in sectors " \
      "of more than one size: repair it with fdisk first.\n")                                      \
    /* The FAT layer: a table of no FAT partition over a volume (fat_table_over_volume). */        \
    X(drive_image_table_over_volume,                                                               \
      "The %s of drive @ holds a partition table over an old FAT file system, and no FAT "         \
      "partition: repair the table with fdisk, or wipe it to keep the old file system, first.\n")  \
    /* The FAT layer: the volume reaches into a fixed VHD's footer (fat_into_vhd_footer). */       \
    X(drive_image_into_vhd_footer, "The FAT file system in the %s of drive @ reaches into the "    \
                                   "footer of its VHD disk: make the "                             \
                                   "VHD again from a whole copy of the disk.\n")                   \
    /* The FAT layer: no FAT found, and the disk is one of these (fat_*_disk). */                  \
    X(drive_image_gpt, "The %s of drive @ is a GPT disk, which DOS cannot start from: reach its "  \
                       "FAT partition by its offset (see the manual page).\n")                     \
    X(drive_image_logical_only,                                                                    \
      "The %s of drive @ holds no primary FAT partition, and DOS starts only from a primary "      \
      "one: reach a logical drive by its offset (see the manual page).\n")                         \
    X(drive_image_ntfs, "The %s of drive @ holds an NTFS file system, not a FAT one: "             \
                        "set BOOTMEND_DRIVE_@ to a DOS disk.\n")                                   \
    X(drive_image_exfat, "The %s of drive @ holds an exFAT file system, not a FAT one: "           \
                         "set BOOTMEND_DRIVE_@ to a DOS disk.\n")                                  \
    X(drive_image_ext2, "The %s of drive @ holds an ext2 file system, not a FAT one: "             \
                        "set BOOTMEND_DRIVE_@ to a DOS disk.\n")                                   \
    X(drive_image_ext3, "The %s of drive @ holds an ext3 file system, not a FAT one: "             \
                        "set BOOTMEND_DRIVE_@ to a DOS disk.\n")                                   \
    X(drive_image_ext4, "The %s of drive @ holds an ext4 file system, not a FAT one: "             \
                        "set BOOTMEND_DRIVE_@ to a DOS disk.\n")                                   \
    X(drive_image_iso9660, "The %s of drive @ holds an ISO 9660 file system (a CD's), not a FAT "  \
                           "one: set BOOTMEND_DRIVE_@ to a DOS disk.\n")                           \
    X(drive_image_luks, "The %s of drive @ holds a LUKS encrypted volume: open it with "           \
                        "cryptsetup and set BOOTMEND_DRIVE_@ to the opened device.\n")             \
    X(drive_image_qcow2, "The %s of drive @ is a qcow2 disk, not a raw one: convert it with "      \
                         "qemu-img, or export it as a raw one (see the manual page).\n")           \
    X(drive_image_vdi, "The %s of drive @ is a VDI disk, not a raw one: convert it with "          \
                       "qemu-img, or export it as a raw one (see the manual page).\n")             \
    X(drive_image_vmdk, "The %s of drive @ is a VMDK disk, not a raw one: convert it with "        \
                        "qemu-img, or export it as a raw one (see the manual page).\n")            \
    X(drive_image_vhdx, "The %s of drive @ is a VHDX disk, not a raw one: convert it with "        \
                        "qemu-img, or export it as a raw one (see the manual page).\n")            \
    X(drive_image_dynamic_vhd,                                                                     \
      "The %s of drive @ is a dynamic VHD disk, not a raw one: convert it with qemu-img, or "      \
      "export it as a raw one (see the manual page).\n")                                           \
    X(drive_image_differencing_vhd,                                                                \
      "The %s of drive @ is a differencing VHD disk, not a raw one: convert it with qemu-img, "    \
      "or export it as a raw one (see the manual page).\n")                                        \
    /* Windows: a VHD or VHDX disk, which Windows mounts itself (fat_*_disk). */                   \
    X(drive_image_vhdx_to_mount,                                                                   \
      "The %s of drive @ is a VHDX disk, not a raw one: mount it in Windows "                      \
      "(Mount-DiskImage) and use its own drive letter.\n")                                         \
    X(drive_image_dynamic_vhd_to_mount,                                                            \
      "The %s of drive @ is a dynamic VHD disk, not a raw one: mount it in Windows "               \
      "(Mount-DiskImage) and use its own drive letter.\n")                                         \
    X(drive_image_differencing_vhd_to_mount,                                                       \
      "The %s of drive @ is a differencing VHD disk, not a raw one: mount it in "                  \
      "Windows (Mount-DiskImage) and use its own drive letter.\n")                                 \
    /* The FAT layer: the volume was found damaged in the run (fat_failed_damaged), or a */        \
    /* file's chain broken. */                                                                     \
    X(drive_image_damaged,                                                                         \
      "The %s of drive @ is damaged: repair it with fsck.fat or CHKDSK first.\n")                  \
    /* The FAT layer: no free cluster, a full root folder, a failed write (fat_failed_*). */       \
    X(drive_image_full, "The %s of drive @ has no room left: make room on it and "                 \
                        "run BOOTMEND again.\n")                                                   \
    X(drive_image_root_full, "The root folder in the %s of drive @ is full: delete a file from "   \
                             "it and run BOOTMEND again.\n")                                       \
    X(drive_image_unwritable, "The %s of drive @ cannot be written: check the disk for errors "    \
                              "and run BOOTMEND again.\n")                                         \
    /* An image: the read-only attribute kept config.sys (the name, the word), or */               \
    /* config.tmp from being emptied. */                                                           \
    X(drive_image_kept_read_only,                                                                  \
      "%s in the %s of drive @ has the read-only attribute: clear it with mattrib -r (ATTRIB -R "  \
      "on DOS) and run BOOTMEND again; CONFIG.TMP holds the new content.\n")                       \
    X(drive_image_stale_read_only,                                                                 \
      "%s in the %s of drive @ has the read-only attribute: delete it (mdel), or clear the "       \
      "attribute with mattrib -r, and run BOOTMEND again.\n")                                      \
    /* Linux: the block device cannot be opened for writing. */                                    \
    X(drive_device_read_only, "The device of drive @ cannot be opened for writing: make it "       \
                              "writable for this user (or take off its write protection) and "     \
                              "run BOOTMEND again.\n")                                             \
    /* Linux: mounted, or held by another program. */                                              \
    X(drive_device_in_use,                                                                         \
      "The device of drive @ is in use: unmount it, or end the program that holds it.\n")          \
    /* Linux: the block device takes no lock. */                                                   \
    X(drive_device_not_locked, "The device of drive @ cannot be locked against other runs: copy "  \
                               "it to an image, run BOOTMEND on that and copy it back.\n")         \
    /* Linux: the block device holds no medium. */                                                 \
    X(drive_device_no_medium, "The device of drive @ holds no medium: put the disk in and run "    \
                              "BOOTMEND again.\n")                                                 \
    /* Linux: the volume's sectors are not in the device's blocks. */                              \
    X(drive_device_blocks, "The volume of drive @ does not lie in whole sectors of its device: "   \
                           "copy the device to an image, run BOOTMEND on that and copy it "        \
                           "back.\n")                                                              \
    /* A folder or a real drive: what the system said of a failed operation. */                    \
    X(drive_root_denied, "The root folder of drive @ may not be written by this user: give the "   \
                         "user write permission on it, or run BOOTMEND as one who has it.\n")      \
    X(drive_file_denied, "%s on drive @ may not be read by this user: give the user read "         \
                         "permission on it, or run BOOTMEND as one who has it.\n")                 \
    X(drive_read_only_file_system, "Drive @ is on a read-only file system: mount it read-write "   \
                                   "and run BOOTMEND again.\n")                                    \
    X(drive_write_protected, "The disk in drive @ is write-protected: take off the protection "    \
                             "and run BOOTMEND again.\n")                                          \
    X(drive_full, "Drive @ has no room left: make room on it and run BOOTMEND again.\n")           \
    X(drive_io_error, "Drive @ gave an input/output error: check the disk for errors and run "     \
                      "BOOTMEND again.\n")                                                         \
    /* An error the drive has no line of its own for, by its name (ENOLINK, Windows error 1). */   \
    X(drive_unknown_error, "Drive @ gave an error BOOTMEND does not know (%s): check the disk "    \
                           "for errors and run BOOTMEND again.\n")                                 \
    /* Windows: another program has the file open (the name). */                                   \
    X(drive_file_in_use, "%s on drive @ is open in another program: close it and run BOOTMEND "    \
                         "again.\n")                                                               \
    /* Every drive: the name is no plain file (the name, and what it is). */                       \
    X(drive_not_plain, "%s on drive @ is a %s, and only a plain file is changed: move it away or " \
                       "put a plain file in its place, and run BOOTMEND again.\n")                 \
    /* A folder: no write permission for its owner kept config.sys (the name), or */               \
    /* config.tmp from being emptied. */                                                           \
    X(drive_folder_kept_read_only,                                                                 \
      "%s on drive @ is read-only (its owner may not write it): make it writable with chmod u+w "  \
      "and run BOOTMEND again; config.tmp holds the new content.\n")                               \
    X(drive_folder_stale_read_only,                                                                \
      "%s on drive @ is read-only (its owner may not write it): delete it, or make it writable "   \
      "with chmod u+w, and run BOOTMEND again.\n")                                                 \
    /* Windows: the read-only attribute, likewise. */                                              \
    X(drive_kept_read_only,                                                                        \
      "%s on drive @ has the read-only attribute: clear it with ATTRIB -R and run BOOTMEND "       \
      "again; config.tmp holds the new content.\n")                                                \
    X(drive_stale_read_only,                                                                       \
      "%s on drive @ has the read-only attribute: delete it (DEL /F), or clear the attribute "     \
      "with ATTRIB -R, and run BOOTMEND again.\n")                                                 \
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
// and says the line of trouble when asked why, with name (a text that
// lasts, or nullptr) in the place of its first %s.  One that is given
// let_go calls let_go(held) at its end: a drive that could not be opened
// may still hold the host's lock of its letter, which the run keeps to its
// end as it keeps a usable drive's (Windows).
drive* unusable_drive(char letter, drive_trouble trouble, const char* name = nullptr,
                      void (*let_go)(void* held) = nullptr, void* held = nullptr);

// Room for a name noted with a failure, and its terminating zero: a name
// in a folder may be 255 bytes long.
const int noted_name_room = 256;

// What the last operation on a drive that failed for a reason the drive
// knows ran into, kept until it is said after the core's line about it.  A
// failure that is part of a run's way (a name that is not there, or taken)
// notes nothing; one whose reason the drive does not know notes
// drive_silent, so that no older reason is said for it.  A reason about a
// file of its own (read-only, no plain file) is said only after a line
// about that file: config.tmp found to be a folder is no reason why
// config.sys could not be made.
struct failure_note {
    drive_trouble trouble;       // drive_fine: nothing noted
    char about[noted_name_room]; // the file's name, any case, or "" for the drive
    char first[noted_name_room];
    const char* second; // a text that lasts, or nullptr
};

// Notes the failure of an operation on the file about (nullptr: a reason
// about the drive, as a full disk is), with the names for the places of
// its line's %s: the first is copied, the second must last.
void note_failure(failure_note* note, drive_trouble trouble, const char* about = nullptr,
                  const char* first = nullptr, const char* second = nullptr);

// Says the line noted, if any, with the drive's letter, after the core's
// line about the file of that name, and forgets it.
void say_noted(failure_note* note, char letter, const dos_name& name);

// Whether a drive is one that can be used, not one of unusable_drive's.
bool drive_usable(const drive* on);

#endif
