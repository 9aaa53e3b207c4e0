#include "config_update/files_line_scan.h"

namespace {

// Bytes looked at together: loops of this fixed length over a line are ones
// the compiler turns into a few wide operations.  A line is covered by whole
// chunks, the last one overlapping the one before it, which is harmless for
// work that gives the same result when done twice.
enum { chunk_size = 16 };

const int files_length = 5; // "FILES"

// The loops below are written without branches, each step a compare whose
// result is used as a number, so that the compiler can do a chunk at once.

// What a look over a line can find.
enum { marks_zero = 1, marks_f = 2 };

void mark_chunk(const char* at, unsigned char* marks) {
    for (int i = 0; i < chunk_size; ++i)
        marks[i] |= static_cast<unsigned char>((at[i] == '\0') * marks_zero |
                                               ((at[i] | 0x20) == 'f') * marks_f);
}

// Whether the line holds a zero byte, an F of either case, or both.  The
// line holds length bytes, at least chunk_size.
unsigned char marks_of(const char* line, int length) {
    unsigned char marks[chunk_size] = {};
    int start = 0;
    for (; start + chunk_size <= length; start += chunk_size)
        mark_chunk(line + start, marks);
    if (start < length)
        mark_chunk(line + length - chunk_size, marks);
    unsigned char all = 0;
    for (int i = 0; i < chunk_size; ++i)
        all |= marks[i];
    return all;
}

void upcase_chunk(char* at) {
    for (int i = 0; i < chunk_size; ++i) {
        char c = at[i];
        at[i] = static_cast<unsigned char>(c - 'a') < 26 ? static_cast<char>(c - ('a' - 'A')) : c;
    }
}

// upcase_text for a line of length bytes, at least chunk_size, with no zero.
void upcase_bytes(char* line, int length) {
    int start = 0;
    for (; start + chunk_size <= length; start += chunk_size)
        upcase_chunk(line + start);
    if (start < length)
        upcase_chunk(line + length - chunk_size);
}

// Marks where "FILES" begins among the chunk_size places from at on.
void find_files_chunk(const char* at, unsigned char* found) {
    for (int i = 0; i < chunk_size; ++i)
        found[i] |=
            static_cast<unsigned char>((at[i] == 'F') & (at[i + 1] == 'I') & (at[i + 2] == 'L') &
                                       (at[i + 3] == 'E') & (at[i + 4] == 'S'));
}

// Whether "FILES" stands anywhere in an upper-cased line of length bytes,
// at least chunk_size + files_length - 1.
bool holds_files(const char* line, int length) {
    unsigned char found[chunk_size] = {};
    int starts = length - (files_length - 1); // where a match can begin
    int start = 0;
    for (; start + chunk_size <= starts; start += chunk_size)
        find_files_chunk(line + start, found);
    if (start < starts)
        find_files_chunk(line + starts - chunk_size, found);
    unsigned char any = 0;
    for (int i = 0; i < chunk_size; ++i)
        any |= found[i];
    return any != 0;
}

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

// Most lines hold no F, and most of the rest no "FILES": wide looks over
// the whole line settle those, and only a FILES line is searched byte by
// byte.  Short lines and lines with a zero byte take the plain way.
line_kind scan_files_piece(char* line, int length) {
    if (length < chunk_size)
        return scan_files_line(line);
    unsigned char marks = marks_of(line, length);
    if ((marks & marks_zero) != 0)
        return scan_files_line(line);
    upcase_bytes(line, length);
    if ((marks & marks_f) == 0)
        return other_line;
    if (length >= chunk_size + files_length - 1 && !holds_files(line, length))
        return other_line;
    int k = find_from(line, 0, "FILES");
    if (k < 0)
        return other_line;
    return judge_files_line(line, k);
}
