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

// The bytes a common line may take, its LF included.
const int line_reach = 8 * chunk_size;

static_assert(line_reach <= text_piece_max, "a common line is a single piece");
static_assert(text_block_size >= line_reach + 2 * chunk_size,
              "a block holds a common line, the chunk read past it, and more");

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

// The lanes below count (0 to chunk_size - 1).
unsigned lanes_below(int count) {
    return (1u << count) - 1u;
}

// One common line, as take_line found it.
struct common_line {
    int read;     // its bytes in the reader's block, the LF included
    int length;   // its bytes before the LF, less a CR right before it
    int first_fi; // the place of its first F that an I follows, or -1
};

// Upper-cases the line at from into to, a chunk at a time, with the bytes
// of the chunk after its LF.  Returns false, when the line is not a common
// one, with what it wrote in to of no meaning.  Most Fs of a config.sys are
// those of BUFFERS and FCBS, which no I follows; "FILES" is sought only
// from the first FI on.
bool take_line(const char* from, char* to, common_line* line) {
    line->first_fi = -1;
    for (int at = 0; at < line_reach; at += chunk_size) {
        byte_chunk chunk = load_chunk(from + at);
        byte_chunk upper = upcase_chunk(chunk);
        store_chunk(to + at, upper);
        unsigned pairs = lanes_of(bytes_equal(upper, 'F') & either_case(from + at + 1, 'i'));
        unsigned stops = lanes_of(bytes_equal(chunk, text_lf) | bytes_equal(chunk, '\0') |
                                  bytes_equal(chunk, text_ctrl_z));
        if (stops != 0) {
            int lane = first_lane(stops);
            // A zero byte or a Ctrl-Z is for the plain way.
            if (from[at + lane] != text_lf)
                return false;
            pairs &= lanes_below(lane);
            line->read = at + lane + 1;
            line->length = at + lane;
            // The LF, with the CR before it, if any, read as part of it.
            if (line->length > 0 && from[line->length - 1] == text_cr)
                --line->length;
        }
        if (pairs != 0 && line->first_fi < 0)
            line->first_fi = at + first_lane(pairs);
        if (stops != 0)
            return true;
    }
    return false;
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

// As scan_files_line judges the line of length bytes at line, as read,
// whose next byte is its CR or LF: the first "FILES" in any case, then the
// "=" after it, then the count after that.  It reads the reader's block,
// not the copy just stored, which a load so soon after would wait for.
line_kind judge_line(const char* line, int length, int first_fi) {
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

// Upper-cases chunk after chunk from from[at] to to[at + shift] for as
// long as each holds nothing that needs a look at its lines: no LF without
// its CR, no zero byte, no Ctrl-Z and no FI.  Such text goes out as it came
// in, upper-cased, whatever its lines and pieces.  Stops at a chunk that
// holds one of those, setting *trouble_end past it, or where the reader's
// data or the room in the writer's block end, setting it to 0.  Returns the
// start of the line it stopped in, all before which it has written.  at
// must not be 0: the byte before it tells whether a LF first in the chunk
// has its CR.
int stream_chunks(const char* from, int at, int end, char* to, int shift, int* trouble_end) {
    const int start = at;
    // Each chunk read reaches a byte past it, each written one ends in the
    // writer's block.
    int last = end - chunk_size - 1;
    if (last > text_block_size - chunk_size - shift)
        last = text_block_size - chunk_size - shift;
    *trouble_end = 0;
    int stop = at;
    for (; at <= last; at += chunk_size) {
        byte_chunk chunk = load_chunk(from + at);
        byte_chunk upper = upcase_chunk(chunk);
        store_chunk(to + at + shift, upper);
        chunk_test lone_lf =
            bytes_equal(chunk, text_lf) & ~bytes_equal(load_chunk(from + at - 1), text_cr);
        chunk_test fi = bytes_equal(upper, 'F') & either_case(from + at + 1, 'i');
        chunk_test odd = bytes_equal(chunk, '\0') | bytes_equal(chunk, text_ctrl_z) | lone_lf | fi;
        unsigned odd_lanes = lanes_of(odd);
        if (odd_lanes != 0) {
            *trouble_end = at + chunk_size;
            stop = at + first_lane(odd_lanes);
            break;
        }
        stop = at + chunk_size;
    }
    // After the last LF before the first byte it is not sure of.
    int line_start = stop;
    while (line_start > start && from[line_start - 1] != text_lf)
        --line_start;
    return line_start;
}

// Where the quick way stands in the reader's block and the writer's.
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

// Takes line after line until next is past until and, after that, for as
// long as FILES lines follow each other.  Returns false where a line is not
// for the quick way, or the reader's data or the writer's room run short.
bool take_lines(wide_run* run, int until) {
    // In locals: a store of a byte could be one of the run's fields.
    const char* from = run->from;
    char* to = run->to;
    int next = run->next;
    int used = run->used;
    bool seen = run->files_seen;
    bool taking = true;
    line_kind kind = other_line;
    while (next < until || kind != other_line) {
        // The reads go up to a chunk past a line of line_reach bytes; the
        // line goes out with at most one byte more, a CR added.
        common_line line;
        if (run->end - next < line_reach + chunk_size || text_block_size - used <= line_reach ||
            !take_line(from + next, to + used, &line)) {
            taking = false;
            break;
        }
        kind = line.first_fi < 0 ? other_line : judge_line(from + next, line.length, line.first_fi);
        next += line.read;
        seen = seen || kind != other_line;
        if (kind == files_replace) {
            store_chunk(to + used, run->replacement);
            used += run->replacement_length;
        } else {
            to[used + line.length] = text_cr;
            to[used + line.length + 1] = text_lf;
            used += line.length + 2;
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
        // The first line of a block goes line by line: the stream needs the
        // byte before.
        int trouble_end = chunk_size;
        if (run.next > 0) {
            int line_start = stream_chunks(run.from, run.next, run.end, run.to, run.used - run.next,
                                           &trouble_end);
            run.used += line_start - run.next;
            run.next = line_start;
            if (trouble_end == 0)
                break;
        }
        if (!take_lines(&run, trouble_end))
            break;
    }
    bool took = run.next != reader->next;
    reader->next = run.next;
    writer->used = run.used;
    *files_seen = run.files_seen;
    return took;
}
