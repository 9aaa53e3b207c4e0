// The host build's quick ways of reading and writing the common piece, a
// line of up to short_reach bytes, a chunk at a time.  Inline, so that the
// loop over the pieces holds them; whatever they do not take goes the
// general way, in dos_text.cpp.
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

// Writes a piece when the block has room for it, its CR LF and a whole
// chunk of the line buffer.  A piece of a chunk or more is copied in whole
// chunks within it, the last one lying over the one before; a shorter one
// as one chunk, bytes after it included, which what comes next in the
// block covers.  Returns false, having written nothing, when there is no
// such room.
inline bool write_short_piece(text_writer* writer, const char* piece, int length) {
    if (length <= 0 || writer->used + text_line_size > text_block_size)
        return false;
    bool line_ends = piece[length - 1] == text_lf;
    int plain = line_ends ? length - 1 : length;
    char* to = writer->block + writer->used;
    int last = plain - chunk_size;
    for (int at = 0; at < last; at += chunk_size)
        store_chunk(to + at, load_chunk(piece + at));
    last = last > 0 ? last : 0;
    store_chunk(to + last, load_chunk(piece + last));
    to[plain] = text_cr;
    to[plain + 1] = text_lf;
    writer->used += line_ends ? plain + 2 : plain;
    return true;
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
