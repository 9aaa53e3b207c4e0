// Stops a fuzz run with a message when a property does not hold; libFuzzer
// then saves the input that broke it.
#ifndef BOOTMEND_FUZZ_FUZZ_CHECK_H
#define BOOTMEND_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            (void)std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__,         \
                               #condition);                                                        \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#endif
