// The host's quick way through config.sys: the common lines, sixteen bytes
// at a time, straight from the reader's block to the writer's.  Only the
// Linux and Windows programs have it (CMake sets BOOTMEND_WIDE_TEXT where
// the compiler has the vector types it needs); the DOS program reads every
// line the plain way, and whatever this leaves, the host's does too.
#ifndef BOOTMEND_CONFIG_UPDATE_WIDE_TEXT_H
#define BOOTMEND_CONFIG_UPDATE_WIDE_TEXT_H

#include "config_update/dos_text.h"

// Takes the lines that come next in the reader's block to the writer's, as
// long as each is a common one: it ends with a LF within 128 bytes, all of
// them in the reader's block, holds no zero byte and no Ctrl-Z, and fits
// the room left in the writer's block.  Each goes out as read_text_piece,
// scan_files_line and write_text_piece would make it: upper-cased, with
// CR LF, or FILES=15 in place of a FILES line asking for fewer.  Sets
// *files_seen when one of them holds "FILES".  Returns whether it took
// any; the line it stopped at is for the plain way.
bool take_common_lines(text_reader* reader, text_writer* writer, bool* files_seen);

#endif
