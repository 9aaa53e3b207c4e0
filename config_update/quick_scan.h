// The host build's scan of a piece, a chunk at a time: one look over the
// line upper-cases it and marks where its Fs stand.  Most lines hold none,
// and only in those that do is "FILES" sought, out of line.
#ifndef BOOTMEND_CONFIG_UPDATE_QUICK_SCAN_H
#define BOOTMEND_CONFIG_UPDATE_QUICK_SCAN_H

#include "config_update/byte_chunks.h"
#include "config_update/files_line_scan.h"

// Moved by 128 - 'a', the letters 'a' to 'z' are the 26 lowest signed
// bytes, so one signed compare finds them: the vector unit has no
// unsigned one.
inline byte_chunk upcase_chunk(byte_chunk chunk) {
    const chunk_test moved = __builtin_convertvector(chunk + chunk_of(128 - 'a'), chunk_test);
    const chunk_test first_26 = chunk_test{} + static_cast<signed char>(-128 + 26);
    byte_chunk lower = __builtin_convertvector(moved < first_26, byte_chunk);
    return chunk - (lower & chunk_of('a' - 'A'));
}

// Upper-cases the chunk at at in place and lays it at the same place in
// copy.  Returns a test true where an F stands that an I follows, or that
// stands last in the chunk, whose next byte is not in it: most Fs of a
// config.sys are those of BUFFERS and FCBS, and they are ruled out here.
inline chunk_test upcase_at(char* line, int at, char* copy) {
    byte_chunk upper = upcase_chunk(load_chunk(line + at));
    store_chunk(line + at, upper);
    store_chunk(copy + at, upper);
    const chunk_test last_lane = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
    chunk_test then_i = __builtin_shufflevector(bytes_equal(upper, 'I'), chunk_test{}, 1, 2, 3, 4,
                                                5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    return bytes_equal(upper, 'F') & (then_i | last_lane);
}

// A line of a chunk or more is covered by whole chunks within it, the last
// one lying over the one before, which upper-casing twice does not change.
// A shorter line takes one chunk of the line buffer, and only its own
// bytes count.
inline line_kind scan_files_piece_into(char* line, int length, char* copy) {
    unsigned any;
    if (length < chunk_size) {
        any = lanes_of(upcase_at(line, 0, copy)) & lanes_below(length);
    } else {
        int last = length - chunk_size;
        chunk_test found = upcase_at(line, last, copy);
        for (int at = 0; at < last; at += chunk_size)
            found |= upcase_at(line, at, copy);
        any = lanes_of(found);
    }
    return any == 0 ? other_line : judge_upcased_piece(line, length);
}

inline line_kind scan_files_piece(char* line, int length) {
    return scan_files_piece_into(line, length, line);
}

#endif
