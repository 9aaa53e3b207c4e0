// config.sys in DOS text form: lines end in CR LF, a Ctrl-Z ends the text.
// Reading turns CR LF into LF and hands out lines in pieces that fit the
// line buffer; writing turns every LF back into CR LF.  Both go through a
// block buffer, so the disk sees whole blocks, never single bytes.
#ifndef BOOTMEND_CONFIG_UPDATE_DOS_TEXT_H
#define BOOTMEND_CONFIG_UPDATE_DOS_TEXT_H

#include "platform/platform.h"

#ifndef BOOTMEND_TEXT_BLOCK
#define BOOTMEND_TEXT_BLOCK 65536
#endif

// The bytes that shape the text.
enum { text_lf = 10, text_cr = 13, text_ctrl_z = 26 };

enum {
    text_block_size = BOOTMEND_TEXT_BLOCK,
    text_line_size = 132,               // the line buffer, with its terminating zero
    text_piece_max = text_line_size - 1 // the most bytes one read delivers
};

struct text_reader {
    plat_file file;
    int next;    // the next unread byte of block
    int end;     // how many bytes of block hold data
    bool ended;  // the file, or the text before a Ctrl-Z, is used up
    bool failed; // a read of the file failed
    // A LF without its CR, or a Ctrl-Z, was read: writing the text back
    // would not give the file's bytes.
    bool not_as_written;
    char block[text_block_size];
};

struct text_writer {
    plat_file file;
    int used;
    bool failed; // a write failed; everything after it is dropped
    char block[text_block_size];
};

void start_text_reader(text_reader* reader, plat_file file);

// Reads the next piece of a line into line (text_line_size bytes): up to and
// including the next LF, at most text_piece_max bytes, zero-terminated.
// Returns its length, 0 at the end of the text, or -1 when a read failed.
int read_text_piece(text_reader* reader, char* line);

void start_text_writer(text_writer* writer, plat_file file);

// Queues length bytes, each LF as CR LF; a failure shows in finish_text.
void write_text(text_writer* writer, const char* bytes, int length);

// As write_text, for a piece as read_text_piece delivers it, which can hold
// a LF only as its last byte: the rest goes out as one copy.
void write_text_piece(text_writer* writer, const char* piece, int length);

// Writes out what is queued.  Returns 0 when every byte reached the file, or -1.
int finish_text(text_writer* writer);

#endif
