// The reader takes whole runs at a time, and the host's programs take the
// common lines sixteen bytes at a time (config_update/wide_text.h), leaving
// the rest to the plain way; the DOS build's plain loops must give the same.
// These tests hold them against the plain account of the rules in
// fuzz/reference_model.h, on texts made to put LFs, CRs, Ctrl-Zs, zero
// bytes and "FILES" on every edge of a run, a chunk, a piece and a block.
#include "config_update/config_update.h"
#include "config_update/dos_text.h"
#include "config_update/wide_text.h"
#include "fuzz/reference_model.h"
#include "test_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> expected_pieces(const std::string& file) {
    return reference::pieces_of(reference::text_of(file));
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

TEST(FastWriter, QueuesPiecesAsWriteTextDoes) {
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

TEST(FastUpdate, RewritesAsTheReferenceModelWhereverLinesMeetEdges) {
    // Lines of every length around a chunk, the quick way's reach and a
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

#if BOOTMEND_WIDE_TEXT

text_reader reader;
text_writer writer;

// What the writer's block holds after the quick way took bytes of text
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
    // A line with a zero byte stops the quick way, and behind it are bytes
    // enough to read on.
    const std::string stop = std::string("\0", 1) + std::string(200, 'z');
    const std::string line_127(127, 'x');
    const std::string first = std::string(20, 'r') + "\r\n";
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
        {"a zero byte", "rem\r\n", bytes("a\0b\r\n") + stop},
        {"a Ctrl-Z", "rem\r\n", "x\x1ay\r\n" + stop},
        {"the longest lines", line_127 + "\n" + line_127.substr(1) + "\r\n", stop},
        {"a line too long", "rem\r\n", line_127 + "x\n" + stop},
        {"a line past the data", std::string(100, 'a') + "\n", std::string(60, 'b') + "\n"},
        {"a long line after a first",
         std::string(20, 'r') + "\r\n" + std::string(200, 'x') + "\r\n", stop},
        {"a long line holding FILES", std::string(20, 'r') + "\r\n",
         std::string(150, 'x') + "files=1\r\n" + stop},
        {"nothing", "", stop},
        // After a first line of 22 bytes the rest goes chunk by chunk,
        // chunks starting at 22, 38, ...
        {"a CR LF across chunks", first + std::string(15, 'x') + "\r\nrem\r\n", stop},
        {"a lone LF among chunks", first + "abc\ndef\r\n" + std::string(40, 'g') + "\r\n", stop},
        {"FI across chunks", first + std::string(15, 'x') + "files=3\r\nrem\r\n", stop},
        {"a zero byte in a long line", first, std::string(300, 'x') + '\0' + "\r\n" + stop},
    };
    for (const auto& c : cases) {
        taken t = take(c.taken + c.rest);
        EXPECT_EQ(t.read, static_cast<int>(c.taken.size())) << c.name;
        EXPECT_EQ(t.took, !c.taken.empty()) << c.name;
        EXPECT_EQ(t.written, rewritten_lines(c.taken)) << c.name;
        EXPECT_EQ(t.files_seen, holds_files(c.taken)) << c.name;
    }
}

TEST(WideText, StopsWhereTheWritersBlockHasNoRoomForALine) {
    const std::string text = "rem one\r\n" + std::string(300, 'z') + "\n";
    for (int room : {128, 129, 130}) {
        taken t = take(text, text_block_size - room);
        EXPECT_EQ(t.read, room > 128 ? 9 : 0) << room;
        EXPECT_EQ(t.written, room > 128 ? "REM ONE\r\n" : "") << room;
    }
}

TEST(WideText, JudgesAndUpcasesAsTheModel) {
    // Lines as the quick way takes them, holding "FILES" now and then,
    // after a first line, which goes line by line, so that they go chunk by
    // chunk where they can.
    std::mt19937 random(11);
    const std::string specials("FILESfiles==\xe6\t\r0123456789+- ");
    const std::string first = "rem the first line\r\n";
    for (int round = 0; round < 3000; ++round) {
        size_t length = random() % 127;
        std::string line = random_text(random, length, specials, static_cast<int>(random() % 60));
        if (length >= 5 && round % 3 == 0)
            line.replace(random() % (length - 4), 5, round % 2 != 0 ? "FILES" : "files");
        if (length > 0 && random() % 2 == 0)
            line.back() = '\r';
        line += '\n';
        taken t = take(first + line + std::string(200, '\0'));
        EXPECT_EQ(t.read, static_cast<int>(first.size() + line.size())) << line;
        EXPECT_EQ(t.written, rewritten_lines(first + line)) << line;
        EXPECT_EQ(t.files_seen, holds_files(line)) << line;
    }
}

#endif

} // namespace
