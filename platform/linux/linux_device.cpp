#include "platform/linux/linux_device.h"

#include "platform/linux/linux_busy.h"
#include "platform/linux/linux_drive.h"
#include "platform/linux/linux_image.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

drive_trouble open_failure(int error) {
    switch (error) {
    case EBUSY: // mounted, or opened exclusively by another program
        return drive_device_in_use;
    case EACCES:
    case EPERM:
    case EROFS:
        return drive_device_read_only;
    case ENOMEDIUM:
        return drive_device_no_medium;
    default:
        return drive_silent;
    }
}

// Whether a device whose first read failed holds no medium.  The run's own
// open does not wait, and with it a floppy drive does not look for its disk
// (and its reads then fail); opened again, through the same descriptor's
// entry in /proc and waiting, it looks, and a drive without a disk, or a
// card reader without its card, fails the open.
bool holds_no_medium(int fd) {
    char path[32];
    int length = std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return false;
    int again = open_path(path, O_RDONLY | O_NOCTTY);
    if (again >= 0) {
        close(again);
        return false;
    }
    return errno == ENXIO || errno == ENOMEDIUM;
}

// Locks the open device, makes sure no other program holds it with a lock
// and finds its file system, which must lie in the device's own sectors.
drive_trouble open_volume(char letter, int fd, drive** opened) {
    if (!lock_drive(fd, letter))
        return drive_device_not_locked;
    if (locked_by_another(fd) || device_in_use(fd))
        return drive_device_in_use;
    // A device the kernel holds read-only (a write-protected card, a loop
    // device of a read-only file) opens for writing all the same, and only
    // its writes fail.
    int read_only = 0;
    if (ioctl(fd, BLKROGET, &read_only) != 0)
        return drive_silent;
    if (read_only != 0)
        return drive_device_read_only;
    // An empty drive (a card reader without its card, a loop device with
    // nothing behind it) has no bytes at all.
    if (block_device_size(fd) <= 0)
        return drive_device_no_medium;
    int block = 0;
    if (ioctl(fd, BLKSSZGET, &block) != 0 || block <= 0)
        return drive_silent;
    drive_trouble trouble = open_fat_over(letter, fd, static_cast<std::uint32_t>(block), opened);
    return trouble == drive_image_unreadable && holds_no_medium(fd) ? drive_device_no_medium
                                                                    : trouble;
}

} // namespace

// A device without its owner's write permission is read-only, as an image
// file is, for root too.
drive_trouble open_device_at(char letter, const char* path, const struct stat& seen,
                             drive** opened) {
    if ((seen.st_mode & S_IWUSR) == 0)
        return drive_device_read_only;
    // O_EXCL on a block device claims it as a mount does: the open fails
    // while the device, or a partition of the disk, or the disk of the
    // partition, is mounted or claimed by another program.  Not blocking,
    // so that a FIFO put in the path's place since the stat cannot hold
    // the run in its open (on a FIFO, O_EXCL without O_CREAT is no more
    // than ignored).
    int device = open_path(path, O_RDWR | O_EXCL | O_NOCTTY | O_NONBLOCK);
    if (device < 0)
        return open_failure(errno);
    struct stat info;
    drive_trouble trouble = fstat(device, &info) != 0 || !S_ISBLK(info.st_mode)
                                ? drive_names_nothing
                                : open_volume(letter, device, opened);
    if (trouble != drive_fine)
        close(device);
    return trouble;
}
