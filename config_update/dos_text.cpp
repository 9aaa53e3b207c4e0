#include "config_update/dos_text.h"

// The one library function the core copies with; every platform has it, as
// compilers emit calls to it for copies of their own.
extern "C" void* memcpy(void* to, const void* from, decltype(sizeof 0) count);

namespace {

const char carriage_return = text_cr;
const char line_feed = text_lf;
const char end_of_text = text_ctrl_z;

bool ends_run(char c) {
    return c == line_feed || c == end_of_text;
}

// How many of the count bytes come before the first LF or Ctrl-Z.
int plain_run(const char* bytes, int count) {
    int start = 0;
    while (start < count && !ends_run(bytes[start]))
        ++start;
    return start;
}

// Makes sure a byte is waiting in the block, reading the next one when the
// block is used up.  Returns false at the end of the text or on a failure.
bool fill_block(text_reader* reader) {
    if (reader->next < reader->end)
        return true;
    if (reader->ended || reader->failed)
        return false;
    int count = plat_read(reader->file, reader->block, text_block_size);
    if (count < 0) {
        reader->failed = true;
        return false;
    }
    if (count == 0) {
        reader->ended = true;
        return false;
    }
    reader->next = 0;
    reader->end = count;
    return true;
}

// Nothing after a Ctrl-Z is text, so the file is not read further.
void end_at_ctrl_z(text_reader* reader) {
    reader->ended = true;
    reader->not_as_written = true;
    reader->next = reader->end;
}

// Whether the byte after a CR that was just taken is a LF, which is taken
// with it.  Returns 1 when it is, 0 when not, -1 when a read failed.
int take_line_feed(text_reader* reader) {
    if (!fill_block(reader))
        return reader->failed ? -1 : 0;
    if (reader->block[reader->next] != line_feed)
        return 0;
    ++reader->next;
    return 1;
}

// A full piece that ends in a CR: a LF right after makes the pair the
// piece's last byte.  Returns 0, or -1 when a read failed.
int pair_last_cr(text_reader* reader, char* line) {
    if (line[text_piece_max - 1] != carriage_return)
        return 0;
    int paired = take_line_feed(reader);
    if (paired > 0)
        line[text_piece_max - 1] = line_feed;
    return paired < 0 ? -1 : 0;
}

} // namespace

void start_text_reader(text_reader* reader, plat_file file) {
    reader->file = file;
    reader->next = 0;
    reader->end = 0;
    reader->ended = false;
    reader->failed = false;
    reader->not_as_written = false;
}

// The text is the file up to its first Ctrl-Z, each CR LF pair read as one
// LF.  A piece ends after a LF or at text_piece_max bytes, so only the byte
// before a LF and the byte after a piece's last CR decide how a CR is read.
int read_text_piece(text_reader* reader, char* line) {
    int length = 0;
    while (length < text_piece_max) {
        if (!fill_block(reader)) {
            if (reader->failed)
                return -1;
            break;
        }
        const char* run = reader->block + reader->next;
        int count = reader->end - reader->next;
        if (count > text_piece_max - length)
            count = text_piece_max - length;
        int plain = plain_run(run, count);
        memcpy(line + length, run, static_cast<decltype(sizeof 0)>(plain));
        length += plain;
        reader->next += plain;
        if (plain < count) {
            if (run[plain] == end_of_text) {
                end_at_ctrl_z(reader);
                break;
            }
            // A LF, with the CR before it, if any, read as part of it.
            ++reader->next;
            if (length > 0 && line[length - 1] == carriage_return)
                --length;
            else
                reader->not_as_written = true;
            line[length++] = line_feed;
            break;
        }
        if (length == text_piece_max && pair_last_cr(reader, line) < 0)
            return -1;
    }
    line[length] = '\0';
    return length;
}

void start_text_writer(text_writer* writer, plat_file file) {
    writer->file = file;
    writer->used = 0;
    writer->failed = false;
}

namespace {

void write_block(text_writer* writer) {
    if (!writer->failed && writer->used > 0 &&
        plat_write(writer->file, writer->block, writer->used) != 0)
        writer->failed = true;
    writer->used = 0;
}

// Queues count bytes that hold no LF, a block at a time.
void queue_plain(text_writer* writer, const char* bytes, int count) {
    while (count > 0) {
        if (writer->used == text_block_size)
            write_block(writer);
        int room = text_block_size - writer->used;
        int part = count < room ? count : room;
        memcpy(writer->block + writer->used, bytes, static_cast<decltype(sizeof 0)>(part));
        writer->used += part;
        bytes += part;
        count -= part;
    }
}

void queue_line_end(text_writer* writer) {
    // Keeps the pair in one block.
    if (writer->used > text_block_size - 2)
        write_block(writer);
    writer->block[writer->used++] = carriage_return;
    writer->block[writer->used++] = line_feed;
}

} // namespace

void write_text(text_writer* writer, const char* bytes, int length) {
    int start = 0;
    for (int i = 0; i < length; ++i) {
        if (bytes[i] == line_feed) {
            queue_plain(writer, bytes + start, i - start);
            queue_line_end(writer);
            start = i + 1;
        }
    }
    queue_plain(writer, bytes + start, length - start);
}

void write_text_piece(text_writer* writer, const char* piece, int length) {
    // Only the last byte can be a LF, so the rest goes out as one copy.
    bool line_ends = length > 0 && piece[length - 1] == line_feed;
    queue_plain(writer, piece, line_ends ? length - 1 : length);
    if (line_ends)
        queue_line_end(writer);
}

int finish_text(text_writer* writer) {
    write_block(writer);
    return writer->failed ? -1 : 0;
}
