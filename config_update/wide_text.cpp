#include "config_update/wide_text.h"

#include "config_update/files_line_scan.h"

namespace {

// A chunk is one vector register, so loading, comparing or storing one is a
// single instruction.  Written with the compiler's own vector types and
// built-ins, since the core uses no header of any library.
enum { chunk_size = 16 };

typedef unsigned char byte_chunk __attribute__((vector_size(chunk_size)));
// What comparing two chunks gives: all ones in a byte that matched, else zero.
typedef signed char chunk_test __attribute__((vector_size(chunk_size)));

// The chunks one piece reaches: text_piece_max bytes and the byte after
// them, which may be the LF of a CR LF pair that ends a full piece.
const int piece_reach = (text_piece_max / chunk_size + 1) * chunk_size;

static_assert(text_piece_max < piece_reach && piece_reach - text_piece_max < chunk_size,
              "the chunk that ends a piece also holds the byte after it");
static_assert(text_block_size >= piece_reach + 2 * chunk_size,
              "a block holds a piece, the chunk read past it, and more");

// Any address will do: the copy of a fixed size becomes a single load.
byte_chunk load_chunk(const char* at) {
    byte_chunk chunk;
    __builtin_memcpy(&chunk, at, sizeof chunk);
    return chunk;
}

void store_chunk(char* at, byte_chunk chunk) {
    __builtin_memcpy(at, &chunk, sizeof chunk);
}

byte_chunk chunk_of(char c) {
    return byte_chunk{} + static_cast<unsigned char>(c);
}

// One bit for each byte of a test, the chunk's first byte in the lowest bit.
unsigned lanes_of(chunk_test test) {
#if defined(__SSE2__)
    typedef char sse_bytes __attribute__((vector_size(chunk_size)));
    return static_cast<unsigned>(
        __builtin_ia32_pmovmskb128(__builtin_convertvector(test, sse_bytes)));
#else
    unsigned bits = 0;
    for (int i = 0; i < chunk_size; ++i)
        bits |= static_cast<unsigned>(test[i] & 1) << i;
    return bits;
#endif
}

// Compilers differ in the type that a compare gives, so it is converted to
// the one type used here.
chunk_test bytes_equal(byte_chunk chunk, char c) {
    return __builtin_convertvector(chunk == chunk_of(c), chunk_test);
}

unsigned lanes_equal(byte_chunk chunk, char c) {
    return lanes_of(bytes_equal(chunk, c));
}

// upcase_char on every byte: a byte is a lower-case letter when, less 'a',
// it is at most 25.
byte_chunk upcase_chunk(byte_chunk chunk) {
    byte_chunk moved = chunk - chunk_of('a');
    byte_chunk limit = chunk_of('z' - 'a');
    byte_chunk lower =
        __builtin_convertvector((moved < limit ? moved : limit) == moved, byte_chunk);
    return chunk - (lower & chunk_of('a' - 'A'));
}

// The bytes of the chunk at from that are the letter c in either case:
// only the two cases of a letter are c with the bit of case set.
chunk_test either_case(const char* from, char c) {
    return bytes_equal(load_chunk(from) | chunk_of(0x20), c);
}

// The places in the chunk at from where an F stands that an I follows, in
// either case.
unsigned fi_pairs(const char* from) {
    return lanes_of(either_case(from, 'f') & either_case(from + 1, 'i'));
}

// The lowest set bit's place; bits must not be 0.
int first_lane(unsigned bits) {
    return __builtin_ctz(bits);
}

// The highest set bit's place; bits must not be 0.
int last_lane(unsigned bits) {
    return 31 - __builtin_clz(bits);
}

// The lanes below count (0 to chunk_size - 1).
unsigned lanes_below(int count) {
    return (1u << count) - 1u;
}

// The lanes below the lowest set bit, or all of them where none is set.
unsigned lanes_before(unsigned bits) {
    return (bits & (0u - bits)) - 1u;
}

// One piece as read_text_piece would read it, as take_piece found it.
struct common_piece {
    int read;       // its bytes in the reader's block, a CR LF pair included
    int length;     // its bytes of text before a LF, less a CR right before it
    bool line_ends; // it ends in a LF, which length leaves out
    int seen;       // its bytes before its first zero byte, or length
    int first_fi;   // the place of its first F that an I follows, or -1
};

// The stops of the chunk at at, its lanes of a LF, a zero byte, a Ctrl-Z
// or the piece's end, from the first that is no zero byte on; sets *zero to
// the place of the first zero byte before it, if there is one and *zero is
// still -1.  A zero byte ends what the scan sees, not the piece.
unsigned skip_zeros(const char* from, int at, unsigned stops, int* zero) {
    for (; stops != 0; stops &= stops - 1) {
        int place = at + first_lane(stops);
        if (place == text_piece_max || from[place] != '\0')
            break;
        if (*zero < 0)
            *zero = place;
    }
    return stops;
}

// Ends the piece at from where its first stop, at end, is: a LF, a Ctrl-Z
// or the end of a full piece.  Returns false where the piece is for the
// plain way.
bool end_piece(const char* from, int end, common_piece* piece) {
    if (end == text_piece_max) {
        piece->read = text_piece_max;
        piece->length = text_piece_max;
        piece->line_ends = false;
        // A CR LF pair last in a full piece is read as its LF.
        if (from[end - 1] == text_cr && from[end] == text_lf) {
            piece->read = end + 1;
            piece->length = end - 1;
            piece->line_ends = true;
        }
        // Where the text ends without a line end, the plain way notes that.
        return piece->line_ends || from[end] != text_ctrl_z;
    }
    // A Ctrl-Z is for the plain way.
    if (from[end] != text_lf)
        return false;
    piece->read = end + 1;
    piece->length = end;
    piece->line_ends = true;
    // The LF, with the CR before it, if any, read as part of it.
    if (end > 0 && from[end - 1] == text_cr)
        --piece->length;
    return true;
}

// Upper-cases the piece at from into to, a chunk at a time, with the bytes
// of the chunk after it.  Returns false, when the piece holds a Ctrl-Z or
// when a Ctrl-Z ends the text right after it, with what it wrote in to of
// no meaning.  A zero byte ends what the scan sees, and what it upper-cases,
// but not the piece: the bytes from it on are left for the caller to copy.
// Most Fs of a config.sys are those of BUFFERS and FCBS, which no I
// follows; "FILES" is sought only from the first FI on.
bool take_long_piece(const char* from, char* to, common_piece* piece) {
    piece->first_fi = -1;
    int zero = -1;
    for (int at = 0;; at += chunk_size) {
        byte_chunk chunk = load_chunk(from + at);
        byte_chunk upper = upcase_chunk(chunk);
        store_chunk(to + at, upper);
        unsigned pairs = lanes_of(bytes_equal(upper, 'F') & either_case(from + at + 1, 'i'));
        unsigned stops = lanes_of(bytes_equal(chunk, text_lf) | bytes_equal(chunk, '\0') |
                                  bytes_equal(chunk, text_ctrl_z));
        // A piece that no LF ends is full at text_piece_max bytes.
        if (text_piece_max - at < chunk_size)
            stops |= 1u << (text_piece_max - at);
        stops = skip_zeros(from, at, stops, &zero);
        if (stops != 0) {
            int end = at + first_lane(stops);
            if (!end_piece(from, end, piece))
                return false;
            pairs &= lanes_before(stops);
        }
        if (pairs != 0 && piece->first_fi < 0)
            piece->first_fi = at + first_lane(pairs);
        if (stops != 0)
            break;
    }
    piece->seen = zero < 0 ? piece->length : zero;
    if (piece->first_fi >= piece->seen)
        piece->first_fi = -1;
    return true;
}

// As take_long_piece, for the most common piece first: a line whose LF
// is in its first chunk.
bool take_piece(const char* from, char* to, common_piece* piece) {
    byte_chunk chunk = load_chunk(from);
    byte_chunk upper = upcase_chunk(chunk);
    store_chunk(to, upper);
    unsigned lfs = lanes_equal(chunk, text_lf);
    unsigned odd = lanes_of(bytes_equal(chunk, '\0') | bytes_equal(chunk, text_ctrl_z));
    if (lfs == 0 || (odd & lanes_before(lfs)) != 0)
        return take_long_piece(from, to, piece);
    int end = first_lane(lfs);
    unsigned pairs = lanes_of(bytes_equal(upper, 'F') & either_case(from + 1, 'i'));
    pairs &= lanes_before(lfs);
    piece->read = end + 1;
    piece->length = end > 0 && from[end - 1] == text_cr ? end - 1 : end;
    piece->line_ends = true;
    piece->seen = piece->length;
    piece->first_fi = pairs != 0 ? first_lane(pairs) : -1;
    return true;
}

// The first place at or after start, before length, where an F stands that
// an I follows, or -1.
int find_fi(const char* line, int start, int length) {
    for (int at = start; at < length; at += chunk_size) {
        unsigned pairs = fi_pairs(line + at);
        if (length - at < chunk_size)
            pairs &= lanes_below(length - at);
        if (pairs != 0)
            return at + first_lane(pairs);
    }
    return -1;
}

// Whether "ILES" stands at at, in any case.
bool iles_at(const char* at) {
    const char iles[] = "iles";
    unsigned word;
    unsigned wanted;
    __builtin_memcpy(&word, at, sizeof word);
    __builtin_memcpy(&wanted, iles, sizeof wanted);
    return (word | 0x20202020u) == wanted;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The count after a FILES line's "=", as read_decimal reads it: one or two
// digits right after it, the common form, are read here, without the call.
int count_at(const char* text) {
    if (is_digit(text[0])) {
        if (!is_digit(text[1]))
            return text[0] - '0';
        if (!is_digit(text[2]))
            return (text[0] - '0') * 10 + (text[1] - '0');
    }
    return read_decimal(text);
}

// As scan_files_line judges the piece of length bytes at line, whose next
// byte is no digit (its CR or LF, or a zero put there): the first "FILES"
// in any case, then the "=" after it, then the count after that.  The
// reads reach a chunk past the piece.
line_kind judge_piece(const char* line, int length, int first_fi) {
    const int files_length = 5;
    int p = first_fi;
    while (p >= 0 && p + files_length <= length && !iles_at(line + p + 1))
        p = find_fi(line, p + 1, length);
    if (p < 0 || p + files_length > length)
        return other_line;
    // Most often "=" comes right after "FILES".
    p += files_length;
    if (p < length && line[p] == '=')
        return count_at(line + p + 1) < min_files ? files_replace : files_keep;
    for (int at = p; at < length; at += chunk_size) {
        unsigned equals = lanes_equal(load_chunk(line + at), '=');
        if (length - at < chunk_size)
            equals &= lanes_below(length - at);
        // "FILES" with no "=" after it names no count to raise.
        if (equals != 0)
            return count_at(line + at + first_lane(equals) + 1) < min_files ? files_replace
                                                                            : files_keep;
    }
    return files_keep;
}

// The lanes of fi_pairs, the chunk at from's places of an F that an I
// follows, where "FILES" stands in any case.
unsigned files_among(const char* from, unsigned fi_pairs) {
    unsigned files = 0;
    for (unsigned left = fi_pairs; left != 0; left &= left - 1) {
        int lane = first_lane(left);
        if (iles_at(from + lane + 1))
            files |= 1u << lane;
    }
    return files;
}

// The start of the line that the byte at at is in: the byte after the last
// LF before it, or start when no LF stands between.
int line_start_before(const char* from, int start, int at) {
    for (; at - start >= chunk_size; at -= chunk_size) {
        unsigned lfs = lanes_equal(load_chunk(from + at - chunk_size), text_lf);
        if (lfs != 0)
            return at - chunk_size + last_lane(lfs) + 1;
    }
    while (at > start && from[at - 1] != text_lf)
        --at;
    return at;
}

// The last place at or before stop, after start, where the plain way would
// start a piece: at the start of stop's line or a whole number of pieces
// after it, since start is such a place.  Not right before the LF of a CR
// LF pair that ends a full piece, as that LF is the piece's, nor mid-line
// right before a Ctrl-Z, where the text would end without a line end
// (whatever wide text takes ends a line or has text after it).
int piece_start_before(const char* from, int start, int stop) {
    int line_start = line_start_before(from, start, stop);
    int at = line_start + (stop - line_start) / text_piece_max * text_piece_max;
    if (at > line_start &&
        (from[at] == text_ctrl_z || (from[at - 1] == text_cr && from[at] == text_lf)))
        at -= text_piece_max;
    return at;
}

// Where wide text stands in the reader's block and the writer's.
struct wide_run {
    const char* from; // the reader's block
    int end;          // and how many bytes of it hold data
    char* to;         // the writer's block
    int next;         // the next byte to read
    int used;         // the next byte to write
    bool files_seen;
    byte_chunk replacement; // files_line as it goes out, with CR LF
    int replacement_length;
};

// The lanes of the chunk at at where a LF stands without its CR.
chunk_test lone_lfs_at(const char* at) {
    return bytes_equal(load_chunk(at), text_lf) & ~bytes_equal(load_chunk(at - 1), text_cr);
}

// The lanes of the chunk at at that hold a zero byte, a Ctrl-Z or the
// start of "FILES"; sets *lone_lfs to those of a LF without its CR.  Out of
// line: the loop that finds such chunks keeps its registers for itself.
__attribute__((noinline)) unsigned trouble_at(const char* at, unsigned odd, unsigned* lone_lfs) {
    byte_chunk chunk = load_chunk(at);
    *lone_lfs = lanes_of(lone_lfs_at(at));
    // Where a LF without its CR is all there is, there is no trouble.
    if (odd == *lone_lfs)
        return 0;
    unsigned fi = lanes_of(bytes_equal(upcase_chunk(chunk), 'F') & either_case(at + 1, 'i'));
    // Most FIs are those of FILES, but an FI alone asks for nothing.
    return lanes_of(bytes_equal(chunk, '\0') | bytes_equal(chunk, text_ctrl_z)) |
           files_among(at, fi);
}

// As widen_chunk, byte by byte, for a chunk with many LFs without their
// CR.  Out of line, as the loops that call widen_chunk are hot.
__attribute__((noinline)) int widen_bytes(const char* from, char* to, unsigned lone_lfs) {
    // The bytes in two registers, the first in the low byte where the host
    // keeps the low byte first, else in the high one.
    const bool low_first = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    byte_chunk upper = upcase_chunk(load_chunk(from));
    unsigned long long halves[2];
    __builtin_memcpy(halves, &upper, sizeof halves);
    char* out = to;
    unsigned lfs = lone_lfs;
    for (unsigned long long bytes : halves) {
        for (int lane = 0; lane < chunk_size / 2; ++lane, lfs >>= 1) {
            *out = text_cr;
            out += lfs & 1u;
            *out++ = static_cast<char>(low_first ? bytes : bytes >> 56);
            bytes = low_first ? bytes >> 8 : bytes << 8;
        }
    }
    return static_cast<int>(out - to);
}

// Writes the chunk at from, upper-cased, to to with a CR before each LF
// of lone_lfs, its lanes of a LF without its CR; the chunk as it is, to
// to's first chunk, is written already.  The reads reach a chunk past the
// chunk, the writes two.  Returns how many bytes it wrote.
int widen_chunk(const char* from, char* to, unsigned lone_lfs) {
    // A few LFs go a run between them at a time, many a byte at a time.
    unsigned fifth = lone_lfs;
    for (int lf = 0; lf < 4; ++lf)
        fifth &= fifth - 1;
    if (fifth != 0)
        return widen_bytes(from, to, lone_lfs);
    const char* in = from;
    char* out = to;
    for (unsigned left = lone_lfs; left != 0; left &= left - 1) {
        const char* lf = from + first_lane(left);
        out += lf - in;
        *out++ = text_cr;
        in = lf;
        store_chunk(out, upcase_chunk(load_chunk(in)));
    }
    return static_cast<int>(out - to) + chunk_size - static_cast<int>(in - from);
}

// Upper-cases chunk after chunk from the run's next byte to the writer's
// block for as long as each holds nothing that needs a look at its pieces:
// no zero byte, no Ctrl-Z and no "FILES".  Such text goes out as it came
// in, upper-cased, with a CR put before each LF that has none, whatever its
// lines and pieces.  Stops at a chunk that holds one of those, or where the
// reader's data or the room in the writer's block end, at the place of the
// first piece it stopped in, all before which it has written.  Returns the
// end of the chunk it stopped at, or 0 where the data or the room ended.
// The run's next byte must not be the block's first: the byte before it
// tells whether a LF first in the chunk has its CR.  Out of line, so that
// its loop is compiled for itself, whatever the code around the call.
__attribute__((noinline)) int stream_chunks(wide_run* run) {
    const char* const start = run->from + run->next;
    const char* in = start;
    char* out = run->to + run->used;
    // Each chunk read reaches the chunk past it, each written one ends in
    // the writer's block with its CRs.
    const char* const data_last = run->from + (run->end - 2 * chunk_size);
    char* const room_last = run->to + (text_block_size - 3 * chunk_size);
    const char* last = data_last - in < room_last - out ? data_last : in + (room_last - out);
    int trouble_end = 0;
    const char* stop = in;
    for (; in <= last; in += chunk_size, out += chunk_size) {
        byte_chunk chunk = load_chunk(in);
        byte_chunk upper = upcase_chunk(chunk);
        store_chunk(out, upper);
        chunk_test lone_lf = lone_lfs_at(in);
        chunk_test fi = bytes_equal(upper, 'F') & either_case(in + 1, 'i');
        chunk_test odd = bytes_equal(chunk, '\0') | bytes_equal(chunk, text_ctrl_z) | lone_lf | fi;
        unsigned odd_lanes = lanes_of(odd);
        if (odd_lanes == 0)
            continue;
        // Where a LF without its CR is all there is, there is no trouble.
        unsigned lone_lfs = 0;
        unsigned trouble = trouble_at(in, odd_lanes, &lone_lfs);
        if (trouble != 0) {
            // Its LFs, too, are left to the pieces.
            trouble_end = static_cast<int>(in - run->from) + chunk_size;
            stop = in + first_lane(trouble | lone_lfs);
            break;
        }
        // An FI alone, or a LF without its CR.
        if (lone_lfs == 0)
            continue;
        out += widen_chunk(in, out, lone_lfs) - chunk_size;
        if (last - in > room_last - out)
            last = in + (room_last - out);
    }
    if (trouble_end == 0)
        stop = in;
    out -= in - stop;
    // No LF stands between the piece's place and stop.
    int piece_start = piece_start_before(run->from, run->next, static_cast<int>(stop - run->from));
    run->used =
        static_cast<int>(out - run->to) - (static_cast<int>(stop - run->from) - piece_start);
    run->next = piece_start;
    return trouble_end;
}

// Takes piece after piece until next is past until and, after that, for
// as long as FILES pieces follow each other.  Returns false where a piece
// is not for wide text, or the reader's data or the writer's room run
// short.
bool take_pieces(wide_run* run, int until) {
    // In locals: a store of a byte could be one of the run's fields.
    const char* from = run->from;
    char* to = run->to;
    int next = run->next;
    int used = run->used;
    bool seen = run->files_seen;
    // The reads and the writes go up to a chunk past a piece; a piece goes
    // out with at most one byte more, a CR added.
    const int next_last = run->end - piece_reach - chunk_size;
    const int used_last = text_block_size - piece_reach - chunk_size;
    bool taking = true;
    line_kind kind = other_line;
    while (next < until || kind != other_line) {
        common_piece piece;
        if (next > next_last || used > used_last || !take_piece(from + next, to + used, &piece)) {
            taking = false;
            break;
        }
        kind = other_line;
        if (piece.first_fi >= 0) {
            // The bytes after a piece that no LF ends are text, maybe digits;
            // the copy has room for a zero after it.
            const char* judged = from + next;
            if (piece.seen == piece.length && !piece.line_ends) {
                to[used + piece.length] = '\0';
                judged = to + used;
            }
            kind = judge_piece(judged, piece.seen, piece.first_fi);
            seen = seen || kind != other_line;
        }
        // The bytes after a zero byte go out as they came in.
        for (int at = piece.seen; at < piece.length; at += chunk_size)
            store_chunk(to + used + at, load_chunk(from + next + at));
        next += piece.read;
        if (kind == files_replace) {
            store_chunk(to + used, run->replacement);
            used += run->replacement_length;
        } else {
            // Past a piece that no LF ends, the two bytes are of no meaning.
            __builtin_memcpy(to + used + piece.length, "\r\n", 2);
            used += piece.length + (piece.line_ends ? 2 : 0);
        }
    }
    run->next = next;
    run->used = used;
    run->files_seen = seen;
    return taking;
}

} // namespace

bool take_common_lines(text_reader* reader, text_writer* writer, bool* files_seen) {
    char replacement[chunk_size] = {};
    int replacement_length = 0;
    for (const char* c = files_line; *c != text_lf; ++c)
        replacement[replacement_length++] = *c;
    replacement[replacement_length++] = text_cr;
    replacement[replacement_length++] = text_lf;
    wide_run run = {reader->block, reader->end, writer->block,           reader->next,
                    writer->used,  *files_seen, load_chunk(replacement), replacement_length};
    for (;;) {
        // The first piece of a block goes by itself: the stream needs the
        // byte before.
        int trouble_end = chunk_size;
        if (run.next > 0) {
            trouble_end = stream_chunks(&run);
            if (trouble_end == 0)
                break;
        }
        if (!take_pieces(&run, trouble_end))
            break;
    }
    bool took = run.next != reader->next;
    reader->next = run.next;
    writer->used = run.used;
    *files_seen = run.files_seen;
    return took;
}
