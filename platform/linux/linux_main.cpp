// The Linux program's entry.  Before anything else is opened, each of the
// standard descriptors 0, 1 and 2 that is closed is opened on /dev/null:
// open gives the lowest free number, so a drive's folder, image or file
// would otherwise become standard output, and every line printed would be
// written into it (over an image's boot sector, say).
#include "app/bootmend_main.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether descriptors 0 to 2 are all open, those that were closed now on
// /dev/null.  Taken in order, the lowest free number is the one closed.
bool standard_descriptors_open() {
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
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Without /dev/null the run could not keep its files apart from its
    // output: it does nothing at all.
    if (!standard_descriptors_open())
        return 1;
    return bootmend_main(argc, argv);
}
