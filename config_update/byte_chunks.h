// Sixteen bytes at a time, for the host's build of the text reader, the
// writer and the scan: a chunk is one vector register, so loading, comparing
// or storing one is a single instruction.  Written with the compiler's own
// vector types and built-ins, since the core uses no header of any library.
#ifndef BOOTMEND_CONFIG_UPDATE_BYTE_CHUNKS_H
#define BOOTMEND_CONFIG_UPDATE_BYTE_CHUNKS_H

enum { chunk_size = 16 };

typedef unsigned char byte_chunk __attribute__((vector_size(chunk_size)));
// What comparing two chunks gives: all ones in a byte that matched, else zero.
typedef signed char chunk_test __attribute__((vector_size(chunk_size)));

// Any address will do: the copy of a fixed size becomes a single load.
inline byte_chunk load_chunk(const char* at) {
    byte_chunk chunk;
    __builtin_memcpy(&chunk, at, sizeof chunk);
    return chunk;
}

inline void store_chunk(char* at, byte_chunk chunk) {
    __builtin_memcpy(at, &chunk, sizeof chunk);
}

inline byte_chunk chunk_of(char c) {
    return byte_chunk{} + static_cast<unsigned char>(c);
}

// One bit for each byte of a test, the chunk's first byte in the lowest bit.
inline unsigned lanes_of(chunk_test test) {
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

// The bytes equal to c, as a test.  Compilers differ in the type that a
// compare gives, so it is converted to the one type used here.
inline chunk_test bytes_equal(byte_chunk chunk, char c) {
    return __builtin_convertvector(chunk == chunk_of(c), chunk_test);
}

// The bytes equal to c.
inline unsigned lanes_equal(byte_chunk chunk, char c) {
    return lanes_of(bytes_equal(chunk, c));
}

// The bytes at or below c, in one compare: a byte is at or below c when the
// smaller of it and c is the byte itself.
inline unsigned lanes_at_most(byte_chunk chunk, char c) {
    byte_chunk limit = chunk_of(c);
    return lanes_of((chunk < limit ? chunk : limit) == chunk);
}

// The lowest set bit's place; bits must not be 0.
inline int first_lane(unsigned bits) {
    return __builtin_ctz(bits);
}

// The lanes below count (0 to chunk_size).
inline unsigned lanes_below(int count) {
    return (1u << count) - 1u;
}

#endif
