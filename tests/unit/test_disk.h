// Helpers for the tests that run against the in-memory disk.
#ifndef BOOTMEND_TESTS_UNIT_TEST_DISK_H
#define BOOTMEND_TESTS_UNIT_TEST_DISK_H

#include "config_update/dos_text.h"
#include "platform/memory/memory_disk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Bytes from a literal that may hold zero bytes.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// A file of the disk, or "(none)".
inline std::string file_or_none(const memory_disk::files& disk, const std::string& name) {
    auto found = disk.find(name);
    return found == disk.end() ? "(none)" : found->second.bytes;
}

inline memory_disk::entry file_entry(const std::string& bytes, bool read_only = false) {
    memory_disk::entry made;
    made.bytes = bytes;
    made.read_only = read_only;
    return made;
}

inline memory_disk::entry folder_entry() {
    memory_disk::entry made;
    made.folder = true;
    return made;
}

// The pieces the reader makes of a file, with reads of at most chunk bytes
// (0: no limit).  Checks each piece's terminating zero.
inline std::vector<std::string> pieces_of(const std::string& file, int chunk) {
    static text_reader reader;
    memory_disk::reset();
    memory_disk::put_file("D:\\IN", file);
    memory_disk::set_read_chunk(chunk);
    start_text_reader(&reader, plat_open_read("D:\\IN"));
    std::vector<std::string> pieces;
    char line[text_line_size];
    int length;
    while ((length = read_text_piece(&reader, line)) > 0) {
        EXPECT_EQ(line[length], '\0');
        pieces.emplace_back(line, static_cast<size_t>(length));
    }
    EXPECT_EQ(length, 0);
    return pieces;
}

#endif
