// An in-memory disk behind the platform functions, for the tests.  Names are
// DOS names ("D:\CONFIG.SYS"), matched whatever their case.  It keeps two
// views: what the program sees, and what would survive a power loss (file
// contents only as far as they were flushed; creates, deletes and renames at
// once).  Any file operation can be made to fail.
#ifndef BOOTMEND_PLATFORM_MEMORY_MEMORY_DISK_H
#define BOOTMEND_PLATFORM_MEMORY_MEMORY_DISK_H

#include <map>
#include <string>
#include <vector>

namespace memory_disk {

struct entry {
    std::string bytes;
    bool read_only = false;
    bool folder = false;
    bool operator==(const entry& other) const {
        return bytes == other.bytes && read_only == other.read_only && folder == other.folder;
    }
};

// Upper-case names to entries.
using files = std::map<std::string, entry>;

// Empties the disk and the console and clears every fault.
void reset();

void put_file(const std::string& name, const std::string& bytes, bool read_only = false);
void put_folder(const std::string& name);
bool has(const std::string& name);
std::string bytes_of(const std::string& name);
files current();

// What survived, as a power loss after each file operation would leave it:
// element 0 before the first operation, element N after the Nth.
const std::vector<files>& after_each_operation();

// The file operations done so far (opens, creates, reads, writes, flushes,
// closes, deletes, renames).
int operations();

// Makes the nth file operation (counting from 1) fail; a failing write
// writes half of its bytes first, as a full disk does.
void fail_operation(int n);

// Caps the bytes all files may hold together; a write past it is cut short
// and fails.
void set_capacity(long bytes);

// Makes every read deliver at most this many bytes (0: no limit).
void set_read_chunk(int bytes);

int open_files();

// What refuses a run on a disk laid so, for the line that the drive says
// after the core's: CONFIG.SYS a folder, CONFIG.TMP a folder, CONFIG.SYS
// read-only.
enum refusal { config_sys_folder, config_tmp_folder, config_sys_read_only };

// That line, with its line feed; "" on the in-memory disk, which says no
// more than the core.
std::string reason_line(refusal why);

// Every name handed to the file operations, as it was given.
const std::vector<std::string>& names_given();

// The console in memory (memory_console.cpp): what the run reads from it,
// how much of that it read, and what it printed.  reset empties it.
void set_console_input(const std::string& bytes);
int console_bytes_read();
std::string console_output();
void clear_console();

} // namespace memory_disk

#endif
