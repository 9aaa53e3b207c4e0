"""What the test runners of tests/e2e/linux, windows and dos share:

runner        checks, reports, skips, the program's environment, waits, jobs
cases         the cases every build must pass alike, and the program's texts
mtools        mtools and dosfstools run with the tests' own settings
disks         the one maker of disk images: FAT volumes, MBRs, image kinds
volumes       FAT volumes read and written with mtools; drives of a case
regions       the bytes of a FAT volume a run may change
strace        runs of the Linux program under strace
wine          Windows programs under Wine
dosbox        BOOTMEND.COM in DOSBox
emulated_dos  BOOTMEND.COM in unicorn's emulated processor"""
