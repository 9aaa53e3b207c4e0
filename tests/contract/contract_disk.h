// What the cases of the platform contract need from a disk: an empty drive
// D to start from, a few things to lay on it, and a view of what it holds.
// Each disk under the contract has one implementation: the Linux program's
// on a temporary folder and on a FAT floppy image (the image disk), the
// Windows program's on a real drive and on an image, the in-memory disk's on
// itself; those that hold DOS names only share dos_names_contract_disk.cpp.
#ifndef BOOTMEND_TESTS_CONTRACT_CONTRACT_DISK_H
#define BOOTMEND_TESTS_CONTRACT_CONTRACT_DISK_H

#include <map>
#include <string>

namespace contract_disk {

// Starts a case on an empty drive D; ends it, as the end of a run would,
// and clears the disk away.
void start();
void finish();

// Ends the run as its process's end would, and keeps the disk.
void end_run();

// Names are those of the drive's root ("CONFIG.SYS").
void lay_file(const std::string& name, const std::string& bytes);
void lay_read_only_file(const std::string& name, const std::string& bytes);
void lay_folder(const std::string& name);

// Things only some disks have: false where this one has none.  The link
// leads to a file outside the drive.
bool lay_link(const std::string& name);
bool lay_fifo(const std::string& name);

// Whether the disk can hold links and FIFOs at all.
bool holds_links_and_fifos();

// Whether the disk keeps the case of names, so that two names may differ
// in case only.
bool keeps_case();

// Every entry of the drive: its name as it stands there, and what it is
// ("file <bytes>", "read-only <bytes>", "folder", "link", "fifo").
std::map<std::string, std::string> entries();

// What the file outside the drive, where links lead, holds.
std::string outside_bytes();

// Whether the disk can be shared with other processes, and if so, whether
// another process can take the drive's lock now.
bool is_shared();
bool lock_free_for_others();

} // namespace contract_disk

#endif
