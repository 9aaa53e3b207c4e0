// Wide text, the host's way through config.sys: the common pieces, sixteen
// bytes at a time, straight from the reader's block to the writer's.  Only
// the Linux and Windows programs have it (CMake sets BOOTMEND_WIDE_TEXT
// where the compiler has the vector types it needs); the DOS program reads
// every line the plain way, and whatever this leaves, the host's do too.
#ifndef BOOTMEND_CONFIG_UPDATE_WIDE_TEXT_H
#define BOOTMEND_CONFIG_UPDATE_WIDE_TEXT_H

#include "config_update/dos_text.h"

// Takes the pieces that come next in the reader's block to the writer's,
// as read_text_piece, scan_files_line and write_text_piece would take them:
// upper-cased, with CR LF, or FILES=15 in place of a FILES piece asking for
// fewer.  It takes whole pieces only, each of them in the reader's block
// with a chunk to spare and holding no zero byte and no Ctrl-Z, and never
// a last piece that the text ends after without a LF; it stops before the
// first other piece, and where the reader's data or the room in the
// writer's block run short.  Sets *files_seen when one of the pieces holds
// "FILES".  Returns whether it took any.
bool take_common_lines(text_reader* reader, text_writer* writer, bool* files_seen);

#endif
