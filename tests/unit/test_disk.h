// Helpers for the tests that run against the in-memory disk.
#ifndef BOOTMEND_TESTS_UNIT_TEST_DISK_H
#define BOOTMEND_TESTS_UNIT_TEST_DISK_H

#include "config_update/dos_text.h"
#include "platform/memory/memory_disk.h"

#include <gtest/gtest.h>

#include <random>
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

// The names of a run on drive D.
const char* const config_sys_name = "D:\\CONFIG.SYS";
const char* const config_tmp_name = "D:\\CONFIG.TMP";

// An entry as the checks compare it: a file's bytes, with "(read-only) "
// before them for a read-only one, "(folder)" or "(none)".
inline std::string describe(const memory_disk::files& disk, const std::string& name) {
    auto found = disk.find(name);
    if (found == disk.end())
        return "(none)";
    if (found->second.folder)
        return "(folder)";
    return (found->second.read_only ? "(read-only) " : "") + found->second.bytes;
}

// Whether the configuration survived on a disk after a run, or part of one,
// from the disk start, whose complete new content, as describe gives it, is
// new_content: config.sys keeps its old content or holds the new one, or,
// between the delete and the rename only, is gone while config.tmp holds
// the new content; nothing else is on the disk, and a folder named
// config.tmp stays one.  A power loss between the create of a missing
// config.sys and its flush leaves it empty, which DOS reads as no
// config.sys; lost_power allows that.
inline bool configuration_survived(const memory_disk::files& start, const memory_disk::files& disk,
                                   const std::string& new_content, bool lost_power) {
    std::string sys = describe(disk, config_sys_name);
    std::string tmp = describe(disk, config_tmp_name);
    std::string old_sys = describe(start, config_sys_name);
    for (const auto& file : disk)
        if (file.first != config_sys_name && file.first != config_tmp_name)
            return false;
    if (describe(start, config_tmp_name) == "(folder)" && tmp != "(folder)")
        return false;
    if (sys == old_sys || sys == new_content)
        return true;
    if (lost_power && old_sys == "(none)" && sys.empty())
        return true;
    return sys == "(none)" && tmp == new_content;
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

// Mostly plain letters, with the bytes that matter thrown in.
inline std::string random_text(std::mt19937& random, size_t size, const std::string& specials,
                               int special_share) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<int>(random() % 100) < special_share)
            text += specials[random() % specials.size()];
        else
            text += static_cast<char>("aFiLeSxyz =1"[random() % 12]);
    }
    return text;
}

#endif
