/* The least any program can do that rewrites config.sys safely: the same
 * file operations as BOOTMEND's rewrite, with no transform at all.  It
 * copies FOLDER/config.sys to FOLDER/config.tmp in blocks of 64 KiB, puts
 * the copy on the disk, deletes the old file and renames the copy.
 * tools/bench times the program against it; it is no part of the program.
 *
 *     job_floor FOLDER
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { block_size = 65536 };

static char block[block_size];

static int fail(const char* what, const char* name) {
    perror(what);
    (void)fprintf(stderr, "job_floor: %s\n", name);
    return 1;
}

/* Writes all count bytes.  Returns 0, or -1. */
static int write_all(int fd, const char* bytes, ssize_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, (size_t)count);
        if (written < 0)
            return -1;
        bytes += written;
        count -= written;
    }
    return 0;
}

int main(int argc, char** argv) {
    char config[4096];
    char temp[4096];
    if (argc != 2) {
        (void)fprintf(stderr, "usage: job_floor FOLDER\n");
        return 2;
    }
    if (snprintf(config, sizeof config, "%s/config.sys", argv[1]) >= (int)sizeof config ||
        snprintf(temp, sizeof temp, "%s/config.tmp", argv[1]) >= (int)sizeof temp)
        return fail("name too long", argv[1]);
    int in = open(config, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail("open", config);
    int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return fail("create", temp);
    for (;;) {
        ssize_t count = read(in, block, block_size);
        if (count < 0)
            return fail("read", config);
        if (count == 0)
            break;
        if (write_all(out, block, count) != 0)
            return fail("write", temp);
    }
    if (fsync(out) != 0)
        return fail("fsync", temp);
    if (close(out) != 0)
        return fail("close", temp);
    (void)close(in);
    if (unlink(config) != 0)
        return fail("unlink", config);
    if (rename(temp, config) != 0)
        return fail("rename", temp);
    return 0;
}
