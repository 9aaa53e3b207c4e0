"""What the test runners share: running mtools, making FAT volumes and
partitioned disks, checking and reporting cases, Wine and DOSBox."""
