// The host build's quick ways of reading the common piece, a line of up to
// short_reach bytes, a chunk at a time, and of queueing it where the scan
// laid it.  Inline, so that the loop over the pieces holds them; whatever
// they do not take goes the general way, in dos_text.cpp.
#ifndef BOOTMEND_CONFIG_UPDATE_QUICK_TEXT_H
#define BOOTMEND_CONFIG_UPDATE_QUICK_TEXT_H

#include "config_update/byte_chunks.h"
#include "config_update/dos_text.h"

// The bytes the quick reader looks at: a whole chunk more than most lines,
// and all of them within the line buffer.
const int short_reach = 8 * chunk_size;
static_assert(short_reach < text_piece_max, "a short piece fits the line buffer");

// Reads a line that ends with a LF within short_reach bytes, all of them
// in the block, and that holds no byte below the first printable one but
// for CRs: no Ctrl-Z, no zero byte, no tab.  Returns its length, or 0 when
// the piece is for the general way.
inline int read_short_piece(text_reader* reader, char* line) {
    if (reader->end - reader->next < short_reach)
        return 0;
    const char* run = reader->block + reader->next;
    for (int at = 0; at < short_reach; at += chunk_size) {
        byte_chunk chunk = load_chunk(run + at);
        store_chunk(line + at, chunk);
        // One compare clears most chunks: LF, CR, Ctrl-Z and zero all lie
        // below the first printable byte.
        unsigned low = lanes_at_most(chunk, text_ctrl_z);
        if (low == 0)
            continue;
        unsigned crs = lanes_equal(chunk, text_cr);
        unsigned stops = low & ~crs;
        if (stops == 0)
            continue;
        int lane = first_lane(stops);
        if ((lanes_equal(chunk, text_lf) >> lane & 1u) == 0)
            return 0;
        int length = at + lane;
        reader->next += length + 1;
        // The LF, with the CR before it, if any, read as part of it.
        bool after_cr =
            lane > 0 ? (crs >> (lane - 1) & 1u) != 0 : length > 0 && line[length - 1] == text_cr;
        if (after_cr)
            --length;
        line[length++] = text_lf;
        line[length] = '\0';
        reader->may_hold_zero = false;
        return length;
    }
    return 0;
}

inline char* staging_room(text_writer* writer) {
    if (writer->used + text_line_size > text_block_size)
        return nullptr;
    return writer->block + writer->used;
}

inline void keep_staged_piece(text_writer* writer, int length) {
    char* piece = writer->block + writer->used;
    piece[length - 1] = text_cr;
    piece[length] = text_lf;
    writer->used += length + 1;
}

#endif
