// Wide text: the host's programs take the common pieces of config.sys
// sixteen bytes at a time (config_update/wide_text.h), leaving the rest to
// the plain way; the DOS build's plain loops must give the same.  These
// tests hold both against the plain account of the rules in
// tests/support/reference_model.h, on texts made to put LFs, CRs, Ctrl-Zs,
// zero bytes and "FILES" on every edge of a chunk, a piece and a block, and
// on text of every shape the benchmark times.
#include "config_update/config_update.h"
#include "config_update/dos_text.h"
#include "config_update/wide_text.h"
#include "test_disk.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(WideText, RewritesAsTheReferenceModelWhereverLinesMeetEdges) {
    // Lines of every length around a chunk, wide text's reach and a
    // piece, with "FILES" in them here and there, in files of up to three
    // blocks, read in reads of any size.
    std::mt19937 random(17);
    const std::string specials("FILESfiles==\r\r\t\xe6\0\x1a", 16);
    for (int round = 0; round < 200; ++round) {
        size_t size = round % 40 == 0 ? 3 * static_cast<size_t>(text_block_size) : random() % 2000;
        std::string file;
        while (file.size() < size) {
            std::string line =
                random_text(random, random() % 140, specials, static_cast<int>(random() % 8));
            if (line.size() >= 5 && random() % 4 == 0)
                line.replace(random() % (line.size() - 4), 5,
                             random() % 2 != 0 ? "FILES" : "fIlEs");
            file += line + (random() % 5 == 0 ? "\n" : "\r\n");
        }
        int chunk = static_cast<int>(random() % 3 == 0 ? 0 : 1 + random() % 300);
        memory_disk::reset();
        memory_disk::put_file("D:\\CONFIG.SYS", file);
        memory_disk::set_read_chunk(chunk);
        ASSERT_EQ(update_config('d'), 0) << "round " << round;
        EXPECT_EQ(memory_disk::bytes_of("D:\\CONFIG.SYS"), reference::rewritten(file))
            << "round " << round << ", reads of " << chunk;
    }
}

// Text of one shape throughout: size bytes of lines that line_of makes,
// each from a number of its own, each ended by end.
std::string shaped(size_t size, const std::string& end,
                   const std::function<std::string(unsigned)>& line_of) {
    std::mt19937 random(23);
    std::string text;
    while (text.size() < size)
        text += line_of(static_cast<unsigned>(random())) + end;
    text.resize(size);
    return text;
}

// Words of a config.sys joined to length bytes, a FILES line among them
// when files is set, picked as seed says.
std::string words_of(unsigned seed, size_t length, bool files) {
    std::minstd_rand random(seed);
    static const char* const words[] = {
        "device=c:\\dos\\himem.sys", "buffers=20", "rem boot", "dos=high,umb",
        "Shell=c:\\command.com",     "fcbs=4,0",   "files=3",  "Files=30"};
    std::string line;
    while (line.size() < length)
        line += std::string(line.empty() ? "" : " ") + words[random() % (files ? 8 : 6)];
    return line.substr(0, length);
}

TEST(WideText, RewritesTextOfEveryShapeAsTheModelAcrossBlockEnds) {
    // Each shape fills blocks end to end, from places that move its lines
    // against the block ends, read whole or in reads of an odd size.
    const size_t size = 2 * static_cast<size_t>(text_block_size) + 777;
    auto typical = [](unsigned n) { return words_of(n, 10 + n % 70, n / 70 % 20 == 0); };
    auto no_fi = [](unsigned n) { return words_of(n, 10 + n % 70, false); };
    auto sized = [](size_t length) {
        return [length](unsigned n) { return words_of(n, length, true); };
    };
    auto files_no_equals = [](unsigned n) {
        std::string line = "files " + words_of(n, 125, false);
        std::replace(line.begin(), line.end(), '=', ' ');
        return line;
    };
    auto fixed = [](const char* line) { return [line](unsigned) { return std::string(line); }; };
    std::string any_bytes;
    std::mt19937 random(29);
    while (any_bytes.size() < size) {
        char c = static_cast<char>(random() % 256);
        if (c != '\x1a')
            any_bytes += c;
    }
    std::string ctrl_z_early = shaped(size, "\r\n", typical);
    ctrl_z_early[size / 16] = '\x1a';
    std::string ctrl_z_after_a_block = shaped(size, "\r", typical);
    ctrl_z_after_a_block[static_cast<size_t>(text_block_size) + 100] = '\x1a';
    const struct {
        const char* name;
        std::string text;
    } shapes[] = {
        {"CR-only lines without FI", shaped(size, "\r", no_fi)},
        {"CR-only lines", shaped(size, "\r", typical)},
        {"LF-only lines", shaped(size, "\n", typical)},
        {"1-byte lines, LF alone", shaped(size, "\n", fixed("x"))},
        {"LF alone", std::string(size, '\n')},
        {"CR LF alone", shaped(size, "\r\n", fixed(""))},
        {"131-byte FILES lines without =", shaped(size, "\r\n", files_no_equals)},
        {"files=1 lines", shaped(size, "\r\n", fixed("files=1"))},
        {"FILES lines", shaped(size, "\r\n", fixed("FILES"))},
        {"FI every 16 bytes", shaped(size, "\r\n", fixed("find c:\\dos\\x.y find c:\\x"))},
        {"lines of 130 bytes", shaped(size, "\r\n", sized(130))},
        {"lines of 131 bytes", shaped(size, "\r\n", sized(131))},
        {"lines of 132 bytes", shaped(size, "\r\n", sized(132))},
        {"lines of 130 bytes, CR only", shaped(size, "\r", sized(130))},
        {"lines of 262 bytes, LF only", shaped(size, "\n", sized(262))},
        {"one line without an end", shaped(size, " ", typical)},
        {"random bytes", any_bytes},
        {"a Ctrl-Z early", ctrl_z_early},
        {"a Ctrl-Z after a block", ctrl_z_after_a_block},
    };
    for (const auto& shape : shapes) {
        for (size_t offset : {0u, 1u, 61u, 130u}) {
            std::string file = std::string(offset, 'r') + "\r" + shape.text;
            for (int chunk : {0, 4099}) {
                memory_disk::reset();
                memory_disk::put_file("D:\\CONFIG.SYS", file);
                memory_disk::set_read_chunk(chunk);
                ASSERT_EQ(update_config('d'), 0) << shape.name;
                // Told by the first byte that differs: a diff of texts this
                // long would take all the memory there is.
                std::string got = memory_disk::bytes_of("D:\\CONFIG.SYS");
                std::string expected = reference::rewritten(file);
                auto differs =
                    std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first;
                EXPECT_TRUE(got == expected)
                    << shape.name << ", " << offset << " bytes before, reads of " << chunk << ": "
                    << got.size() << " bytes, not " << expected.size()
                    << ", the first that differs at " << (differs - got.begin());
            }
        }
    }
}

#if BOOTMEND_WIDE_TEXT

std::vector<std::string> expected_pieces(const std::string& file) {
    return reference::pieces_of(reference::text_of(file));
}

text_reader reader;
text_writer writer;

// What the writer's block holds after wide text took bytes of text
// laid at the start of the reader's block, with the writer's block used up
// to used.
struct taken {
    int read;
    std::string written;
    bool files_seen;
    bool took;
};

taken take(const std::string& text, int used = 0) {
    memory_disk::reset();
    start_text_writer(&writer, plat_create("D:\\OUT"));
    writer.used = used;
    std::memset(reader.block, '#', sizeof reader.block);
    std::memcpy(reader.block, text.data(), text.size());
    reader.next = 0;
    reader.end = static_cast<int>(text.size());
    taken result{};
    result.took = take_common_lines(&reader, &writer, &result.files_seen);
    result.read = reader.next;
    result.written = std::string(writer.block + used, static_cast<size_t>(writer.used - used));
    return result;
}

// The model's rewrite of whole lines, without the line added at the end.
std::string rewritten_lines(const std::string& text) {
    std::string out;
    for (const std::string& piece : expected_pieces(text))
        out += reference::judge(piece) == reference::kind::replace ? reference::replacement
                                                                   : reference::upcased(piece);
    return reference::with_cr_lf(out);
}

bool holds_files(const std::string& text) {
    std::vector<std::string> pieces = expected_pieces(text);
    return std::any_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
        return reference::judge(piece) != reference::kind::other;
    });
}

TEST(WideText, TakesTheCommonLinesAndStopsAtTheFirstOther) {
    // A line with a Ctrl-Z stops wide text, and behind it are bytes
    // enough to read on.
    const std::string stop = "\x1a" + std::string(200, 'z');
    const std::string line_127(127, 'x');
    const std::string first = std::string(20, 'r') + "\r\n";
    std::string cr_only;
    for (int line = 0; line < 3; ++line)
        cr_only += std::string(130, 'x') + "\r";
    struct {
        const char* name;
        std::string taken; // the lines taken
        std::string rest;  // the line it stops at, and what follows
    } const cases[] = {
        {"plain lines", "device=himem.sys\r\nbuffers=20\r\nrem\n\r\n\n", stop},
        {"files lines", "files=3\r\nFILES=30\r\nrem files\r\nfiles\r\n", stop},
        {"counts of every form",
         "files=40000\r\nfiles=65551\r\nfiles=-20\r\nfiles=+20\r\nfiles=\t 9\r\nfiles= 12345\r\n"
         "files=0015\r\nfiles=00014\r\nfiles=x\r\nfiles==20\r\nfiles=1 5\r\n",
         stop},
        {"an F last in its chunk", std::string(15, 'x') + "fILES=2\r\n", stop},
        {"FILES across chunks", std::string(14, 'x') + "files=2\r\n", stop},
        {"FI at the line end", std::string(14, 'x') + "fi\r\nles=2\r\n", stop},
        {"lone CR, CR CR LF", "a\rb\r\nc\r\r\n", "d\r" + stop},
        {"tab and code page", "files=\t9\r\nrem \xe4\xf6\t\r\n", stop},
        // A zero byte ends what the scan sees of its piece.
        {"zero bytes",
         "rem\r\n" +
             bytes("a\0b\r\nfiles=1\0\r\nfi\0les=1\r\n\0files=1\r\nrEm\0aBc\r\nx\0\r\n\0\n"),
         stop},
        {"a Ctrl-Z", "rem\r\n", "x\x1ay\r\n" + stop},
        {"lines of 128 bytes", line_127 + "\n" + line_127.substr(1) + "\r\n", stop},
        // A piece holds 131 bytes; a CR LF pair right after them is read
        // as the LF of a piece of 131, one right after 131 bytes is a piece
        // of its own.
        {"lines of 129 to 133 bytes",
         line_127 + "xx\n" + line_127 + "xxx\r\n" + line_127 + "xxxx\r\n" + line_127 + "xxxxx\r\n" +
             line_127 + "xxxxxx\r\n",
         stop},
        {"a line past the data", std::string(100, 'a') + "\n", std::string(60, 'b') + "\n"},
        {"a long line after a first",
         std::string(20, 'r') + "\r\n" + std::string(200, 'x') + "\r\n", stop},
        {"a long line holding FILES",
         std::string(20, 'r') + "\r\n" + std::string(150, 'x') + "files=1\r\n", stop},
        {"FILES across a piece end", std::string(128, 'x') + "files=1\r\n", stop},
        {"FILES last in a full piece, digits after it",
         std::string(124, 'x') + "files=1" + "5\r\n" + std::string(125, 'x') + "files=" + "15\r\n",
         stop},
        // A piece that the text ends after without a line end is left to
        // the plain way, which notes that.
        {"a full piece before a Ctrl-Z", "rem\r\n", std::string(131, 'x') + "\x1a" + stop},
        {"a long line before a Ctrl-Z", "rem\r\n" + std::string(262, 'x'),
         std::string(40, 'x') + "\x1a" + stop},
        {"nothing", "", stop},
        // After a first line of 22 bytes the rest goes chunk by chunk,
        // chunks starting at 22, 38, ...
        {"a CR LF across chunks", first + std::string(15, 'x') + "\r\nrem\r\n", stop},
        {"a lone LF among chunks", first + "abc\ndef\r\n" + std::string(40, 'g') + "\r\n", stop},
        {"FI across chunks", first + std::string(15, 'x') + "files=3\r\nrem\r\n", stop},
        // Long lines go chunk by chunk up to a piece's start.
        {"zero bytes in long lines",
         first + std::string(300, 'x') + bytes("\0abc\r\n") + std::string(124, 'x') +
             bytes("files=\0") + "5\r\n" + std::string(131, 'y') + bytes("files=1\0") +
             std::string(200, 'y') + "\r\n",
         stop},
        {"a lone LF after a long line", first + std::string(300, 'x') + "\n", stop},
        {"CR-only lines", first + cr_only, std::string(100, 'x') + "\r" + stop},
        {"CR-only lines first in the block", cr_only, std::string(100, 'x') + "\r" + stop},
        {"an FI alone in a CR-only line",
         first + std::string(151, 'x') + "\rfile\r" + std::string(105, 'y'),
         std::string(95, 'y') + stop},
        {"a full piece before a Ctrl-Z, chunk by chunk", first,
         std::string(131, 'x') + "\x1a" + stop},
        // The chunks from 22 on end at 166, the LF of a CR LF pair that
        // ends a full piece, where the reader's data run short.
        {"a CR LF pair after a full piece where the data end",
         first + std::string(11, 'y') + "\r\n",
         std::string(130, 'x') + "\r\n" + std::string(10, 'z') + "\r\n"},
        {"FILES across a piece end, chunk by chunk",
         first + std::string(128, 'x') + "files=1\r\n" + std::string(300, 'x') + "\r\n", stop},
    };
    for (const auto& c : cases) {
        taken t = take(c.taken + c.rest);
        EXPECT_EQ(t.read, static_cast<int>(c.taken.size())) << c.name;
        EXPECT_EQ(t.took, !c.taken.empty()) << c.name;
        EXPECT_EQ(t.written, rewritten_lines(c.taken)) << c.name;
        EXPECT_EQ(t.files_seen, holds_files(c.taken)) << c.name;
    }
}

// Whether the plain way starts a piece at byte at of a file that holds no
// Ctrl-Z: after a LF, or after a CR LF pair, or after as many bytes as a
// piece holds.
bool starts_a_piece(const std::string& file, size_t at) {
    size_t length = 0;
    for (size_t i = 0; i < at; ++i) {
        bool pair = file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n';
        if (pair)
            ++i;
        if (pair || file[i] == '\n' || ++length == reference::piece_max)
            length = 0;
    }
    return length == 0 && (at == 0 || file[at - 1] != '\r' || file[at] != '\n');
}

TEST(WideText, StopsWhereTheWritersBlockHasNoRoomForAPiece) {
    // A piece and the chunk stored past it need 160 bytes; the rest goes
    // the plain way, which writes the block out when it is full.
    const std::string text = "rem one\r\n" + std::string(300, 'z') + "\n" + std::string(200, '\0');
    for (int room : {150, 159, 160, 161, 176, 200, 300, 400}) {
        taken t = take(text, text_block_size - room);
        EXPECT_EQ(t.read > 0, room >= 160) << room;
        EXPECT_LE(t.written.size(), static_cast<size_t>(room)) << room;
        EXPECT_TRUE(starts_a_piece(text, static_cast<size_t>(t.read))) << room;
        EXPECT_EQ(t.written, rewritten_lines(text.substr(0, static_cast<size_t>(t.read)))) << room;
    }
}

TEST(WideText, JudgesAndUpcasesAsTheModel) {
    // Lines as wide text takes them, of one piece or of several,
    // holding "FILES" now and then, often across a piece's end, and zero
    // bytes, after a first line, which goes by itself, so that they go chunk
    // by chunk where they can.
    std::mt19937 random(11);
    const std::string specials = bytes("FILESfiles==\xe6\t\r0123456789+- \0");
    const std::string first = "rem the first line\r\n";
    for (int round = 0; round < 4000; ++round) {
        size_t length = random() % (round % 2 == 0 ? 131 : 300);
        std::string line = random_text(random, length, specials, static_cast<int>(random() % 60));
        if (length >= 5 && round % 3 == 0) {
            size_t at = random() % (length - 4);
            if (length >= 136 && random() % 2 == 0)
                at = 126 + random() % 6;
            line.replace(at, 5, round % 2 != 0 ? "FILES" : "files");
        }
        if (length > 0 && random() % 2 == 0)
            line.back() = '\r';
        line += '\n';
        taken t = take(first + line + "\x1a" + std::string(200, '\0'));
        EXPECT_EQ(t.read, static_cast<int>(first.size() + line.size())) << line;
        EXPECT_EQ(t.written, rewritten_lines(first + line)) << line;
        EXPECT_EQ(t.files_seen, holds_files(line)) << line;
    }
}

#endif

} // namespace
