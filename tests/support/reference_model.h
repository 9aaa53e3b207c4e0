// A second, deliberately plain account of how config.sys is read, judged and
// written, for the fuzz targets to hold the program against.  It works on
// whole strings and shares no code with the program.
#ifndef BOOTMEND_TESTS_SUPPORT_REFERENCE_MODEL_H
#define BOOTMEND_TESTS_SUPPORT_REFERENCE_MODEL_H

#include <cstddef>
#include <string>
#include <vector>

namespace reference {

const std::size_t piece_max = 131;
const char replacement[] = "FILES=15\n";

// The text of a file: everything before its first Ctrl-Z, CR LF read as LF.
inline std::string text_of(const std::string& file) {
    std::string before = file.substr(0, file.find('\x1a'));
    std::string text;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '\r' && i + 1 < before.size() && before[i + 1] == '\n')
            continue;
        text += before[i];
    }
    return text;
}

// The pieces a text is read in: up to and including a LF, at most piece_max.
inline std::vector<std::string> pieces_of(const std::string& text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        piece += c;
        if (c == '\n' || piece.size() == piece_max) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

inline char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII letters upper-cased up to the first zero byte, which ends the text
// the scan sees; what follows it is written as it was.
inline std::string upcased(const std::string& piece) {
    std::string out = piece;
    for (std::size_t i = 0; i < out.size() && out[i] != '\0'; ++i)
        out[i] = upper(out[i]);
    return out;
}

// The value after "=", as DOS keeps it: 16 bits, two's complement.
inline long value_of(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return 0;
    long sign = 1;
    if (text[i] == '-' || text[i] == '+') {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
    }
    unsigned long number = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        number = (number * 10 + static_cast<unsigned long>(text[i] - '0')) % 65536;
    long value = static_cast<long>(number) * sign;
    value = ((value % 65536) + 65536) % 65536;
    return value >= 32768 ? value - 65536 : value;
}

enum class kind { other, keep, replace };

// How one piece is judged; the piece as read, before upper-casing.
inline kind judge(const std::string& piece) {
    std::string seen = upcased(piece.substr(0, piece.find('\0')));
    std::size_t files = seen.find("FILES");
    if (files == std::string::npos)
        return kind::other;
    std::size_t equals = seen.find('=', files + 5);
    if (equals == std::string::npos)
        return kind::keep;
    return value_of(seen.substr(equals + 1)) < 15 ? kind::replace : kind::keep;
}

inline std::string with_cr_lf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// What config.sys holds after a rewrite of a file holding these bytes.
inline std::string rewritten(const std::string& file) {
    std::string text;
    bool files_seen = false;
    for (const std::string& piece : pieces_of(text_of(file))) {
        kind k = judge(piece);
        text += k == kind::replace ? std::string(replacement) : upcased(piece);
        files_seen = files_seen || k != kind::other;
    }
    if (!files_seen) {
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += replacement;
    }
    return with_cr_lf(text);
}

} // namespace reference

#endif
