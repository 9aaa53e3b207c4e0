#include "platform/linux/linux_busy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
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

// Puts the formatted path into room; false when it does not fit.
template <std::size_t size, typename... Parts>
bool format_path(char (&room)[size], const char* format, Parts... parts) {
    int length = std::snprintf(room, size, format, parts...);
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

// A block device by its number, and the disk it is a partition of (itself
// for a whole disk).
struct block_numbers {
    dev_t device;
    dev_t disk;
};

// The number in a file of the system's that holds "major:minor", or 0.
dev_t number_in(const char* path) {
    char text[32];
    if (read_small(path, text, sizeof text) <= 0)
        return 0;
    char* end = nullptr;
    unsigned long major_number = std::strtoul(text, &end, 10);
    if (end == text || *end != ':')
        return 0;
    const char* minor_text = end + 1;
    unsigned long minor_number = std::strtoul(minor_text, &end, 10);
    if (end == minor_text || major_number > UINT_MAX || minor_number > UINT_MAX)
        return 0;
    return makedev(static_cast<unsigned>(major_number), static_cast<unsigned>(minor_number));
}

// The numbers of the block device whose folder of the system's is folder
// (/sys/dev/block/8:1, /sys/class/block/sda1).  False when they are not
// to be had.
bool numbers_of(const char* folder, block_numbers* numbers) {
    char path[4200];
    if (!format_path(path, "%s/dev", folder))
        return false;
    numbers->device = number_in(path);
    numbers->disk = numbers->device;
    if (!format_path(path, "%s/partition", folder))
        return false;
    // A partition's folder lies in its disk's.
    if (access(path, F_OK) == 0)
        numbers->disk = format_path(path, "%s/../dev", folder) ? number_in(path) : 0;
    return numbers->device != 0 && numbers->disk != 0;
}

bool numbers_of_device(dev_t device, block_numbers* numbers) {
    char folder[64];
    return format_path(folder, "/sys/dev/block/%u:%u", major(device), minor(device)) &&
           numbers_of(folder, numbers);
}

// Whether two block devices share sectors: one device, or a disk and a
// partition of it.
bool overlap(const block_numbers& one, const block_numbers& other) {
    return one.device == other.device || one.disk == other.device || one.device == other.disk;
}

// What backs a loop device that counts: a file (device and inode), or a
// block device that shares sectors with one (its numbers).
struct wanted_backing {
    bool is_device;
    dev_t device;
    ino_t inode;
    block_numbers sectors;
};

// Whether the backing file, by its device and inode and, for a block
// device, its own number (0 for a file), is the one wanted.
bool is_wanted(const wanted_backing& wanted, dev_t device, ino_t inode, dev_t rdevice) {
    if (!wanted.is_device)
        return wanted.device == device && wanted.inode == inode;
    block_numbers backing;
    return rdevice != 0 && numbers_of_device(rdevice, &backing) && overlap(backing, wanted.sectors);
}

// Whether the loop device of that name (loop0, ...) is backed by the file
// wanted.  The system shows the backing file's path, which still leads to
// it unless the file was renamed in another mount namespace or removed
// under the name the device was given (" (deleted)" then ends the path),
// while a second link keeps it alive.  The device itself, where it may be
// opened (as root), tells the file's own numbers.
bool loop_backed_by(const char* loop, const wanted_backing& wanted) {
    char path[4200];
    char backing[4200];
    if (!format_path(path, "/sys/block/%s/loop/backing_file", loop))
        return false;
    int length = read_small(path, backing, sizeof backing);
    if (length <= 0)
        return false; // no file behind it
    if (backing[length - 1] == '\n')
        backing[--length] = '\0';
    struct stat seen;
    if (stat(backing, &seen) == 0 && is_wanted(wanted, seen.st_dev, seen.st_ino, seen.st_rdev))
        return true;
    if (!format_path(path, "/dev/%s", loop))
        return false;
    int device = open(path, O_RDONLY | O_CLOEXEC);
    if (device < 0)
        return false;
    struct loop_info64 status;
    std::memset(&status, 0, sizeof status);
    bool backed =
        ioctl(device, LOOP_GET_STATUS64, &status) == 0 &&
        is_wanted(wanted, static_cast<dev_t>(status.lo_device), static_cast<ino_t>(status.lo_inode),
                  static_cast<dev_t>(status.lo_rdevice));
    close(device);
    return backed;
}

// Whether the folder has an entry whose name passes the test.
template <typename Test>
bool any_entry(const char* folder, Test test) {
    DIR* listed = opendir(folder);
    if (listed == nullptr)
        return false;
    bool found = false;
    const dirent* entry;
    while (!found && (entry = readdir(listed)) != nullptr)
        found = test(entry->d_name);
    closedir(listed);
    return found;
}

// Whether a loop device other than the one numbered itself (0: none) is
// backed by the file wanted.
bool backs_a_loop_device(const wanted_backing& wanted, dev_t itself) {
    return any_entry("/sys/block", [&wanted, itself](const char* name) {
        char path[4200];
        if (std::strncmp(name, "loop", 4) != 0 ||
            (itself != 0 &&
             (!format_path(path, "/sys/block/%s/dev", name) || number_in(path) == itself)))
            return false;
        return loop_backed_by(name, wanted);
    });
}

// Whether a block device that shares sectors with the one of those
// numbers has holders: a device-mapper or RAID device built on it.
bool has_holders(const block_numbers& device) {
    return any_entry("/sys/class/block", [&device](const char* name) {
        char folder[4200];
        char holders[4200];
        block_numbers numbers;
        return name[0] != '.' && format_path(folder, "/sys/class/block/%s", name) &&
               format_path(holders, "%s/holders", folder) && numbers_of(folder, &numbers) &&
               overlap(numbers, device) &&
               any_entry(holders, [](const char* held) { return held[0] != '.'; });
    });
}

// How many loop devices, each stacked on the next, are followed down.
const int deepest_chain = 8;

// Opens what backs the loop device numbered loop, whose status is status:
// a block device exclusively, as the drive's own device is opened, so that
// the open fails (EBUSY) while it is mounted or claimed.  -1 when it
// cannot be opened as that very file or device.
int open_backing(dev_t loop, const struct loop_info64& status) {
    char path[4200];
    char backing[4200];
    if (!format_path(path, "/sys/dev/block/%u:%u/loop/backing_file", major(loop), minor(loop)))
        return -1;
    int length = read_small(path, backing, sizeof backing);
    if (length <= 0)
        return -1;
    if (backing[length - 1] == '\n')
        backing[--length] = '\0';
    bool device = status.lo_rdevice != 0;
    int fd;
    do
        fd = open(backing, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (device ? O_EXCL : 0));
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat info;
    bool same = fstat(fd, &info) == 0;
    if (device) {
        same =
            same && S_ISBLK(info.st_mode) && info.st_rdev == static_cast<dev_t>(status.lo_rdevice);
    } else {
        same = same && S_ISREG(info.st_mode) &&
               info.st_dev == static_cast<dev_t>(status.lo_device) &&
               info.st_ino == static_cast<ino_t>(status.lo_inode);
    }
    if (!same) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closes current unless it is the drive's own device, and gives answer.
bool stop_at(int own, int current, bool answer) {
    if (current != own)
        close(current);
    return answer;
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
    wanted_backing image = {false, info.st_dev, info.st_ino, {0, 0}};
    return !held_for_the_run(fd) || backs_a_loop_device(image, 0);
}

bool device_in_use(int fd) {
    // The device itself, then what it is stacked on through loop devices,
    // each in turn, each held to what counts for it.
    int current = fd;
    dev_t above = 0; // the loop device above the current one, 0 at the top
    for (int depth = 0; depth < deepest_chain; ++depth) {
        struct stat info;
        if (fstat(current, &info) != 0)
            return stop_at(fd, current, depth > 0);
        if (S_ISREG(info.st_mode)) {
            // A loop device's file: held by another program, or backing
            // another loop device as well.
            wanted_backing file = {false, info.st_dev, info.st_ino, {0, 0}};
            return stop_at(fd, current,
                           locked_by_another(current) || backs_a_loop_device(file, above));
        }
        wanted_backing sectors = {true, 0, 0, {0, 0}};
        if (!S_ISBLK(info.st_mode) || !numbers_of_device(info.st_rdev, &sectors.sectors))
            return stop_at(fd, current, depth > 0);
        if (has_holders(sectors.sectors) || backs_a_loop_device(sectors, above))
            return stop_at(fd, current, true);
        struct loop_info64 status;
        std::memset(&status, 0, sizeof status);
        if (ioctl(current, LOOP_GET_STATUS64, &status) != 0)
            return stop_at(fd, current, false); // no loop device, or one of nothing
        // A partition of a loop device answers for its disk, which is
        // what stands on the file.
        int backing = open_backing(sectors.sectors.disk, status);
        stop_at(fd, current, false);
        if (backing < 0)
            return true;
        current = backing;
        above = sectors.sectors.disk;
    }
    // A chain so long is nothing to guess about.
    return stop_at(fd, current, true);
}
