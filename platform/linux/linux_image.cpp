#include "platform/linux/linux_image.h"

#include "platform/host/drive_lines.h"
#include "platform/image/image_kind.h"
#include "platform/linux/linux_busy.h"
#include "platform/linux/linux_drive.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const int letters = 26;

// The image files or devices of the drives, where the image drive reaches
// them.
struct image_host {
    int fd;
    bool device;
};

image_host hosts[letters];

int fd_of(void* context) {
    return static_cast<image_host*>(context)->fd;
}

// Moves all size bytes at offset by calls of call(bytes, count, at) (a
// pread or a pwrite): a short count goes on where it stopped, an
// interrupted call is made again, and the end of the file before all of
// them is a failure.
template <typename Bytes, typename Call>
int whole_at(Bytes* bytes, std::uint64_t offset, std::size_t size, Call call) {
    while (size > 0) {
        ssize_t count = call(bytes, size, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return -1;
        bytes += count;
        size -= static_cast<std::size_t>(count);
        offset += static_cast<std::uint64_t>(count);
    }
    return 0;
}

int read_at(void* context, std::uint64_t offset, void* buffer, std::size_t size) {
    int fd = fd_of(context);
    return whole_at(
        static_cast<char*>(buffer), offset, size,
        [fd](char* bytes, std::size_t count, off_t at) { return pread(fd, bytes, count, at); });
}

int write_at(void* context, std::uint64_t offset, const void* buffer, std::size_t size) {
    int fd = fd_of(context);
    return whole_at(static_cast<const char*>(buffer), offset, size,
                    [fd](const char* bytes, std::size_t count, off_t at) {
                        return pwrite(fd, bytes, count, at);
                    });
}

int flush(void* context) {
    return fsync(fd_of(context)) == 0 ? 0 : -1;
}

// Tells the kernel to read the bytes into the page cache now.
void read_ahead(void* context, std::uint64_t offset, std::size_t size) {
    posix_fadvise(fd_of(context), static_cast<off_t>(offset), static_cast<off_t>(size),
                  POSIX_FADV_WILLNEED);
}

// A device's size is its own, not the node's (whose st_size is 0).
std::int64_t size_of(void* context) {
    const image_host* host = static_cast<image_host*>(context);
    if (host->device)
        return block_device_size(host->fd);
    struct stat info;
    if (fstat(host->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

// Locks the open image, makes sure no other program holds it and finds
// its file system.
drive* open_volume(char letter, int fd, const struct stat& info) {
    if (!lock_drive(fd, letter))
        return unusable_drive(letter, drive_image_not_locked);
    // Looked at once the lock is held, so that what this run sees is how
    // the image stands when its work begins.
    if (image_in_use(fd, info))
        return unusable_drive(letter, drive_image_in_use);
    return open_fat_over(letter, fd, false);
}

} // namespace

std::int64_t block_device_size(int fd) {
    std::uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0 || bytes > INT64_MAX)
        return -1;
    return static_cast<std::int64_t>(bytes);
}

drive* open_fat_over(char letter, int fd, bool device) {
    image_host* context = &hosts[letter - 'A'];
    *context = image_host{fd, device};
    image_io io = {context, read_at, write_at, flush, size_of, read_ahead};
    std::time_t now = std::time(nullptr);
    struct tm local;
    bool known = now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr;
    drive* opened = nullptr;
    open_image_drive(letter, io, known ? &local : nullptr, &opened);
    return opened;
}

// An image without its owner's write permission is read-only, as a file
// is, for root too.
drive* open_image_at(char letter, const char* path, const struct stat& seen, int* fd) {
    if ((seen.st_mode & S_IWUSR) == 0)
        return unusable_drive(letter, drive_image_read_only);
    // Not blocking, so that a FIFO put in the path's place since the stat
    // cannot hold the run in its open.
    int image = open_path(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (image < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY
                   ? unusable_drive(letter, drive_image_read_only)
                   : unusable_drive(letter, drive_silent);
    struct stat info;
    if (fstat(image, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(image);
        return unusable_drive(letter, drive_names_nothing);
    }
    drive* opened = open_volume(letter, image, info);
    if (!drive_usable(opened)) {
        close(image);
        return opened;
    }
    *fd = image;
    return opened;
}
