// Helpers for the tests that run against the in-memory disk.
#ifndef BOOTMEND_TESTS_UNIT_TEST_DISK_H
#define BOOTMEND_TESTS_UNIT_TEST_DISK_H

#include "platform/memory/memory_disk.h"

#include <string>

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

#endif
