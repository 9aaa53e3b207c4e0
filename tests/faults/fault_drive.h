// A drive that wraps a real one, as a test file system wraps the one it
// stands in for: every file operation through it is counted, any one of
// them can be made to fail (a failing write writes half of its bytes
// first, as a full disk does), reads can be cut short, and what a power
// loss after each operation would leave is kept in the model of
// platform/memory/memory_disk.h: a file's bytes only as far as they were
// flushed, creates, deletes and renames at once.  The operations
// themselves are the real drive's.
#ifndef BOOTMEND_TESTS_FAULTS_FAULT_DRIVE_H
#define BOOTMEND_TESTS_FAULTS_FAULT_DRIVE_H

#include "platform/host/drive.h"
#include "platform/memory/memory_disk.h"

#include <string>
#include <vector>

namespace fault_drive {

// Puts the wrapper in the place of the host's drives for the rest of the
// process; every drive found from then on is wrapped.
void install();

// Starts over: no operation counted, no fault, no read limit, no file
// open, and a disk that a power loss leaves as it is.
void reset();

// Notes an entry laid on the disk before the run ("D:\NAME"), as it
// survives a power loss.
void laid(const std::string& name, const memory_disk::entry& entry);

int operations();
void fail_operation(int n);
void set_read_chunk(int bytes);
int open_files();

// What survived, as a power loss after each operation would leave it:
// element 0 before the first operation, element N after the Nth.
const std::vector<memory_disk::files>& after_each_operation();

// The upper-case form of a name, as the disks key them.
std::string key(const std::string& name);

// The line a real drive says after the core's for what refuses a run on
// drive D: a folder where a file should be, as every kind of drive says
// it, or a read-only config.sys, as its kind says it (read_only_line).
std::string reason_of(memory_disk::refusal why, const std::string& read_only_line);

} // namespace fault_drive

#endif
