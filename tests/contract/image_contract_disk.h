// What the contract's disks on a floppy image (the Linux program's and
// the Windows program's) share: things laid on the image and read back by
// mtools (image_contract_disk.cpp).  Each host's disk gives how mtools is
// run and where a file to copy onto the image is put.
#ifndef BOOTMEND_TESTS_CONTRACT_IMAGE_CONTRACT_DISK_H
#define BOOTMEND_TESTS_CONTRACT_IMAGE_CONTRACT_DISK_H

#include <string>
#include <vector>

namespace contract_disk {

// Runs an mtools command on the image: the tool, the words after the
// image's name, and a name on the image last, if any.  Returns its output;
// throws when it fails.
std::string image_mtools(const std::string& tool, const std::vector<std::string>& words,
                         const std::string& name);

// Puts the bytes in a file of the host; returns its path as mtools takes it.
std::string host_file_of(const std::string& bytes);

} // namespace contract_disk

#endif
