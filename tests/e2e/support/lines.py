"""The lines the Linux and Windows programs say after the core's, as the
runners expect them: each says what is wrong and what to do.  said(key,
letter, ...) gives one with its drive's letter and its names; "image" or
"device" is what holds a FAT volume.  The DOS program says none."""

AGAIN = " and run BOOTMEND again."
SET_DOS_DISK = ": set BOOTMEND_DRIVE_{l} to a DOS disk."
NOT_RAW = ("The {m} of drive {l} is a {0} disk, not a raw one: convert it with qemu-img, or "
           "export it as a raw one (see the manual page).")
OTHER_FILE_SYSTEM = "The {m} of drive {l} holds {0} file system, not a FAT one" + SET_DOS_DISK

LINES = {
    "unmapped": "No folder or disk image serves as drive {l}: set BOOTMEND_DRIVE_{l} to the one "
                "that does.",
    "names_nothing": "BOOTMEND_DRIVE_{l} names no folder and no disk image: set it to the "
                     "folder, disk image or block device that serves as drive {l}.",
    "names_no_image": "BOOTMEND_DRIVE_{l} names no disk image: set it to the image that serves "
                      "as drive {l}, or unset it for the real drive {l}.",
    "not_locked": "Drive {l} cannot be locked against other runs: end the programs that hold "
                  "its lock" + AGAIN,
    "no_such_drive": "Drive {l} does not exist or holds no disk: put a disk in it, or name "
                     "another drive," + AGAIN,
    "folder_not_locked": "The folder of drive {l} cannot be locked against other runs: run "
                         "BOOTMEND on a copy of it on a local disk, and copy config.sys back.",
    "image_not_locked": "The image of drive {l} cannot be locked against other runs: run "
                        "BOOTMEND on a copy of it on a local disk, and copy that back.",
    "image_read_only": "The image of drive {l} cannot be opened for writing: make it writable "
                       "for this user" + AGAIN,
    "image_in_use": "The image of drive {l} is in use by another program: close it (an "
                    "emulator, a mount)" + AGAIN,
    "image_not_opened": "The image of drive {l} cannot be opened: check the path "
                        "BOOTMEND_DRIVE_{l} gives" + AGAIN,
    "unreadable": "The {m} of drive {l} cannot be read: check the disk for errors" + AGAIN,
    "no_fat": "The {m} of drive {l} holds no FAT file system" + SET_DOS_DISK,
    "bad_volume": "The FAT file system in the {m} of drive {l} is damaged: repair it with "
                  "fsck.fat or CHKDSK first.",
    "misplaced_fats": "The FAT file system in the {m} of drive {l} is damaged, its FAT not "
                      "where its boot sector puts it: repair it with fsck.fat or CHKDSK first.",
    "cut_short": "The {m} of drive {l} ends before its FAT file system does: use a whole copy "
                 "of the disk.",
    "bad_table": "The partition table in the {m} of drive {l} is damaged: repair it with fdisk "
                 "first.",
    "ambiguous_table": "The partition table in the {m} of drive {l} is ambiguous, its FAT "
                       "partition found in sectors of more than one size: repair it with fdisk "
                       "first.",
    "table_over_volume": "The {m} of drive {l} holds a partition table over an old FAT file "
                         "system, and no FAT partition: repair the table with fdisk, or wipe it "
                         "to keep the old file system, first.",
    "into_vhd_footer": "The FAT file system in the {m} of drive {l} reaches into the footer of "
                       "its VHD disk: make the VHD again from a whole copy of the disk.",
    "gpt": "The {m} of drive {l} is a GPT disk, which DOS cannot start from: reach its FAT "
           "partition by its offset (see the manual page).",
    "logical_only": "The {m} of drive {l} holds no primary FAT partition, and DOS starts only "
                    "from a primary one: reach a logical drive by its offset (see the manual "
                    "page).",
    "ntfs": OTHER_FILE_SYSTEM.replace("{0}", "an NTFS"),
    "exfat": OTHER_FILE_SYSTEM.replace("{0}", "an exFAT"),
    "ext2": OTHER_FILE_SYSTEM.replace("{0}", "an ext2"),
    "ext3": OTHER_FILE_SYSTEM.replace("{0}", "an ext3"),
    "ext4": OTHER_FILE_SYSTEM.replace("{0}", "an ext4"),
    "iso9660": "The {m} of drive {l} holds an ISO 9660 file system (a CD's), not a FAT one" +
               SET_DOS_DISK,
    "luks": "The {m} of drive {l} holds a LUKS encrypted volume: open it with cryptsetup and "
            "set BOOTMEND_DRIVE_{l} to the opened device.",
    "not_raw": NOT_RAW,
    # Windows: a VHD or VHDX disk, which Windows mounts itself.
    "to_mount": "The {m} of drive {l} is a {0} disk, not a raw one: mount it in Windows "
                "(Mount-DiskImage) and use its own drive letter.",
    "damaged": "The {m} of drive {l} is damaged: repair it with fsck.fat or CHKDSK first.",
    "image_full": "The {m} of drive {l} has no room left: make room on it" + AGAIN,
    "root_full": "The root folder in the {m} of drive {l} is full: delete a file from it" + AGAIN,
    "image_unwritable": "The {m} of drive {l} cannot be written: check the disk for errors" +
                        AGAIN,
    "device_read_only": "The device of drive {l} cannot be opened for writing: make it writable "
                        "for this user (or take off its write protection)" + AGAIN,
    "device_in_use": "The device of drive {l} is in use: unmount it, or end the program that "
                     "holds it.",
    "device_not_locked": "The device of drive {l} cannot be locked against other runs: copy it "
                         "to an image, run BOOTMEND on that and copy it back.",
    "no_medium": "The device of drive {l} holds no medium: put the disk in" + AGAIN,
    "device_blocks": "The volume of drive {l} does not lie in whole sectors of its device: copy "
                     "the device to an image, run BOOTMEND on that and copy it back.",
    "root_denied": "The root folder of drive {l} may not be written by this user: give the user "
                   "write permission on it, or run BOOTMEND as one who has it.",
    "file_denied": "{0} on drive {l} may not be read by this user: give the user read "
                   "permission on it, or run BOOTMEND as one who has it.",
    "read_only_fs": "Drive {l} is on a read-only file system: mount it read-write" + AGAIN,
    "write_protected": "The disk in drive {l} is write-protected: take off the protection" +
                       AGAIN,
    "full": "Drive {l} has no room left: make room on it" + AGAIN,
    "io_error": "Drive {l} gave an input/output error: check the disk for errors" + AGAIN,
    "unknown_error": "Drive {l} gave an error BOOTMEND does not know ({0}): check the disk for "
                     "errors" + AGAIN,
    "file_in_use": "{0} on drive {l} is open in another program: close it" + AGAIN,
    "not_plain": "{0} on drive {l} is a {1}, and only a plain file is changed: move it away or "
                 "put a plain file in its place," + AGAIN,
    # A read-only config.sys kept, and a read-only config.tmp left behind: in
    # a folder (its owner's write permission), on an image, on Windows.
    "folder_kept_read_only": "{0} on drive {l} is read-only (its owner may not write it): make it "
                             "writable with chmod u+w" + AGAIN[:-1] +
                             "; config.tmp holds the new content.",
    "folder_stale_read_only": "{0} on drive {l} is read-only (its owner may not write it): delete "
                              "it, or make it writable with chmod u+w," + AGAIN,
    "image_kept_read_only": "{0} in the {m} of drive {l} has the read-only attribute: clear it "
                            "with mattrib -r (ATTRIB -R on DOS)" + AGAIN[:-1] +
                            "; CONFIG.TMP holds the new content.",
    "image_stale_read_only": "{0} in the {m} of drive {l} has the read-only attribute: delete it "
                             "(mdel), or clear the attribute with mattrib -r," + AGAIN,
    "kept_read_only": "{0} on drive {l} has the read-only attribute: clear it with ATTRIB -R" +
                      AGAIN[:-1] + "; config.tmp holds the new content.",
    "stale_read_only": "{0} on drive {l} has the read-only attribute: delete it (DEL /F), or clear "
                       "the attribute with ATTRIB -R," + AGAIN,
}


def said(key, letter="D", *names, medium="image"):
    """The line of that key, with its line feed, for the drive's letter,
    names in the places {0} and {1}, and what holds the volume."""
    line = LINES[key].replace("{l}", letter).replace("{m}", medium)
    for i, name in enumerate(names):
        line = line.replace("{%d}" % i, name)
    return line + "\n"
