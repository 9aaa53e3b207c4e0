// The Linux program's console: standard output and standard input.
#include "platform/platform.h"

#include "platform/linux/linux_drive.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

void plat_print(const char* text) {
    // A reader that went away must not end the run between the delete and
    // the rename.
    static bool pipe_ignored = false;
    if (!pipe_ignored && std::signal(SIGPIPE, SIG_IGN) != SIG_ERR)
        pipe_ignored = true;
    write_all(STDOUT_FILENO, text, std::strlen(text));
}

int plat_read_console_byte() {
    unsigned char byte;
    for (;;) {
        ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count == 1)
            return byte;
        if (count < 0 && errno == EINTR)
            continue;
        return -1;
    }
}
