"""The holes the oracle finds in the program today, each image by the name
its case carries: every check of theirs is reported but not counted, and a
case here whose checks all hold fails, so that the list shrinks as the
program is mended.

- One FAT of FAT16, its sectors one fewer in the boot sector: the FAT still
  begins where the boot sector says, and the root folder is read from the
  FAT's last sector, which holds no entries of clusters in use on a volume
  so little filled, so it reads as an empty root folder.
"""

KNOWN = {
    "FAT16, 16 sectors a cluster, 1 FAT, the boot sector's sectors of a FAT -1",
}
