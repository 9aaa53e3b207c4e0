#include "platform/linux/linux_drive.h"

#include "platform/host/drive_lines.h"
#include "platform/linux/linux_device.h"
#include "platform/linux/linux_folder.h"
#include "platform/linux/linux_image.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int letters = 26;

struct letter_drive {
    drive* reached;
    int fd; // the folder's, image's or device's descriptor, or -1
    bool tried;
};

letter_drive drives[letters];

const char* drive_variable(char letter) {
    char variable[] = "BOOTMEND_DRIVE_@";
    variable[sizeof variable - 2] = letter;
    const char* path = std::getenv(variable);
    return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

// Opens the folder, image or block device that serves as the drive and waits until no
// other run holds it.  Every way a drive is reached starts here.
drive* open_drive(char letter, int* fd) {
    const char* path = drive_variable(letter);
    if (path == nullptr)
        return unusable_drive(letter, drive_unmapped);
    // The variable's own path may go through links: that is the user's
    // choice.  Only what lies below the folder, or in the image, is held to
    // the DOS rules.
    struct stat seen;
    if (stat(path, &seen) != 0)
        return unusable_drive(letter, errno == ENOENT || errno == ENOTDIR ? drive_names_nothing
                                                                          : drive_silent);
    if (S_ISREG(seen.st_mode))
        return open_image_at(letter, path, seen, fd);
    if (S_ISBLK(seen.st_mode))
        return open_device_at(letter, path, seen, fd);
    if (!S_ISDIR(seen.st_mode))
        return unusable_drive(letter, drive_names_nothing);
    int folder = open_path(path, O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return unusable_drive(letter, drive_silent);
    if (!lock_drive(folder, letter)) {
        close(folder);
        return unusable_drive(letter, drive_folder_not_locked);
    }
    *fd = folder;
    return open_folder_drive(letter, folder);
}

} // namespace

int open_path(const char* path, int flags) {
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A run that cannot keep others out could empty a config.tmp that another
// run is writing, so one that takes no lock is refused.
bool lock_drive(int fd, char letter) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK && errno != EINTR)
        return false;
    if (errno == EWOULDBLOCK)
        say_line(drive_held_by_another_run, letter);
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

int write_all(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return -1;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return 0;
}

drive* host_drive(char letter) {
    if (letter < 'A' || letter > 'Z')
        return unusable_drive(0, drive_silent);
    letter_drive* found = &drives[letter - 'A'];
    if (!found->tried) {
        found->tried = true;
        found->fd = -1;
        found->reached = open_drive(letter, &found->fd);
    }
    return found->reached;
}

void close_drives() {
    forget_open_files();
    for (letter_drive& each : drives) {
        if (each.tried && each.fd >= 0)
            close(each.fd);
        each = letter_drive();
    }
}
