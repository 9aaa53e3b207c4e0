// A FAT image held in memory as drive D, for the tests and the fuzz target:
// the host file underneath an image drive (image_io), nothing more.  The
// platform's calls are the programs' own (platform/host/host_platform.cpp),
// which find drive D through find_drives_with, and drive D is an image
// drive of platform/image/ as the hosts open one, at the run's first file
// operation on it (names "D:\CONFIG.SYS"); every other letter reaches
// nothing.  The console is the one in memory (platform/memory/).  The host
// file counts its reads, writes and flushes, can make any one of them fail,
// and logs every write, so that the image a power loss would leave after
// any write can be rebuilt.
#ifndef BOOTMEND_TESTS_SUPPORT_IMAGE_PLATFORM_H
#define BOOTMEND_TESTS_SUPPORT_IMAGE_PLATFORM_H

#include "platform/fat/fat_volume.h"

#include <cstdint>
#include <string>
#include <vector>

namespace image_platform {

// The DOS date and time the drive stamps its entries with: 2024-05-17
// 12:34:56.
const std::uint16_t run_date = ((2024 - 1980) << 9) | (5 << 5) | 17;
const std::uint16_t run_time = (12 << 11) | (34 << 5) | (56 / 2);

enum host_operation { host_read, host_write, host_flush };

struct logged_write {
    std::uint64_t offset;
    std::string bytes;  // as far as they were written
    int flushes_before; // host flushes done before it
};

// Puts an image in place and clears the counts, the faults, the log and
// the console; ends the last run, so that the drive is opened afresh at
// the next file operation.  A device's image is a block device's, as the
// lines about it say.
void load(const std::string& image, bool device = false);

// The image as it is now.
const std::string& image();

// Makes the nth host operation of that kind (counting from 1) fail; a
// failing write writes the first half of its bytes.  0: none fails.
void fail(host_operation kind, int n);
int count(host_operation kind);

const std::vector<logged_write>& writes();

// The host reads made, and the reads ahead asked for, in order; each with
// the count of host reads made before it.
struct extent {
    std::uint64_t offset;
    std::size_t size;
    std::size_t reads_before;
};
const std::vector<extent>& reads();
const std::vector<extent>& read_aheads();

// The image a power loss would leave after write n (counting from 1) of
// the log: with every write before it (in_order), or with only those
// before the last flush before it (when the disk reordered the rest).
// The image stays until the next call.
const std::string& after_write(std::size_t n, bool in_order);

// Host requests that reached outside the image; the drive must make none.
int outside_requests();

// How many bytes the host reads since the image was put in place took from
// the part of the image from offset, size bytes long.
std::uint64_t bytes_read(std::uint64_t offset, std::uint64_t size);
// How many of those reads took bytes from it.
int reads_of(std::uint64_t offset, std::uint64_t size);

// What opening the drive gave, once a file operation has opened it.
fat_open_result open_result();

// Opens the drive now, if no file operation has; returns what that gave.
fat_open_result mount();

// The volume the drive opened, and where its regions lie.
fat_volume& drive();
fat_geometry geometry();

std::string console_output();
int open_files();

} // namespace image_platform

#endif
