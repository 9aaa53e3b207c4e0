// The reader, the scan and the writer take whole runs and chunks at a time
// (in the host's build; the DOS build's plain loops must pass the same);
// these tests hold them against plain byte-by-byte accounts of the same
// rules on texts made to put LFs, CRs, Ctrl-Zs, zero bytes and "FILES" on
// every edge of a run, a chunk, a piece and a block.
#include "config_update/dos_text.h"
#include "config_update/files_line_scan.h"
#include "test_disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

text_reader reader;
text_writer writer;

// The DOS reading rules, one byte at a time.
std::vector<std::string> expected_pieces(const std::string& file) {
    std::string text;
    for (size_t i = 0; i < file.size() && file[i] != '\x1a'; ++i) {
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
            continue;
        text += file[i];
    }
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        piece += c;
        if (c == '\n' || piece.size() == static_cast<size_t>(text_piece_max)) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

// Mostly plain letters, with the bytes that matter thrown in.
std::string random_text(std::mt19937& random, size_t size, const std::string& specials,
                        int special_share) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<int>(random() % 100) < special_share)
            text += specials[random() % specials.size()];
        else
            text += static_cast<char>("aFiLeSxyz =1"[random() % 12]);
    }
    return text;
}

TEST(FastReader, ReadsAsByteByByteWhereverRunsAndReadsEnd) {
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
        EXPECT_EQ(pieces_of(file, chunk), expected_pieces(file))
            << "round " << round << ", reads of " << chunk;
    }
}

TEST(FastReader, PairsACrLfAcrossPieceAndReadEdges) {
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
            EXPECT_EQ(pieces_of(file, chunk), expected_pieces(file))
                << file.size() << " bytes, reads of " << chunk;
}

TEST(FastReader, TellsPlainLinesHoldNoZero) {
    // Else every line would take the scan's slow way, unseen.
    memory_disk::reset();
    memory_disk::put_file("D:\\IN", "rem\r\nbuffers=20\r\n" + std::string(200, 'x'));
    start_text_reader(&reader, plat_open_read("D:\\IN"));
    char line[text_line_size];
    EXPECT_EQ(read_text_piece(&reader, line), 4);
    EXPECT_EQ(read_text_piece(&reader, line), 11);
    EXPECT_EQ(reader.may_hold_zero, !BOOTMEND_WIDE_TEXT);
}

// A line buffer as the reader leaves it: the piece, its zero, and after
// them bytes of other lines, here ones a careless scan would take for its
// own.
void fill_line(char* line, const std::string& piece) {
    const std::string rest = "FILES=1 files=2 FILES=3 ";
    for (size_t i = 0; i < static_cast<size_t>(text_line_size); ++i)
        line[i] = rest[i % rest.size()];
    std::memcpy(line, piece.data(), piece.size());
    line[piece.size()] = '\0';
}

TEST(FastScan, JudgesAndUpcasesAsTheByteByByteScan) {
    // Pieces hold no zero byte when they come to the fast scan.
    std::mt19937 random(11);
    const std::string specials("FILESfiles=\xe6\t");
    for (int round = 0; round < 3000; ++round) {
        size_t length = random() % static_cast<size_t>(text_piece_max + 1);
        std::string piece = random_text(random, length, specials, static_cast<int>(random() % 60));
        if (length >= 5 && round % 3 == 0)
            piece.replace(random() % (length - 4), 5, round % 2 != 0 ? "FILES" : "files");
        char fast[text_line_size];
        char plain[text_line_size];
        fill_line(fast, piece);
        std::memcpy(plain, fast, length + 1);
        EXPECT_EQ(scan_files_piece(fast, static_cast<int>(length)), scan_files_line(plain))
            << piece;
        EXPECT_EQ(std::string(fast, length + 1), std::string(plain, length + 1)) << piece;
    }
}

TEST(FastWriter, QueuesStagedAndCopiedPiecesAsWriteTextDoes) {
    // Pieces of every length up to a block, so that some fill a block to
    // its last byte or leave one byte short of a CR LF.  Lines go in where
    // the block has room for them, as the update lays the ones it keeps,
    // the rest by copy.
    std::mt19937 random(13);
    memory_disk::reset();
    start_text_writer(&writer, plat_create("D:\\OUT"));
    std::string expected;
    for (int round = 0; round < 3 * text_block_size / 60; ++round) {
        std::string piece = random_text(random, random() % 120, "\r", 5);
        if (round % 3 != 0)
            piece += '\n';
        char line[text_line_size];
        fill_line(line, piece);
        char* staged = !piece.empty() && piece.back() == '\n' ? staging_room(&writer) : nullptr;
        if (staged != nullptr) {
            std::memcpy(staged, line, text_line_size);
            keep_staged_piece(&writer, static_cast<int>(piece.size()));
        } else {
            write_text_piece(&writer, line, static_cast<int>(piece.size()));
        }
        for (char c : piece)
            expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_EQ(finish_text(&writer), 0);
    EXPECT_EQ(memory_disk::bytes_of("D:\\OUT"), expected);
}

} // namespace
