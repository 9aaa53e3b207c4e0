#include "config_update/files_line_scan.h"

#include "config_update/dos_text.h"

#if BOOTMEND_WIDE_TEXT
#include "config_update/byte_chunks.h"
#endif

namespace {

// The judgement of a FILES line, k just after its first "F".
line_kind judge_files_line(const char* line, int k) {
    int e = find_from(line, k, "=");
    // "FILES" with no "=" after it, as in DEVICE=C:\DOS\FILES.SYS, names no
    // count to raise: the line stays as it is.
    if (e < 0)
        return files_keep;
    return read_decimal(line + e) < min_files ? files_replace : files_keep;
}

} // namespace

void upcase_text(char* text) {
    for (; *text != '\0'; ++text)
        *text = upcase_char(*text);
}

int find_from(const char* text, int start, const char* pattern) {
    for (int p = start; text[p] != '\0'; ++p) {
        int i = 0;
        // The text's terminating zero never equals a pattern byte, so a
        // match cannot run past the end of the text.
        while (pattern[i] != '\0' && text[p + i] == pattern[i])
            ++i;
        if (pattern[i] == '\0')
            return p + 1;
    }
    return -1;
}

short read_decimal(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    // Kept modulo 65536 at every step, so no run of digits can overflow.
    unsigned int number = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        number = (number * 10 + static_cast<unsigned int>(*text - '0')) & 0xFFFFu;
    if (negative)
        number = (0x10000u - number) & 0xFFFFu;
    return number >= 0x8000u ? static_cast<short>(static_cast<int>(number) - 0x10000)
                             : static_cast<short>(number);
}

line_kind scan_files_line(char* line) {
    upcase_text(line);
    int k = find_from(line, 0, "FILES");
    if (k < 0)
        return other_line;
    return judge_files_line(line, k);
}

#if BOOTMEND_WIDE_TEXT
namespace {

const int files_length = 5; // "FILES"

} // namespace

// Chunk by chunk as scan_files_piece took them, the last lying over the
// one before, so that some places are tried twice, which finds nothing new.
// The byte after a chunk is at most the line's terminating zero, and the
// bytes after that are in the line buffer.
line_kind judge_upcased_piece(const char* line, int length) {
    int last = length < chunk_size ? 0 : length - chunk_size;
    for (int at = 0;; at += chunk_size) {
        if (at > last)
            at = last;
        unsigned fis =
            lanes_equal(load_chunk(line + at), 'F') & lanes_equal(load_chunk(line + at + 1), 'I');
        for (; fis != 0; fis &= fis - 1) {
            int p = at + first_lane(fis);
            if (p + files_length <= length && line[p + 2] == 'L' && line[p + 3] == 'E' &&
                line[p + 4] == 'S')
                return judge_files_line(line, p + 1);
        }
        if (at == last)
            return other_line;
    }
}
#endif
