#include "platform/linux/linux_drive.h"

#include "platform/linux/linux_busy.h"
#include "platform/linux/linux_image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int letters = 26;
// A run looks up two names; a few more leave room for the tests.
const int spellings_kept = 4;

struct drive {
    bool tried;
    bool open;
    bool refused;
    bool image;
    int folder; // the folder's descriptor, or the image file's
    drive_trouble trouble;
    image_open_result volume_state;
    char twins[2][name_room];
    char spellings[spellings_kept][name_room];
};

drive drives[letters];
// The file systems of the drives that are images: large, so kept here and
// not in drives[], which each run clears.
image_drive volumes[letters];
image_host hosts[letters];

drive* drive_of(char letter) {
    return letter >= 'A' && letter <= 'Z' ? &drives[letter - 'A'] : nullptr;
}

const char* folder_variable(char letter) {
    char variable[] = "BOOTMEND_DRIVE_?";
    variable[sizeof variable - 2] = letter;
    const char* folder = std::getenv(variable);
    return (folder != nullptr && folder[0] != '\0') ? folder : nullptr;
}

int open_path(const char* path, int flags) {
    int fd;
    do
        fd = open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Takes the lock of the folder or image, or says so when another run holds
// it and waits until that run has ended.  A run that cannot keep others out
// could empty a config.tmp that another run is writing, so one that takes
// no lock is refused.
bool lock(int fd, char letter) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK && errno != EINTR)
        return false;
    if (errno == EWOULDBLOCK) {
        char line[] = "Waiting for another run on drive ? to end.\n";
        *std::strchr(line, '?') = letter;
        plat_print(line);
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Opens the image file of a drive for reading and writing, locks it and
// finds its file system.  An image without its owner's write permission is
// read-only, as a file is, for root too.
drive_trouble open_image(const char* path, const struct stat& seen, char letter) {
    int index = letter - 'A';
    if ((seen.st_mode & S_IWUSR) == 0)
        return drive_read_only;
    // Not blocking, so that a FIFO put in the path's place since the stat
    // cannot hold the run in its open.
    int fd = open_path(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY
                   ? drive_read_only
                   : drive_no_folder;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return drive_not_there;
    }
    if (!lock(fd, letter)) {
        close(fd);
        return drive_not_locked;
    }
    // Looked at once the lock is held, so that what this run sees is how
    // the image stands when its work begins.
    if (image_in_use(fd, info)) {
        close(fd);
        return drive_in_use;
    }
    hosts[index].fd = fd;
    drives[index].volume_state = open_image_volume(&volumes[index], &hosts[index]);
    if (drives[index].volume_state != image_opened) {
        close(fd);
        return drive_no_volume;
    }
    drives[index].folder = fd;
    return drive_fine;
}

// Opens the folder or image that serves as the drive and waits until no
// other run holds it.  Every way a drive is reached starts here.
drive_trouble open_drive(char letter) {
    const char* path = folder_variable(letter);
    if (path == nullptr)
        return drive_unmapped;
    // The variable's own path may go through links: that is the user's
    // choice.  Only what lies below the folder, or in the image, is held to
    // the DOS rules.
    struct stat seen;
    if (stat(path, &seen) != 0)
        return errno == ENOENT || errno == ENOTDIR ? drive_not_there : drive_no_folder;
    int index = letter - 'A';
    if (S_ISREG(seen.st_mode)) {
        drives[index].image = true;
        return open_image(path, seen, letter);
    }
    if (!S_ISDIR(seen.st_mode))
        return drive_not_there;
    int folder = open_path(path, O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return drive_no_folder;
    if (!lock(folder, letter)) {
        close(folder);
        return drive_not_locked;
    }
    drives[index].folder = folder;
    return drive_fine;
}

bool is_plain_name(const char* file) {
    if (file[0] == '\0' || std::strpbrk(file, "/\\") != nullptr)
        return false;
    if (std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0)
        return false;
    return std::strlen(file) < static_cast<size_t>(name_room);
}

} // namespace

void copy_name(char* room, const char* name) {
    size_t length = strnlen(name, name_room - 1);
    std::memcpy(room, name, length);
    room[length] = '\0';
}

char drive_letter(const char* name) {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z' || name[1] != ':' || name[2] != '\\')
        return 0;
    return letter;
}

bool reach(const char* name, drive_path* path) {
    char letter = drive_letter(name);
    drive* found = drive_of(letter);
    if (found == nullptr || found->refused || !is_plain_name(name + 3))
        return false;
    // Tried once: the run sees one state of the drive from its first
    // operation to its last.
    if (!found->tried) {
        found->tried = true;
        found->trouble = open_drive(letter);
        found->open = found->trouble == drive_fine;
    }
    if (!found->open)
        return false;
    path->letter = letter;
    path->folder = found->image ? -1 : found->folder;
    path->volume = found->image ? &volumes[letter - 'A'] : nullptr;
    path->file = name + 3;
    return true;
}

bool drive_is_image(char letter) {
    const drive* found = drive_of(letter);
    return found != nullptr && found->image;
}

plat_file image_handle(char letter, image_file file) {
    const drive* found = drive_of(letter);
    if (found == nullptr || !found->open || !found->image || file < 0 || file >= image_files_max)
        return -1;
    return image_handles + (letter - 'A') * image_files_max + file;
}

bool image_file_of(plat_file file, image_drive** volume, image_file* own) {
    if (file < image_handles)
        return false;
    int number = file - image_handles;
    int index = number / image_files_max;
    *own = number % image_files_max;
    *volume =
        index < letters && drives[index].open && drives[index].image ? &volumes[index] : nullptr;
    return true;
}

int open_descriptor(int fd) {
    if (fd >= image_handles) {
        close(fd);
        return -1;
    }
    return fd;
}

bool drive_mapped(char letter) {
    return folder_variable(letter) != nullptr;
}

drive_trouble drive_state(char letter) {
    const drive* found = drive_of(letter);
    return found == nullptr ? drive_unmapped : found->trouble;
}

image_open_result drive_volume_state(char letter) {
    const drive* found = drive_of(letter);
    return found == nullptr ? image_opened : found->volume_state;
}

void refuse_twins(char letter, const char* one, const char* other) {
    drive* found = drive_of(letter);
    if (found == nullptr)
        return;
    // The folder stays open and locked until the process ends, and nothing
    // more is done in it.
    found->refused = true;
    found->trouble = drive_twins;
    copy_name(found->twins[0], one);
    copy_name(found->twins[1], other);
}

const char* twin_name(char letter, int which) {
    const drive* found = drive_of(letter);
    if (found == nullptr || found->trouble != drive_twins || which < 0 || which > 1)
        return nullptr;
    return found->twins[which];
}

void remember_spelling(char letter, const char* spelling) {
    drive* found = drive_of(letter);
    if (found == nullptr || std::strlen(spelling) >= static_cast<size_t>(name_room))
        return;
    for (char* kept : found->spellings) {
        if (kept[0] == '\0' || strcasecmp(kept, spelling) == 0) {
            copy_name(kept, spelling);
            return;
        }
    }
}

const char* remembered_spelling(char letter, const char* name) {
    const drive* found = drive_of(letter);
    if (found == nullptr)
        return nullptr;
    for (const char* kept : found->spellings) {
        if (kept[0] != '\0' && strcasecmp(kept, name) == 0)
            return kept;
    }
    return nullptr;
}

void close_drives() {
    for (drive& each : drives) {
        if (each.open)
            close(each.folder);
        each = drive();
    }
}
