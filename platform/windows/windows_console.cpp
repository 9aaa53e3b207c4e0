// The Windows program's console: standard output, with DOS's line ends,
// and standard input.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Writes every byte to a handle; a console or pipe may take fewer at a time.
bool write_handle(HANDLE handle, const char* bytes, DWORD length) {
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, length, &written, nullptr) || written == 0)
            return false;
        bytes += written;
        length -= written;
    }
    return true;
}

} // namespace

void plat_print(const char* text) {
    // Written at once, not buffered, so a prompt stands on the screen before
    // the wait for ENTER begins.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE)
        return;
    char block[256];
    DWORD used = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (used + 2 > sizeof block) {
            if (!write_handle(output, block, used))
                return;
            used = 0;
        }
        if (*c == '\n')
            block[used++] = '\r';
        block[used++] = *c;
    }
    // Nothing more can be done when standard output is gone.
    if (used > 0 && !write_handle(output, block, used))
        return;
}

int plat_read_console_byte() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    unsigned char byte = 0;
    DWORD count = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE ||
        !ReadFile(input, &byte, 1, &count, nullptr) || count != 1)
        return -1;
    return byte;
}
