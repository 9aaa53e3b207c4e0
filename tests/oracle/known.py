"""The holes the oracle finds in the program today, each image by the name
its case carries: every check of theirs is reported but not counted, and a
case here whose checks all hold fails, so that the list shrinks as the
program is mended.

- A field of the boot sector off by one (reserved sectors, FAT copies,
  sectors of a FAT) moves the FATs and the root folder: fsck.fat gives up
  on such a volume and mtools cannot list its folders, yet the program
  finds a root folder without config.sys in it and writes a new one.
- On FAT32 a root folder whose chain runs into another file's is fixed
  where the root's chain is crossed (the run must refuse it), and a
  config.sys that begins on the root folder's cluster is found only as it
  is read: by then config.tmp's entry has been written into the cluster
  the two share.
"""

KNOWN = {
    "FAT12 of 4083 clusters, 2 sectors a cluster, the boot sector's reserved sectors +1",
    "FAT12 partition, the second of two, the boot sector's reserved sectors +1",
    "FAT12, 1024-byte sectors, 4 a cluster, the boot sector's reserved sectors +1",
    "FAT12, 2048-byte sectors, the boot sector's count of FATs +1",
    "FAT12, 2048-byte sectors, the boot sector's sectors of a FAT +1",
    "FAT12, 3 FATs, 7 reserved sectors, the boot sector's count of FATs +1",
    "FAT12, 3 FATs, 7 reserved sectors, the boot sector's sectors of a FAT +1",
    "FAT12, 64 sectors a cluster, the boot sector's reserved sectors +1",
    "FAT16 of 4085 clusters, the boot sector's count of FATs +1",
    "FAT16 of 4085 clusters, the boot sector's sectors of a FAT +1",
    "FAT16 of 65524 clusters, the boot sector's reserved sectors +1",
    "FAT16 partition behind a table of four, the boot sector's reserved sectors -1",
    "FAT16 with hidden sectors, the boot sector's count of FATs +1",
    "FAT16 with hidden sectors, the boot sector's sectors of a FAT +1",
    "FAT16, 16 reserved sectors, 32 root entries, the boot sector's reserved sectors +1",
    "FAT16, 16 sectors a cluster, 1 FAT, the boot sector's reserved sectors -1",
    "FAT16, 16 sectors a cluster, 1 FAT, the boot sector's sectors of a FAT -1",
    "FAT16, 4096-byte sectors, the boot sector's count of FATs +1",
    "FAT16, 4096-byte sectors, the boot sector's sectors of a FAT +1",
    "FAT32 of 65525 clusters, the root folder's chain runs into another file's",
    "FAT32 of 65530 clusters, next free past the end, config.sys on the root folder's cluster",
    "FAT32 of 65530 clusters, next free past the end, the boot sector's sectors of a FAT +1",
    "FAT32 partition, type 0C, config.sys on the root folder's cluster",
    "FAT32 partition, type 0C, the boot sector's count of FATs +1",
    "FAT32 partition, type 0C, the boot sector's sectors of a FAT +1",
    "FAT32 with a label, config.sys on the root folder's cluster",
    "FAT32 with a label, the boot sector's count of FATs +1",
    "FAT32 with a label, the boot sector's sectors of a FAT +1",
    "FAT32, 1 FAT, the root folder's chain runs into another file's",
    "floppy 1.44M, the boot sector's reserved sectors +1",
    "floppy 2.88M, the boot sector's count of FATs +1",
    "floppy 2.88M, the boot sector's sectors of a FAT +1",
}
