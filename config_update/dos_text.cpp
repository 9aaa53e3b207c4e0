#include "config_update/dos_text.h"

namespace {

const char carriage_return = 13;
const char line_feed = 10;
const char end_of_text = 26; // Ctrl-Z

const int no_byte = -1;
const int read_error = -2;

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

// The next byte of the file before its first Ctrl-Z, left unread.
int peek_byte(text_reader* reader) {
    if (!fill_block(reader))
        return reader->failed ? read_error : no_byte;
    char c = reader->block[reader->next];
    if (c == end_of_text) {
        // Nothing after a Ctrl-Z is text, so the file is not read further.
        reader->ended = true;
        reader->next = reader->end;
        return no_byte;
    }
    return static_cast<unsigned char>(c);
}

// The next byte of the text, CR LF read as LF.
int take_byte(text_reader* reader) {
    int c = peek_byte(reader);
    if (c < 0)
        return c;
    ++reader->next;
    if (c != carriage_return)
        return c;
    int after = peek_byte(reader);
    if (after == read_error)
        return read_error;
    if (after == line_feed) {
        ++reader->next;
        return line_feed;
    }
    return carriage_return;
}

} // namespace

void start_text_reader(text_reader* reader, plat_file file) {
    reader->file = file;
    reader->next = 0;
    reader->end = 0;
    reader->ended = false;
    reader->failed = false;
}

int read_text_piece(text_reader* reader, char* line) {
    int length = 0;
    while (length < text_piece_max) {
        int c = take_byte(reader);
        if (c == read_error)
            return -1;
        if (c == no_byte)
            break;
        line[length++] = static_cast<char>(c);
        if (c == line_feed)
            break;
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

} // namespace

void write_text(text_writer* writer, const char* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        // Keeps room for a whole CR LF pair.
        if (writer->used > text_block_size - 2)
            write_block(writer);
        if (bytes[i] == line_feed)
            writer->block[writer->used++] = carriage_return;
        writer->block[writer->used++] = bytes[i];
    }
}

int finish_text(text_writer* writer) {
    write_block(writer);
    return writer->failed ? -1 : 0;
}
