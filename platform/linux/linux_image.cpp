#include "platform/linux/linux_image.h"

#include "platform/image/image_kind.h"
#include "platform/linux/linux_busy.h"
#include "platform/linux/linux_drive.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <new>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// An image drive of the Linux program: the drive, and the image file or
// device it is over, which the image drive reaches as its context.
struct linux_image {
    image_drive image;
    int fd;      // open for reading and writing, and locked
    bool device; // a block device, not an image file
};
static_assert(offsetof(linux_image, image) == 0, "a Linux image begins with its image drive");

int fd_of(void* context) {
    return static_cast<linux_image*>(context)->fd;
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
    const linux_image* host = static_cast<linux_image*>(context);
    if (host->device)
        return block_device_size(host->fd);
    struct stat info;
    if (fstat(host->fd, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

// The end of the run on the drive: the image's descriptor goes, and its
// lock with it.
void end_image(image_drive* image) {
    linux_image* ended = reinterpret_cast<linux_image*>(image);
    close(ended->fd);
    delete ended;
}

// Locks the open image, makes sure no other program holds it and finds
// its file system.
drive_trouble open_volume(char letter, int fd, const struct stat& info, drive** opened) {
    if (!lock_drive(fd, letter))
        return drive_image_not_locked;
    // Looked at once the lock is held, so that what this run sees is how
    // the image stands when its work begins.
    if (image_in_use(fd, info))
        return drive_image_in_use;
    return open_fat_over(letter, fd, 0, opened);
}

} // namespace

std::int64_t block_device_size(int fd) {
    std::uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0 || bytes > INT64_MAX)
        return -1;
    return static_cast<std::int64_t>(bytes);
}

drive_trouble open_fat_over(char letter, int fd, std::uint32_t device_block, drive** opened) {
    linux_image* made = new (std::nothrow) linux_image;
    if (made == nullptr)
        return drive_silent;
    made->fd = fd;
    made->device = device_block != 0;
    image_io io = {made, read_at, write_at, flush, size_of, read_ahead};
    std::time_t now = std::time(nullptr);
    struct tm local;
    bool known = now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr;
    drive_trouble trouble = image_open_trouble(
        open_image_drive(&made->image, letter, io, known ? &local : nullptr,
                         made->device ? device_medium : image_medium, end_image));
    if (trouble == drive_fine && made->device &&
        !image_volume_in_blocks(&made->image, device_block))
        trouble = drive_device_blocks;
    if (trouble != drive_fine) {
        delete made;
        return trouble;
    }
    *opened = &made->image.base;
    return drive_fine;
}

// An image without its owner's write permission is read-only, as a file
// is, for root too.
drive_trouble open_image_at(char letter, const char* path, const struct stat& seen,
                            drive** opened) {
    if ((seen.st_mode & S_IWUSR) == 0)
        return drive_image_read_only;
    // Not blocking, so that a FIFO put in the path's place since the stat
    // cannot hold the run in its open.
    int image = open_path(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (image < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY
                   ? drive_image_read_only
                   : drive_silent;
    struct stat info;
    drive_trouble trouble = fstat(image, &info) != 0 || !S_ISREG(info.st_mode)
                                ? drive_names_nothing
                                : open_volume(letter, image, info, opened);
    if (trouble != drive_fine)
        close(image);
    return trouble;
}
