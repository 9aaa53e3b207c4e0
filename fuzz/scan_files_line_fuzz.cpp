// One line of config.sys, as the reader hands it over, judged by
// scan_files_line: the verdict and the upper-cased line must be those of the
// reference model.
#include "config_update/dos_text.h"
#include "config_update/files_line_scan.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/reference_model.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string piece(reinterpret_cast<const char*>(data), size);
    if (piece.size() > static_cast<std::size_t>(text_piece_max))
        piece.resize(text_piece_max);

    char line[text_line_size];
    std::memset(line, 'x', sizeof line);
    std::memcpy(line, piece.data(), piece.size());
    line[piece.size()] = '\0';

    line_kind kind = scan_files_line(line);

    reference::kind expected = reference::judge(piece);
    FUZZ_CHECK(kind == (expected == reference::kind::other  ? other_line
                        : expected == reference::kind::keep ? files_keep
                                                            : files_replace));
    // Upper-cased up to the first zero byte, nothing else touched, and
    // nothing written past the line's own terminating zero.
    FUZZ_CHECK(std::memcmp(line, reference::upcased(piece).data(), piece.size()) == 0);
    FUZZ_CHECK(line[piece.size()] == '\0');
    for (std::size_t i = piece.size() + 1; i < sizeof line; ++i)
        FUZZ_CHECK(line[i] == 'x');

    // A line that holds "FILES" in any case is a FILES line whatever follows.
    std::string seen = reference::upcased(piece.substr(0, piece.find('\0')));
    FUZZ_CHECK((seen.find("FILES") != std::string::npos) == (kind != other_line));

    // The value alone, read from any text, wraps as a 16-bit number does.
    std::string text = piece.substr(0, piece.find('\0'));
    FUZZ_CHECK(read_decimal(text.c_str()) == reference::value_of(text));
    return 0;
}
