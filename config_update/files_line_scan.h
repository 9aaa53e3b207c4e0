// Judges one line of config.sys: is it a FILES line, and may it stay?
#ifndef BOOTMEND_CONFIG_UPDATE_FILES_LINE_SCAN_H
#define BOOTMEND_CONFIG_UPDATE_FILES_LINE_SCAN_H

enum line_kind {
    other_line,    // no "FILES" in the line
    files_keep,    // a FILES line asking for min_files or more
    files_replace, // a FILES line asking for fewer
};

const short min_files = 15;

// ASCII letters only: bytes 128 to 255 belong to code pages and stay as they are.
inline char upcase_char(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Upper-cases a zero-terminated text in place.
void upcase_text(char* text);

// Returns the position just after the first byte of the first match of
// pattern at or after start, or -1 when there is none.
int find_from(const char* text, int start, const char* pattern);

// Reads an optionally signed decimal after blanks and tabs, as a 16-bit
// signed value (wrapping modulo 65536); no digits read as 0.
short read_decimal(const char* text);

// Upper-cases the zero-terminated line in place and judges it.
line_kind scan_files_line(char* line);

// As scan_files_line, for a piece as read_text_piece delivers it into a
// line buffer of text_line_size bytes: length bytes, none of them zero, and
// a zero after them.  The host's build takes it sixteen bytes at a time,
// inline, so that the loop over the pieces holds it.
inline line_kind scan_files_piece(char* line, int length);

// As scan_files_piece, and lays the upper-cased piece in copy as well, in
// text_line_size bytes: those after the piece may change.
inline line_kind scan_files_piece_into(char* line, int length, char* copy);

#include "config_update/dos_text.h" // the build's choice of wide loops

#if BOOTMEND_WIDE_TEXT
#include "config_update/byte_chunks.h"

// The rest of scan_files_piece, for a piece already upper-cased in which
// "FI" may stand.
line_kind judge_upcased_piece(const char* line, int length);

#include "config_update/quick_scan.h"
#else
inline line_kind scan_files_piece(char* line, int /*length*/) {
    return scan_files_line(line);
}
inline line_kind scan_files_piece_into(char* line, int length, char* copy) {
    line_kind kind = scan_files_line(line);
    for (int i = 0; i < length; ++i)
        copy[i] = line[i];
    return kind;
}
#endif

#endif
