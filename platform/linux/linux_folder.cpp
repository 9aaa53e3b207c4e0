// The Linux program's drives that are folders.  The DOS rules the program
// relies on are kept: a file without its owner's write permission is
// read-only, a rename never replaces a file, and only a regular file is a
// file, so nothing is ever read, emptied, deleted or renamed through a
// link, and no FIFO or device is ever opened.
#include "platform/linux/linux_folder.h"

#include "platform/host/drive_lines.h"
#include "platform/linux/linux_drive.h"
#include "platform/linux/linux_names.h"
#include "platform/linux/linux_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int letters = 26;

folder_drive folders[letters];

folder_drive* folder_of(const drive* on) {
    return &folders[on->letter - 'A'];
}

// A name in the folder, as DOS takes it: not empty, no folder in it.
bool is_plain_name(const char* file) {
    if (file == nullptr || file[0] == '\0' || std::strpbrk(file, "/\\") != nullptr)
        return false;
    if (std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0)
        return false;
    return std::strlen(file) < static_cast<size_t>(name_room);
}

// A name in its drive's folder and how it stands there.
struct located {
    int folder;
    found_name entry;
};

// Finds a name in its drive's folder; false for a name DOS could not have
// and on a drive refused for its twins.
bool locate(drive* on, const dos_name& name, located* file) {
    folder_drive* folder = folder_of(on);
    file->folder = folder->folder;
    return !folder->refused && is_plain_name(name.file) &&
           look_up(folder, &name.file, &file->entry, 1);
}

bool is_read_only(const struct stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

// What stands under the name, when it is a regular file; a link is never
// followed.
bool plain_file(const located& file, struct stat* info) {
    return fstatat(file.folder, file.entry.spelling, info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info->st_mode);
}

// Whether the listing's entry can be a regular file, so that opening it
// cannot be a device's open.
bool may_be_plain(const located& file) {
    if (file.entry.type != DT_UNKNOWN)
        return file.entry.type == DT_REG;
    struct stat info;
    return plain_file(file, &info);
}

int open_at(int folder, const char* name, int flags) {
    int fd;
    do
        fd = openat(folder, name, flags, made_mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A fresh file, never one that is there: a file another run or program has
// open is never written into, and a link planted in its place is not
// followed.  It is private until its flush (linux_settings.h).
int create_file(const located& file) {
    int fd = open_at(file.folder, file.entry.spelling,
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !note_made(fd)) {
        close(fd);
        unlinkat(file.folder, file.entry.spelling, 0);
        return -1;
    }
    return fd;
}

int clear_non_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : -1;
}

// A rename that never replaces: renameat2 where the kernel and the file
// system have it, else a hard link (which fails on an existing name) and an
// unlink, else a check and a rename for file systems without links.
int rename_no_replace(int folder, const char* from, const char* to) {
    if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (linkat(folder, from, folder, to, 0) == 0)
        return unlinkat(folder, from, 0) == 0 ? 0 : -1;
    if (errno == EEXIST)
        return -1;
    struct stat info;
    if (fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return -1;
    return renameat(folder, from, folder, to) == 0 ? 0 : -1;
}

int open_read(drive* on, const dos_name& name) {
    located file;
    if (!locate(on, name, &file) || !file.entry.found || !may_be_plain(file))
        return -1;
    // Not blocking, so that a FIFO put in the file's place since the
    // listing cannot hold the run in its open.
    int fd = open_at(file.folder, file.entry.spelling,
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || clear_non_blocking(fd) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int create(drive* on, const dos_name& name) {
    located file;
    if (!locate(on, name, &file))
        return -1;
    if (file.entry.found) {
        // DOS refuses to create over a read-only file or a folder; a link,
        // a FIFO or a device is no file to empty either.
        struct stat info;
        if (!plain_file(file, &info) || is_read_only(info))
            return -1;
        // Emptied in place, a file with a second name (left by a rename cut
        // off after its link) would empty the other name too.
        if (unlinkat(file.folder, file.entry.spelling, 0) != 0)
            return -1;
    }
    return create_file(file);
}

int create_new(drive* on, const dos_name& name) {
    located file;
    if (!locate(on, name, &file) || file.entry.found)
        return -1;
    return create_file(file);
}

int read_file(drive* /*on*/, int fd, char* buffer, int size) {
    for (;;) {
        ssize_t count = read(fd, buffer, static_cast<size_t>(size));
        if (count >= 0)
            return static_cast<int>(count);
        if (errno != EINTR)
            return -1;
    }
}

int write_file(drive* /*on*/, int fd, const char* buffer, int size) {
    return size > 0 ? write_all(fd, buffer, static_cast<size_t>(size)) : 0;
}

int flush(drive* on, int fd) {
    // The settings first, so that they reach the disk with the content.
    if (settle(fd) != 0 || fsync(fd) != 0)
        return -1;
    // The file's entry in the folder too: the run deletes the old file once
    // the new one is on the disk, and the new one's name is part of it.  A
    // file system that cannot sync a folder keeps its entries as it can.
    return fsync(folder_of(on)->folder) == 0 || errno == EINVAL ? 0 : -1;
}

int keep_settings(drive* /*on*/, int from, int to) {
    return keep_settings_for(from, to);
}

int close_file(drive* /*on*/, int fd) {
    forget(fd);
    // Linux closes the descriptor even when close reports an error, so a
    // retry on EINTR could close another file.
    return close(fd) == 0 ? 0 : -1;
}

int remove(drive* on, const dos_name& name) {
    located file;
    struct stat info;
    if (!locate(on, name, &file) || !file.entry.found || !plain_file(file, &info))
        return -1;
    // The owner's write permission stands for DOS's read-only attribute; it
    // holds for root too, as the attribute holds for every DOS program.
    if (is_read_only(info) || unlinkat(file.folder, file.entry.spelling, 0) != 0)
        return -1;
    // A file system that cannot sync a folder has deleted all the same.
    fsync(file.folder);
    return 0;
}

int rename(drive* on, const dos_name& from, const dos_name& to) {
    folder_drive* folder = folder_of(on);
    const char* names[2] = {from.file, to.file};
    found_name found[2];
    if (folder->refused || !is_plain_name(from.file) || !is_plain_name(to.file) ||
        !look_up(folder, names, found, 2))
        return -1;
    located old_file = {folder->folder, found[0]};
    struct stat info;
    if (!old_file.entry.found || !plain_file(old_file, &info) || found[1].found)
        return -1;
    if (rename_no_replace(folder->folder, found[0].spelling, found[1].spelling) != 0)
        return -1;
    // The new name should be on the disk before the run reports success; a
    // file system that cannot sync a folder has renamed all the same.
    fsync(folder->folder);
    return 0;
}

// A folder that holds twins says so; any other has nothing to add.
void explain(drive* on, const dos_name& /*name*/) {
    const folder_drive* folder = folder_of(on);
    if (folder->refused)
        say_twins(folder->twins[0], folder->twins[1]);
}

const drive_ops folder_ops = {open_read,  create, create_new,    remove,     rename, read_file,
                              write_file, flush,  keep_settings, close_file, explain};

} // namespace

void copy_name(char* room, const char* name) {
    size_t length = strnlen(name, name_room - 1);
    std::memcpy(room, name, length);
    room[length] = '\0';
}

drive* open_folder_drive(char letter, int folder) {
    folder_drive* made = &folders[letter - 'A'];
    *made = folder_drive();
    made->base = drive{&folder_ops, letter};
    made->folder = folder;
    return &made->base;
}
