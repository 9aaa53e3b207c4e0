// The Linux program's entry.  Before anything else is opened, each of the
// standard descriptors 0, 1 and 2 that is closed is opened on /dev/null:
// open gives the lowest free number, so a drive's folder, image or file
// would otherwise become standard output, and every line printed would be
// written into it (over an image's boot sector, say).  Where /dev/null
// cannot be opened, the run does nothing but say so.
#include "app/bootmend_main.h"
#include "platform/host/drive_lines.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The standard descriptor of 0 to 2 that was closed and could not be
// opened on /dev/null, or -1 when all are open, those that were closed now
// on /dev/null.  Taken in order, the lowest free number is the one closed.
int closed_descriptor() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int opened;
        do
            opened = open("/dev/null", O_RDWR);
        while (opened < 0 && errno == EINTR);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return fd;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    // Without /dev/null the run could not keep its files apart from its
    // output: it does nothing at all but say so, where standard output is
    // open (nothing has been opened in a closed one's place).
    switch (closed_descriptor()) {
    case -1:
        return bootmend_main(argc, argv);
    case STDIN_FILENO:
        say_line(run_input_closed, '\0');
        return 1;
    case STDERR_FILENO:
        say_line(run_error_closed, '\0');
        return 1;
    default:
        return 1;
    }
}
