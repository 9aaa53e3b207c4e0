// The DOS text reader over the in-memory disk.  The first input byte shapes
// the disk: its low bits cap how many bytes one read of the disk delivers
// (0: no cap), and its top bit makes the read-numbered second byte fail.
// The rest is the file.  The pieces read must be the reference model's:
// joined, the text before the first Ctrl-Z with CR LF read as LF; each at
// most 131 bytes, ending at a LF, at that limit or at the end of the text.
#include "config_update/dos_text.h"
#include "fuzz/fuzz_check.h"
#include "platform/memory/memory_disk.h"
#include "platform/platform.h"
#include "tests/support/reference_model.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

text_reader reader; // too big for the stack, as in the program

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    int read_chunk = data[0] & 0x1f;
    bool faulty = (data[0] & 0x80) != 0;
    int failing_read = data[1];
    std::string file(reinterpret_cast<const char*>(data + 2), size - 2);

    memory_disk::reset();
    memory_disk::put_file("D:\\CONFIG.SYS", file);
    memory_disk::set_read_chunk(read_chunk);
    plat_file opened = plat_open_read("D:\\CONFIG.SYS");
    FUZZ_CHECK(opened >= 0);
    // The open was operation 1; reads follow it one by one.
    if (faulty)
        memory_disk::fail_operation(2 + failing_read);
    start_text_reader(&reader, opened);

    std::vector<std::string> expected = reference::pieces_of(reference::text_of(file));
    std::vector<std::string> pieces;
    bool failed = false;
    char line[text_line_size + 1];
    for (;;) {
        std::memset(line, '#', sizeof line);
        int length = read_text_piece(&reader, line);
        FUZZ_CHECK(length >= -1 && length <= text_piece_max);
        FUZZ_CHECK(line[text_line_size] == '#');
        if (length < 0) {
            failed = true;
            break;
        }
        FUZZ_CHECK(line[length] == '\0');
        if (length == 0)
            break;
        pieces.push_back(std::string(line, static_cast<std::size_t>(length)));
        FUZZ_CHECK(pieces.size() <= expected.size());
    }

    if (failed) {
        // Only a failing read may end it early, and what came before the
        // failure is a true beginning of the text.
        FUZZ_CHECK(faulty);
        FUZZ_CHECK(pieces.size() <= expected.size());
        for (std::size_t i = 0; i < pieces.size(); ++i)
            FUZZ_CHECK(pieces[i] == expected[i]);
    } else {
        FUZZ_CHECK(pieces == expected);
        std::string joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string& piece = pieces[i];
            bool last = i + 1 == pieces.size();
            FUZZ_CHECK(piece.find('\n') == std::string::npos ||
                       piece.find('\n') == piece.size() - 1);
            FUZZ_CHECK(piece.back() == '\n' || piece.size() == reference::piece_max || last);
            FUZZ_CHECK(piece.find('\x1a') == std::string::npos);
            joined += piece;
        }
        FUZZ_CHECK(joined == reference::text_of(file));
        // The end stays the end.
        FUZZ_CHECK(read_text_piece(&reader, line) == 0 && line[0] == '\0');
    }
    FUZZ_CHECK(plat_close(opened) == 0 || faulty);
    return 0;
}
