/*
 * Builds the text line by line from a generator that starts afresh on each call, so equal sizes
 * give equal bytes. About one line in twenty is a FILES line.
 */
#include "config_like_text.h"

#include <cstdint>

namespace {

const char* const words[] = {
    "device=c:\\dos\\himem.sys",
    "buffers=20",
    "rem boot disk settings",
    "dos=high,umb",
    "lastdrive=z",
    "shell=c:\\command.com /e:512 /p",
    "stacks=9,256",
    "fcbs=4,0",
    "devicehigh=c:\\dos\\emm386.exe noems",
    "country=049,437,c:\\dos\\country.sys",
};
const std::size_t word_count = sizeof words / sizeof words[0];

// A fixed sequence, so every run sees the same file.
struct numbers {
    std::uint32_t state = 5;
    std::uint32_t below(std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are dropped.
        return (state >> 8) % n;
    }
};

} // namespace

std::string config_like_text(std::size_t size) {
    numbers next;
    std::string text;
    // The last line overshoots size by at most 81 bytes (80 + CR LF - 1), so text never
    // reallocates.
    text.reserve(size + 100);
    while (text.size() < size) {
        std::string line;
        if (next.below(20) == 0) {
            line = "files=" + std::to_string(1 + next.below(40));
        } else {
            std::size_t length = 10 + next.below(71);
            line = words[next.below(word_count)];
            while (line.size() < length)
                line += std::string(" ") + words[next.below(word_count)];
            line.resize(length);
        }
        text += line;
        text += "\r\n";
    }
    // May cut the last line short, even between its CR and LF.
    text.resize(size);
    return text;
}
