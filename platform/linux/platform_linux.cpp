// Linux has no drive letters: the environment variable BOOTMEND_DRIVE_<LETTER>
// names the folder that serves as the root of that drive.  A drive without
// one reaches no folder at all, so nothing is ever written at a path made
// from what was typed.  The DOS rules the program relies on are kept here:
// names match whatever their case, a file without its owner's write
// permission is read-only, and a rename never replaces a file.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const int path_size = 4096;

struct host_path {
    char folder[path_size]; // the drive's root
    char full[path_size];   // folder, "/", the file's name as found there
};

// The folder of a DOS name's drive, or nullptr.
const char* drive_folder(const char* name, char* letter_out) {
    char letter = name[0];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 32);
    if (letter < 'A' || letter > 'Z' || name[1] != ':' || name[2] != '\\')
        return nullptr;
    if (letter_out != nullptr)
        *letter_out = letter;
    char variable[] = "BOOTMEND_DRIVE_?";
    variable[sizeof variable - 2] = letter;
    const char* folder = std::getenv(variable);
    return (folder != nullptr && folder[0] != '\0') ? folder : nullptr;
}

// Turns "d:\name" into a path in the drive's folder.  An existing file whose
// name differs only in case is the file meant, as on DOS.
bool resolve(const char* name, host_path* path) {
    const char* folder = drive_folder(name, nullptr);
    if (folder == nullptr)
        return false;
    const char* file_name = name + 3;
    if (file_name[0] == '\0' || std::strpbrk(file_name, "/\\") != nullptr)
        return false;
    if (std::snprintf(path->folder, path_size, "%s", folder) >= path_size)
        return false;
    // A folder that cannot be listed to its end could hold the file under
    // another case: the name then reaches nothing.
    DIR* dir = opendir(folder);
    if (dir == nullptr)
        return false;
    const char* found = file_name;
    for (;;) {
        errno = 0;
        dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                closedir(dir);
                return false;
            }
            break;
        }
        if (strcasecmp(entry->d_name, file_name) == 0) {
            found = entry->d_name;
            if (std::strcmp(found, file_name) == 0)
                break;
        }
    }
    int length = std::snprintf(path->full, path_size, "%s/%s", folder, found);
    closedir(dir);
    return length < path_size;
}

bool exists(const char* path, struct stat* info) {
    return lstat(path, info) == 0;
}

bool is_read_only(const struct stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

// Open for writing with a fresh or emptied file; links are not followed, so
// a config.tmp planted as a link cannot redirect the write.
plat_file open_for_writing(const char* name, int exclusive) {
    host_path path;
    if (!resolve(name, &path))
        return -1;
    struct stat info;
    if (exists(path.full, &info)) {
        // DOS refuses to create over a read-only file or a folder.
        if (exclusive != 0 || !S_ISREG(info.st_mode) || is_read_only(info))
            return -1;
        // Emptied in place, a file with a second name (left by a rename cut
        // off after its link) would empty the other name too.
        if (unlink(path.full) != 0)
            return -1;
        exclusive = O_EXCL;
    }
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | exclusive;
    int fd;
    do
        fd = open(path.full, flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int sync_folder(const char* folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int result = fsync(fd);
    close(fd);
    return result;
}

// A rename that never replaces: renameat2 where the kernel and the file
// system have it, else a hard link (which fails on an existing name) and an
// unlink, else a check and a rename for file systems without links.
int rename_no_replace(const char* old_path, const char* new_path) {
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, old_path, AT_FDCWD, new_path, 1u /* NOREPLACE */) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
#endif
    if (link(old_path, new_path) == 0)
        return unlink(old_path) == 0 ? 0 : -1;
    if (errno == EEXIST)
        return -1;
    struct stat info;
    if (exists(new_path, &info))
        return -1;
    return rename(old_path, new_path);
}

void write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

} // namespace

plat_file plat_open_read(const char* name) {
    host_path path;
    if (!resolve(name, &path))
        return -1;
    int fd;
    do
        fd = open(path.full, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

plat_file plat_create(const char* name) {
    return open_for_writing(name, 0);
}

plat_file plat_create_new(const char* name) {
    return open_for_writing(name, O_EXCL);
}

int plat_read(plat_file file, char* buffer, int size) {
    for (;;) {
        ssize_t count = read(file, buffer, static_cast<size_t>(size));
        if (count >= 0)
            return static_cast<int>(count);
        if (errno != EINTR)
            return -1;
    }
}

int plat_write(plat_file file, const char* buffer, int size) {
    while (size > 0) {
        ssize_t written = write(file, buffer, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return -1;
        buffer += written;
        size -= static_cast<int>(written);
    }
    return 0;
}

int plat_flush(plat_file file) {
    return fsync(file) == 0 ? 0 : -1;
}

int plat_keep_settings(plat_file from, plat_file to) {
    struct stat info;
    if (fstat(from, &info) != 0)
        return -1;
    // Only root may give a file away; the owner first, as a change of owner
    // may clear permission bits.
    if (geteuid() == 0 && fchown(to, info.st_uid, info.st_gid) != 0)
        return -1;
    // Writable by its owner all the same: a copy left beside a read-only
    // config.sys must not block the next run.
    return fchmod(to, (info.st_mode & 0777) | S_IWUSR) == 0 ? 0 : -1;
}

int plat_close(plat_file file) {
    // Linux closes the descriptor even when close reports an error, so a
    // retry on EINTR could close another file.
    return close(file) == 0 ? 0 : -1;
}

int plat_delete(const char* name) {
    host_path path;
    struct stat info;
    if (!resolve(name, &path) || !exists(path.full, &info))
        return -1;
    // The owner's write permission stands for DOS's read-only attribute; it
    // holds for root too, as the attribute holds for every DOS program.
    if (S_ISDIR(info.st_mode) || is_read_only(info))
        return -1;
    if (unlink(path.full) != 0)
        return -1;
    sync_folder(path.folder);
    return 0;
}

int plat_rename(const char* old_name, const char* new_name) {
    host_path old_path;
    host_path new_path;
    if (!resolve(old_name, &old_path) || !resolve(new_name, &new_path))
        return -1;
    if (std::strcmp(old_path.folder, new_path.folder) != 0)
        return -1;
    if (rename_no_replace(old_path.full, new_path.full) != 0)
        return -1;
    // The new name should be on the disk before the run reports success; a
    // file system that cannot sync a folder has renamed all the same.
    sync_folder(new_path.folder);
    return 0;
}

void plat_print(const char* text) {
    // A reader that went away must not end the run between the delete and
    // the rename.
    static bool pipe_ignored = false;
    if (!pipe_ignored && std::signal(SIGPIPE, SIG_IGN) != SIG_ERR)
        pipe_ignored = true;
    write_all(STDOUT_FILENO, text, std::strlen(text));
}

int plat_read_console_byte() {
    unsigned char byte;
    for (;;) {
        ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count == 1)
            return byte;
        if (count < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

void plat_explain_unreachable(const char* name) {
    char letter = 0;
    if (drive_folder(name, &letter) != nullptr || letter == 0)
        return;
    char text[96];
    int length = std::snprintf(text, sizeof text,
                               "Set BOOTMEND_DRIVE_%c to the folder that serves as drive %c.\n",
                               letter, letter);
    if (length > 0 && length < static_cast<int>(sizeof text))
        plat_print(text);
}
