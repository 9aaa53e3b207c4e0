// The platform of the Linux program.  The drives and their folders are in
// linux_drive.h, the names' case in linux_names.h; here are the files.  The
// DOS rules the program relies on are kept: a file without its owner's write
// permission is read-only, a rename never replaces a file, and only a
// regular file is a file, so nothing is ever read, emptied, deleted or
// renamed through a link, and no FIFO or device is ever opened.  On a drive
// that is a disk image every name and file goes to the FAT layer, which
// keeps the same rules in DOS's own way (platform/fat/image_drive.h).
#include "platform/platform.h"

#include "platform/linux/linux_drive.h"
#include "platform/linux/linux_names.h"
#include "platform/linux/linux_settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name on its drive and how it stands in the drive's folder.
struct located {
    drive_path path;
    found_name entry;
};

// Finds a name in its drive's folder; false for a name out of reach and for
// one on an image drive, which is looked up by the FAT layer instead.
bool locate(const drive_path& path, located* file) {
    file->path = path;
    return path.volume == nullptr && look_up(&file->path, &file->entry, 1);
}

// Prints a line with '@' where the drive's letter goes.
void print_drive_line(const char* line, char letter) {
    char text[120];
    std::size_t at = 0;
    for (; line[at] != '\0' && at + 1 < sizeof text; ++at)
        text[at] = line[at] == '@' ? letter : line[at];
    text[at] = '\0';
    plat_print(text);
}

// What the FAT layer gave for a name on an image drive, after the line that
// says the image was found damaged, where it was.
int told(const drive_path& path, int result) {
    const char* line = result < 0 ? image_damage_line(path.volume) : nullptr;
    if (line != nullptr)
        print_drive_line(line, path.letter);
    return result;
}

// The program's file for what the FAT layer opened on an image drive.
plat_file on_image(const drive_path& path, image_file file) {
    told(path, file);
    plat_file handle = image_handle(path.letter, file);
    if (file >= 0 && handle < 0)
        image_close(path.volume, file);
    return handle;
}

bool is_read_only(const struct stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

// What stands under the name, when it is a regular file; a link is never
// followed.
bool plain_file(const located& file, struct stat* info) {
    return fstatat(file.path.folder, file.entry.spelling, info, AT_SYMLINK_NOFOLLOW) == 0 &&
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
    return fd < 0 ? fd : open_descriptor(fd);
}

// A fresh file, never one that is there: a file another run or program has
// open is never written into, and a link planted in its place is not
// followed.  It is private until its flush (linux_settings.h).
plat_file create_file(const located& file) {
    int fd = open_at(file.path.folder, file.entry.spelling,
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !note_made(fd)) {
        close(fd);
        unlinkat(file.path.folder, file.entry.spelling, 0);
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

// Writes all the bytes, going on after short counts and interruptions: 0,
// or -1 when a write fails.
int write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return -1;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

} // namespace

plat_file plat_open_read(const char* name) {
    drive_path path;
    if (!reach(name, &path))
        return -1;
    if (path.volume != nullptr)
        return on_image(path, image_open_read(path.volume, path.file));
    located file;
    if (!locate(path, &file) || !file.entry.found || !may_be_plain(file))
        return -1;
    // Not blocking, so that a FIFO put in the file's place since the
    // listing cannot hold the run in its open.
    int fd = open_at(file.path.folder, file.entry.spelling,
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

plat_file plat_create(const char* name) {
    drive_path path;
    if (!reach(name, &path))
        return -1;
    if (path.volume != nullptr)
        return on_image(path, image_create(path.volume, path.file));
    located file;
    if (!locate(path, &file))
        return -1;
    if (file.entry.found) {
        // DOS refuses to create over a read-only file or a folder; a link,
        // a FIFO or a device is no file to empty either.
        struct stat info;
        if (!plain_file(file, &info) || is_read_only(info))
            return -1;
        // Emptied in place, a file with a second name (left by a rename cut
        // off after its link) would empty the other name too.
        if (unlinkat(file.path.folder, file.entry.spelling, 0) != 0)
            return -1;
    }
    return create_file(file);
}

plat_file plat_create_new(const char* name) {
    drive_path path;
    if (!reach(name, &path))
        return -1;
    if (path.volume != nullptr)
        return on_image(path, image_create_new(path.volume, path.file));
    located file;
    if (!locate(path, &file) || file.entry.found)
        return -1;
    return create_file(file);
}

int plat_read(plat_file file, char* buffer, int size) {
    image_drive* volume;
    image_file own;
    if (image_file_of(file, &volume, &own))
        return volume == nullptr ? -1 : image_read(volume, own, buffer, size);
    for (;;) {
        ssize_t count = read(file, buffer, static_cast<size_t>(size));
        if (count >= 0)
            return static_cast<int>(count);
        if (errno != EINTR)
            return -1;
    }
}

int plat_write(plat_file file, const char* buffer, int size) {
    image_drive* volume;
    image_file own;
    if (image_file_of(file, &volume, &own))
        return volume == nullptr ? -1 : image_write(volume, own, buffer, size);
    return size > 0 ? write_all(file, buffer, static_cast<size_t>(size)) : 0;
}

int plat_flush(plat_file file) {
    image_drive* volume;
    image_file own;
    if (image_file_of(file, &volume, &own))
        return volume == nullptr ? -1 : image_flush(volume, own);
    // The settings first, so that they reach the disk with the content.
    if (settle(file) != 0)
        return -1;
    return fsync(file) == 0 ? 0 : -1;
}

int plat_keep_settings(plat_file from, plat_file to) {
    // On an image the settings are DOS's attributes, of two files of one drive.
    image_drive* volume = nullptr;
    image_drive* target = nullptr;
    image_file own;
    image_file own_target;
    bool from_image = image_file_of(from, &volume, &own);
    bool to_image = image_file_of(to, &target, &own_target);
    if (from_image || to_image)
        return from_image && to_image && volume != nullptr && volume == target
                   ? image_keep_settings(volume, own, own_target)
                   : -1;
    return keep_settings_for(from, to);
}

int plat_close(plat_file file) {
    image_drive* volume;
    image_file own;
    if (image_file_of(file, &volume, &own))
        return volume == nullptr ? -1 : image_close(volume, own);
    forget(file);
    // Linux closes the descriptor even when close reports an error, so a
    // retry on EINTR could close another file.
    return close(file) == 0 ? 0 : -1;
}

int plat_delete(const char* name) {
    drive_path path;
    if (!reach(name, &path))
        return -1;
    if (path.volume != nullptr)
        return told(path, image_delete(path.volume, path.file));
    located file;
    struct stat info;
    if (!locate(path, &file) || !file.entry.found || !plain_file(file, &info))
        return -1;
    // The owner's write permission stands for DOS's read-only attribute; it
    // holds for root too, as the attribute holds for every DOS program.
    if (is_read_only(info) || unlinkat(file.path.folder, file.entry.spelling, 0) != 0)
        return -1;
    // A file system that cannot sync a folder has deleted all the same.
    fsync(file.path.folder);
    return 0;
}

int plat_rename(const char* old_name, const char* new_name) {
    drive_path paths[2];
    found_name found[2];
    if (!reach(old_name, &paths[0]) || !reach(new_name, &paths[1]) ||
        paths[0].letter != paths[1].letter)
        return -1;
    if (paths[0].volume != nullptr)
        return told(paths[0], image_rename(paths[0].volume, paths[0].file, paths[1].file));
    if (!look_up(paths, found, 2))
        return -1;
    located from = {paths[0], found[0]};
    struct stat info;
    if (!from.entry.found || !plain_file(from, &info) || found[1].found)
        return -1;
    int folder = paths[0].folder;
    if (rename_no_replace(folder, found[0].spelling, found[1].spelling) != 0)
        return -1;
    // The new name should be on the disk before the run reports success; a
    // file system that cannot sync a folder has renamed all the same.
    fsync(folder);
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

namespace {

// The line that says why a drive is out of reach, with '@' where its
// letter goes; nullptr where there is nothing to say, and for twins, whose
// line names them.
const char* trouble_line(drive_trouble trouble, bool image) {
    switch (trouble) {
    case drive_unmapped:
        return "Set BOOTMEND_DRIVE_@ to the folder or disk image that serves as drive @.\n";
    case drive_not_there:
        return "BOOTMEND_DRIVE_@ names no folder and no disk image.\n";
    case drive_not_locked:
        return image ? "The image of drive @ cannot be locked against other runs.\n"
                     : "The folder of drive @ cannot be locked against other runs.\n";
    case drive_read_only:
        return "The image of drive @ cannot be opened for writing.\n";
    case drive_in_use:
        return "The image of drive @ is in use by another program.\n";
    case drive_fine:
    case drive_no_volume:
    case drive_no_folder:
    case drive_twins:
        break;
    }
    return nullptr;
}

} // namespace

void plat_explain_unreachable(const char* name) {
    char letter = drive_letter(name);
    if (letter == 0)
        return;
    drive_trouble trouble = drive_mapped(letter) ? drive_state(letter) : drive_unmapped;
    if (trouble == drive_twins) {
        char text[2 * name_room + 80];
        int length = std::snprintf(text, sizeof text,
                                   "Both %s and %s are there: keep one of them and run BOOTMEND "
                                   "again.\n",
                                   twin_name(letter, 0), twin_name(letter, 1));
        if (length > 0 && length < static_cast<int>(sizeof text))
            plat_print(text);
        return;
    }
    const char* line = trouble == drive_no_volume
                           ? image_open_failure_line(drive_volume_state(letter))
                           : trouble_line(trouble, drive_is_image(letter));
    if (line != nullptr)
        print_drive_line(line, letter);
}
