// What the disks of the fault table on the Linux program's own drives
// share: the memory_disk.h calls that go to the fault injector, and the
// console, kept in memory.  Each disk adds how it is laid and read back.
#ifndef BOOTMEND_TESTS_FAULTS_FAULT_DISK_H
#define BOOTMEND_TESTS_FAULTS_FAULT_DISK_H

// Forgets what the run printed.
void clear_console();

#endif
