/* Holds a block device as a mount or a partitioning tool does, for the
 * runners that boot a Linux kernel: opens it with O_EXCL, says "held" on
 * standard output, and keeps it until its standard input ends or it is
 * killed.  Built by the runner for the guest, never part of the program. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: hold_device DEVICE\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_EXCL);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    puts("held");
    fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    close(fd);
    return 0;
}
