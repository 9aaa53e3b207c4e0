#include "platform/linux/linux_drive.h"

#include "platform/host/drive_lines.h"
#include "platform/image/image_kind.h"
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

const char* drive_variable(char letter) {
    char variable[] = "BOOTMEND_DRIVE_@";
    variable[sizeof variable - 2] = letter;
    const char* path = std::getenv(variable);
    return (path != nullptr && path[0] != '\0') ? path : nullptr;
}

// Opens the folder, image or block device that serves as the drive and waits until no
// other run holds it; *medium is what the lines about its FAT call an image
// or a device.  Every way a drive is reached starts here.
drive_trouble open_drive(char letter, drive** opened, const char** medium) {
    const char* path = drive_variable(letter);
    if (path == nullptr)
        return drive_unmapped;
    // The variable's own path may go through links: that is the user's
    // choice.  Only what lies below the folder, or in the image, is held to
    // the DOS rules.
    struct stat seen;
    if (stat(path, &seen) != 0)
        return errno == ENOENT || errno == ENOTDIR ? drive_names_nothing : drive_silent;
    *medium = S_ISBLK(seen.st_mode) ? device_medium : image_medium;
    if (S_ISREG(seen.st_mode))
        return open_image_at(letter, path, seen, opened);
    if (S_ISBLK(seen.st_mode))
        return open_device_at(letter, path, seen, opened);
    if (!S_ISDIR(seen.st_mode))
        return drive_names_nothing;
    int folder = open_path(path, O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return drive_silent;
    drive_trouble trouble = lock_drive(folder, letter) ? open_folder_drive(letter, folder, opened)
                                                       : drive_folder_not_locked;
    if (trouble != drive_fine)
        close(folder);
    return trouble;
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

drive* open_host_drive(char letter) {
    drive* opened = nullptr;
    const char* medium = nullptr;
    drive_trouble trouble = letter == '\0' ? drive_silent : open_drive(letter, &opened, &medium);
    return trouble == drive_fine ? opened : unusable_drive(letter, trouble, medium);
}
