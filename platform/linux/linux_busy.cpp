#include "platform/linux/linux_busy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Reads a small file of the system whole into room, zero-terminated.
// Returns its length, or -1.
int read_small(const char* path, char* room, int size) {
    int fd;
    do
        fd = open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    int length = 0;
    while (length < size - 1) {
        ssize_t count = read(fd, room + length, static_cast<size_t>(size - 1 - length));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        length += static_cast<int>(count);
    }
    close(fd);
    room[length] = '\0';
    return length;
}

bool same_file(const struct stat& one, dev_t device, ino_t inode) {
    return one.st_dev == device && one.st_ino == inode;
}

// Whether the loop device of that name (loop0, ...) is backed by the file.
// The system shows the backing file's path, which still leads to it unless
// the file was renamed in another mount namespace or removed under the
// name the device was given (" (deleted)" then ends the path), while a
// second link keeps it alive as this image.  The device itself, where it
// may be opened (as root), tells the file's own device and inode.
bool loop_backed_by(const char* loop, const struct stat& image) {
    char path[4200];
    char backing[4200];
    if (std::snprintf(path, sizeof path, "/sys/block/%s/loop/backing_file", loop) >=
        static_cast<int>(sizeof path))
        return false;
    int length = read_small(path, backing, sizeof backing);
    if (length <= 0)
        return false; // no file behind it
    if (backing[length - 1] == '\n')
        backing[--length] = '\0';
    struct stat seen;
    if (stat(backing, &seen) == 0 && same_file(image, seen.st_dev, seen.st_ino))
        return true;
    if (std::snprintf(path, sizeof path, "/dev/%s", loop) >= static_cast<int>(sizeof path))
        return false;
    int device = open(path, O_RDONLY | O_CLOEXEC);
    if (device < 0)
        return false;
    struct loop_info64 status;
    std::memset(&status, 0, sizeof status);
    bool backed =
        ioctl(device, LOOP_GET_STATUS64, &status) == 0 &&
        same_file(image, static_cast<dev_t>(status.lo_device), static_cast<ino_t>(status.lo_inode));
    close(device);
    return backed;
}

bool backs_a_loop_device(const struct stat& image) {
    DIR* block = opendir("/sys/block");
    if (block == nullptr)
        return false;
    bool backed = false;
    while (!backed) {
        const dirent* entry = readdir(block);
        if (entry == nullptr)
            break;
        backed =
            std::strncmp(entry->d_name, "loop", 4) == 0 && loop_backed_by(entry->d_name, image);
    }
    closedir(block);
    return backed;
}

// A write lock over the whole file, to the end of it however it grows, asked
// about or taken by command (F_OFD_GETLK, F_OFD_SETLK); the call's result.
int whole_file_lock(int fd, int command, struct flock* asked) {
    std::memset(asked, 0, sizeof *asked);
    asked->l_type = F_WRLCK;
    asked->l_whence = SEEK_SET;
    asked->l_start = 0;
    asked->l_len = 0;
    int result;
    do
        result = fcntl(fd, command, asked);
    while (result != 0 && errno == EINTR);
    return result;
}

// Takes that lock for the rest of the run: it goes with the descriptor.
// False when another program holds a lock on some of the file; a file
// system that keeps no locks has none to take.
bool held_for_the_run(int fd) {
    struct flock asked;
    return whole_file_lock(fd, F_OFD_SETLK, &asked) == 0 || (errno != EAGAIN && errno != EACCES);
}

} // namespace

bool locked_by_another(int fd) {
    struct flock asked;
    // A file system that keeps no locks has none to show.
    return whole_file_lock(fd, F_OFD_GETLK, &asked) == 0 && asked.l_type != F_UNLCK;
}

bool image_in_use(int fd, const struct stat& info) {
    return !held_for_the_run(fd) || backs_a_loop_device(info);
}
