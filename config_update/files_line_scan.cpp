#include "config_update/files_line_scan.h"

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
