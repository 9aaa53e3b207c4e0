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
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

static_assert(offsetof(folder_drive, base) == 0, "a folder drive begins with its drive");

folder_drive* folder_of(drive* on) {
    return as_kind<folder_drive>(on);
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

// What the lines call an entry that is no regular file, by its mode.
const char* what_it_is(mode_t mode) {
    if (S_ISLNK(mode))
        return "symbolic link";
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISDIR(mode))
        return "folder";
    return "device";
}

// Notes a reason about the drive, or, given name, about its file of that
// name.
void note(drive* on, drive_trouble trouble, const char* name = nullptr,
          const char* what = nullptr) {
    note_failure(&folder_of(on)->noted, trouble, name, name, what);
}

// Notes why an operation on a name failed, as the system's error says; a
// name taken or gone since the listing is part of the way, and notes
// nothing.  reading: the operation read the file of that name, rather than
// write the folder.
void note_error(drive* on, int error, const char* name, bool reading = false) {
    switch (error) {
    case EEXIST:
    case ENOENT:
        break;
    case EACCES:
    case EPERM:
        if (reading)
            note(on, drive_file_denied, name);
        else
            note(on, drive_root_denied);
        break;
    case EROFS:
        note(on, drive_read_only_file_system);
        break;
    case ENOSPC:
    case EDQUOT:
        note(on, drive_full);
        break;
    case EIO:
        note(on, drive_io_error);
        break;
    case ELOOP: // O_NOFOLLOW met a link put in the file's place
        note(on, drive_not_plain, name, what_it_is(S_IFLNK));
        break;
    default: {
        // Named as errno names it, the same in every locale.
        const char* named = strerrorname_np(error);
        if (named != nullptr) {
            note_failure(&folder_of(on)->noted, drive_unknown_error, nullptr, named);
            break;
        }
        char number[24];
        int length = std::snprintf(number, sizeof number, "error %d", error);
        note_failure(&folder_of(on)->noted, drive_unknown_error, nullptr,
                     length > 0 ? number : "error");
        break;
    }
    }
}

// -1, the error of the call that failed noted.
int failed_with(drive* on, const char* name, bool reading = false) {
    note_error(on, errno, name, reading);
    return -1;
}

// Notes that a name is there but no regular file.
void not_plain(drive* on, const located& file, mode_t mode) {
    note(on, drive_not_plain, file.entry.spelling, what_it_is(mode));
}

// What stands under the name, when it is a regular file; a link is never
// followed.  What it is otherwise is noted.
bool plain_file(drive* on, const located& file, struct stat* info) {
    if (fstatat(file.folder, file.entry.spelling, info, AT_SYMLINK_NOFOLLOW) != 0) {
        note_error(on, errno, file.entry.spelling);
        return false;
    }
    if (S_ISREG(info->st_mode))
        return true;
    not_plain(on, file, info->st_mode);
    return false;
}

// Whether the listing's entry can be a regular file, so that opening it
// cannot be a device's open.  What it is otherwise is noted.
bool may_be_plain(drive* on, const located& file) {
    struct stat info;
    if (file.entry.type == DT_UNKNOWN)
        return plain_file(on, file, &info);
    if (file.entry.type == DT_REG)
        return true;
    not_plain(on, file, DTTOIF(file.entry.type));
    return false;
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
int create_file(drive* on, const located& file) {
    int fd = open_at(file.folder, file.entry.spelling,
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed_with(on, file.entry.spelling);
    if (!track_made_file(fd)) {
        note(on, drive_silent);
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
    if (!locate(on, name, &file) || !file.entry.found || !may_be_plain(on, file))
        return -1;
    // Not blocking, so that a FIFO put in the file's place since the
    // listing cannot hold the run in its open.
    int fd = open_at(file.folder, file.entry.spelling,
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed_with(on, file.entry.spelling, true);
    struct stat info;
    if (fstat(fd, &info) != 0 || clear_non_blocking(fd) != 0) {
        failed_with(on, file.entry.spelling, true);
        close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        not_plain(on, file, info.st_mode);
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
        if (!plain_file(on, file, &info))
            return -1;
        if (is_read_only(info)) {
            note(on, drive_folder_stale_read_only, file.entry.spelling);
            return -1;
        }
        // Emptied in place, a file with a second name (left by a rename cut
        // off after its link) would empty the other name too.
        if (unlinkat(file.folder, file.entry.spelling, 0) != 0)
            return failed_with(on, file.entry.spelling);
    }
    return create_file(on, file);
}

int create_new(drive* on, const dos_name& name) {
    located file;
    if (!locate(on, name, &file) || file.entry.found)
        return -1;
    return create_file(on, file);
}

int read_file(drive* on, int fd, char* buffer, int size) {
    for (;;) {
        ssize_t count = read(fd, buffer, static_cast<size_t>(size));
        if (count >= 0)
            return static_cast<int>(count);
        if (errno != EINTR)
            return failed_with(on, nullptr, true);
    }
}

int write_file(drive* on, int fd, const char* buffer, int size) {
    if (size > 0 && write_all(fd, buffer, static_cast<size_t>(size)) != 0)
        return failed_with(on, nullptr);
    return 0;
}

int flush(drive* on, int fd) {
    // The settings first, so that they reach the disk with the content.
    if (apply_kept_settings(fd) != 0 || fsync(fd) != 0)
        return failed_with(on, nullptr);
    // The file's entry in the folder too: the run deletes the old file once
    // the new one is on the disk, and the new one's name is part of it.  A
    // file system that cannot sync a folder keeps its entries as it can.
    if (fsync(folder_of(on)->folder) != 0 && errno != EINVAL)
        return failed_with(on, nullptr);
    return 0;
}

int keep_settings(drive* on, int from, int to) {
    return keep_settings_for(from, to) == 0 ? 0 : failed_with(on, nullptr);
}

int close_file(drive* on, int fd) {
    stop_tracking(fd);
    // Linux closes the descriptor even when close reports an error, so a
    // retry on EINTR could close another file.
    return close(fd) == 0 ? 0 : failed_with(on, nullptr);
}

int remove(drive* on, const dos_name& name) {
    located file;
    struct stat info;
    if (!locate(on, name, &file) || !file.entry.found || !plain_file(on, file, &info))
        return -1;
    // The owner's write permission stands for DOS's read-only attribute; it
    // holds for root too, as the attribute holds for every DOS program.
    if (is_read_only(info)) {
        note(on, drive_folder_kept_read_only, file.entry.spelling);
        return -1;
    }
    if (unlinkat(file.folder, file.entry.spelling, 0) != 0)
        return failed_with(on, file.entry.spelling);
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
    // A new name that is taken is part of the way: a delete that failed
    // said why.
    if (!old_file.entry.found || found[1].found || !plain_file(on, old_file, &info))
        return -1;
    if (rename_no_replace(folder->folder, found[0].spelling, found[1].spelling) != 0)
        return failed_with(on, found[0].spelling);
    // The new name should be on the disk before the run reports success; a
    // file system that cannot sync a folder has renamed all the same.
    fsync(folder->folder);
    return 0;
}

// A folder that holds twins says so; any other says why its last operation
// that failed for a known reason did.
void explain(drive* on, const dos_name& name) {
    folder_drive* folder = folder_of(on);
    if (folder->refused)
        say_line(drive_folder_twins, on->letter, folder->twins[0], folder->twins[1]);
    else
        say_noted(&folder->noted, on->letter, name);
}

// The folder's descriptor goes, and its lock with it.
void end(drive* on) {
    folder_drive* folder = folder_of(on);
    close(folder->folder);
    delete folder;
}

const drive_ops folder_ops = {open_read,  create, create_new,    remove,     rename,  read_file,
                              write_file, flush,  keep_settings, close_file, explain, end};

} // namespace

void copy_name(char* room, const char* name) {
    size_t length = strnlen(name, name_room - 1);
    std::memcpy(room, name, length);
    room[length] = '\0';
}

drive_trouble open_folder_drive(char letter, int folder, drive** opened) {
    folder_drive* made = new (std::nothrow) folder_drive();
    if (made == nullptr)
        return drive_silent;
    made->base = drive{&folder_ops, letter};
    made->folder = folder;
    *opened = &made->base;
    return drive_fine;
}
