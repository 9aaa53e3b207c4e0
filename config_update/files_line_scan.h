// Judges one line of config.sys: is it a FILES line, and may it stay?
#ifndef BOOTMEND_CONFIG_UPDATE_FILES_LINE_SCAN_H
#define BOOTMEND_CONFIG_UPDATE_FILES_LINE_SCAN_H

#include "config_update/upcase_char.h"

enum line_kind {
    other_line,    // no "FILES" in the line
    files_keep,    // a FILES line asking for min_files or more
    files_replace, // a FILES line asking for fewer
};

const short min_files = 15;

// The line written when config.sys is created, when no line holds "FILES",
// and in place of a FILES line asking for fewer than min_files.
inline constexpr char files_line[] = "FILES=15\n";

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

#endif
