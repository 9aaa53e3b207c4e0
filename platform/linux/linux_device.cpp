#include "platform/linux/linux_device.h"

#include "platform/host/drive_lines.h"
#include "platform/image/image_kind.h"
#include "platform/linux/linux_busy.h"
#include "platform/linux/linux_drive.h"
#include "platform/linux/linux_image.h"

#include <cerrno>
#include <cstdint>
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

// Locks the open device, makes sure no other program holds it with a lock
// and finds its file system, which must lie in the device's own sectors.
drive* open_volume(char letter, int fd) {
    if (!lock_drive(fd, letter))
        return unusable_drive(letter, drive_device_not_locked);
    if (locked_by_another(fd) || device_in_use(fd))
        return unusable_drive(letter, drive_device_in_use);
    // A device the kernel holds read-only (a write-protected card, a loop
    // device of a read-only file) opens for writing all the same, and only
    // its writes fail.
    int read_only = 0;
    if (ioctl(fd, BLKROGET, &read_only) != 0)
        return unusable_drive(letter, drive_silent);
    if (read_only != 0)
        return unusable_drive(letter, drive_device_read_only);
    // An empty drive (a card reader without its card, a loop device with
    // nothing behind it) has no bytes at all.
    if (block_device_size(fd) <= 0)
        return unusable_drive(letter, drive_device_no_medium);
    int block = 0;
    if (ioctl(fd, BLKSSZGET, &block) != 0 || block <= 0)
        return unusable_drive(letter, drive_silent);
    drive* opened = open_fat_over(letter, fd, true);
    if (drive_usable(opened) && !image_volume_in_blocks(letter, static_cast<std::uint32_t>(block)))
        return unusable_drive(letter, drive_device_blocks);
    return opened;
}

} // namespace

// A device without its owner's write permission is read-only, as an image
// file is, for root too.
drive* open_device_at(char letter, const char* path, const struct stat& seen, int* fd) {
    if ((seen.st_mode & S_IWUSR) == 0)
        return unusable_drive(letter, drive_device_read_only);
    // O_EXCL on a block device claims it as a mount does: the open fails
    // while the device, or a partition of the disk, or the disk of the
    // partition, is mounted or claimed by another program.  Not blocking,
    // so that a FIFO put in the path's place since the stat cannot hold
    // the run in its open (on a FIFO, O_EXCL without O_CREAT is no more
    // than ignored).
    int device = open_path(path, O_RDWR | O_EXCL | O_NOCTTY | O_NONBLOCK);
    if (device < 0)
        return unusable_drive(letter, open_failure(errno));
    struct stat info;
    if (fstat(device, &info) != 0 || !S_ISBLK(info.st_mode)) {
        close(device);
        return unusable_drive(letter, drive_names_nothing);
    }
    drive* opened = open_volume(letter, device);
    if (!drive_usable(opened)) {
        close(device);
        return opened;
    }
    *fd = device;
    return opened;
}
