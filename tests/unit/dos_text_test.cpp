// The DOS text form of config.sys (config_update/dos_text.h): the pieces
// the reader hands out and the CR LFs the writer puts out, on cases of
// their own and, against the plain account of the rules in
// tests/support/reference_model.h, on text whose LFs, CRs, Ctrl-Zs and zero
// bytes fall on every edge of a read, a piece and a block.
#include "config_update/dos_text.h"
#include "test_disk.h"
#include "tests/support/reference_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Shared by the tests that call the reader or writer directly; each test starts its own use
// afresh.
text_reader reader;
text_writer writer;

struct read_case {
    const char* name;
    std::string file;
    std::vector<std::string> pieces;
};

// The pieces are what the reader should return, in order. A piece ends at a LF or at 131 bytes,
// the LF counted: 130 bytes and a CR LF fit in one piece, while after 131 bytes the LF becomes a
// piece by itself. Ctrl-Z is written \032 before a "c", which a hex escape would take as another
// digit.
std::vector<read_case> read_cases() {
    std::string long_line(199, 'x');
    return {
        {"empty", "", {}},
        {"crlf", "files=10\r\nbuffers=20\r\n", {"files=10\n", "buffers=20\n"}},
        {"lf alone", "a\nb\n", {"a\n", "b\n"}},
        {"last line open", "a\r\nb", {"a\n", "b"}},
        {"lone cr kept", "a\rb\r\n", {"a\rb\n"}},
        {"cr cr lf", "a\r\r\n", {"a\r\n"}},
        {"cr last", "a\r", {"a\r"}},
        {"cr before ctrl-z", "a\r\x1a\n", {"a\r"}},
        {"ctrl-z ends", "a\r\nb\032c\r\nd\r\n", {"a\n", "b"}},
        {"ctrl-z first", "\032files=1\r\n", {}},
        {"lf cr", "a\n\rb", {"a\n", "\rb"}},
        {"200-byte line", long_line + "\r\n", {std::string(131, 'x'), std::string(68, 'x') + "\n"}},
        {"131 then crlf", std::string(131, 'y') + "\r\nz", {std::string(131, 'y'), "\n", "z"}},
        {"130 then crlf", std::string(130, 'y') + "\r\n", {std::string(130, 'y') + "\n"}},
        {"zero byte", bytes("a\0b\r\n"), {bytes("a\0b\n")}},
    };
}

TEST(TextReader, FollowsTheDosRulesWhereverTheReadsEnd) {
    // Reads of 1 byte part every CR from its LF; 0 sets no limit on a read.
    for (const read_case& c : read_cases())
        for (int chunk : {0, 1, 2, 3, 7})
            EXPECT_EQ(pieces_of(c.file, chunk), c.pieces) << c.name << ", reads of " << chunk;
}

TEST(TextReader, HandlesBlockBoundaries) {
    // A CR LF pair and a Ctrl-Z falling across the reader's own blocks.
    std::string before(text_block_size - 1, 'a');
    // The CR is the last byte of the first block and its LF the first of the second.
    std::string file = before + "\r\nb\032c";
    std::vector<std::string> pieces = pieces_of(file, 0);
    std::string joined;
    for (const std::string& piece : pieces)
        joined += piece;
    EXPECT_EQ(joined, before + "\nb");
    EXPECT_EQ(pieces.back(), "b");

    // Here the text fills the first block exactly, so the Ctrl-Z is the first byte of the second.
    std::string at_edge(text_block_size, 'a');
    pieces = pieces_of(at_edge + "\032zzz", 0);
    joined.clear();
    for (const std::string& piece : pieces)
        joined += piece;
    EXPECT_EQ(joined, at_edge);
}

TEST(TextReader, ReadsNothingAfterCtrlZ) {
    std::string file = "a\x1a" + std::string(static_cast<std::size_t>(3) * text_block_size, 'b');
    EXPECT_EQ(pieces_of(file, 0), std::vector<std::string>{"a"});
    EXPECT_EQ(memory_disk::operations(), 2); // the open and one read, nothing more
}

TEST(TextReader, ReportsAFailedRead) {
    memory_disk::reset();
    memory_disk::put_file("D:\\IN", "a\r\nb\r\n");
    plat_file file = plat_open_read("D:\\IN");
    // The open has been counted already, so the next operation is the one that fails.
    memory_disk::fail_operation(memory_disk::operations() + 1);
    start_text_reader(&reader, file);
    char line[text_line_size];
    EXPECT_EQ(read_text_piece(&reader, line), -1);
}

TEST(TextReader, ReadsAsByteByByteWhereverRunsAndReadsEnd) {
    std::mt19937 random(7);
    const std::string specials("\r\n\r\n\r\r\n\n\t\0", 10);
    for (int round = 0; round < 300; ++round) {
        // Some files span blocks, so that pieces meet their edges.
        size_t size = random() % 700;
        if (round % 50 == 0)
            size += 2 * static_cast<size_t>(text_block_size);
        std::string file = random_text(random, size, specials, static_cast<int>(random() % 30));
        if (round % 5 == 0 && size > 0)
            file[random() % size] = '\x1a';
        int chunk = static_cast<int>(random() % 4 == 0 ? 0 : 1 + random() % 140);
        EXPECT_EQ(pieces_of(file, chunk), reference::pieces_of(reference::text_of(file)))
            << "round " << round << ", reads of " << chunk;
    }
}

TEST(TextReader, PairsACrLfAcrossPieceAndReadEdges) {
    // A CR as the last byte a piece can take, its LF in the next read or
    // the next block, or no LF at all.
    const int piece = text_piece_max;
    const int block = text_block_size;
    std::vector<std::string> files;
    for (int before : {piece - 2, piece - 1, piece, block - 1, block, block + 1})
        for (const char* tail : {"\r\nz", "\r\rz", "\r\x1az", "\r", "\r\r\n"})
            files.push_back(std::string(static_cast<size_t>(before), 'y') + tail);
    for (const std::string& file : files)
        for (int chunk : {0, piece, piece + 1})
            EXPECT_EQ(pieces_of(file, chunk), reference::pieces_of(reference::text_of(file)))
                << file.size() << " bytes, reads of " << chunk;
}

TEST(TextWriter, WritesEveryLineFeedAsCrLf) {
    memory_disk::reset();
    plat_file file = plat_create("D:\\OUT");
    start_text_writer(&writer, file);
    std::string expected;
    // Enough text to fill several blocks, with pairs falling on every edge.
    for (int i = 0; i < 3 * text_block_size / 7; ++i) {
        // Three rounds write 7 + 4 + 4 = 15 bytes, so the loop makes a little over two blocks. The
        // CR that ends one chunk meets a LF in the next and must still come out as CR CR LF.
        std::string chunk = i % 3 == 0 ? "ab\ncd\r" : "\n\n";
        write_text(&writer, chunk.data(), static_cast<int>(chunk.size()));
        for (char c : chunk)
            expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    write_text(&writer, "\x1a\0", 2);
    expected += bytes("\x1a\0");
    EXPECT_EQ(finish_text(&writer), 0);
    EXPECT_EQ(memory_disk::bytes_of("D:\\OUT"), expected);
}

TEST(TextWriter, ReportsAFailedWrite) {
    memory_disk::reset();
    // The line grows from 9 to 10 bytes with its CR, twice the capacity. The result is taken from
    // finish_text, as the writer may hold text back until then.
    memory_disk::set_capacity(5);
    start_text_writer(&writer, plat_create("D:\\OUT"));
    write_text(&writer, "FILES=15\n", 9);
    EXPECT_EQ(finish_text(&writer), -1);
}

TEST(TextWriter, QueuesPiecesAsWriteTextDoes) {
    // Pieces of every length up to a line, so that some fill a block to its
    // last byte or leave one byte short of a CR LF.
    std::mt19937 random(13);
    static text_writer piece_writer;
    memory_disk::reset();
    start_text_writer(&piece_writer, plat_create("D:\\OUT"));
    std::string expected;
    for (int round = 0; round < 3 * text_block_size / 60; ++round) {
        std::string piece = random_text(random, random() % 120, "\r", 5);
        if (round % 3 != 0)
            piece += '\n';
        write_text_piece(&piece_writer, piece.data(), static_cast<int>(piece.size()));
        expected += reference::with_cr_lf(piece);
    }
    EXPECT_EQ(finish_text(&piece_writer), 0);
    EXPECT_EQ(memory_disk::bytes_of("D:\\OUT"), expected);
}

} // namespace
