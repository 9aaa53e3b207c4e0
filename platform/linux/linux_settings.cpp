#include "platform/linux/linux_settings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A run makes one file at a time; a few more leave room for the tests.
const int made_max = 4;

struct made_file {
    int fd;       // the made file, or -1 for a free slot
    int settings; // a descriptor of the file whose settings it takes, or -1
};

made_file made[made_max] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};

made_file* tracked(int fd) {
    for (made_file& each : made) {
        if (fd >= 0 && each.fd == fd)
            return &each;
    }
    return nullptr;
}

const char access_acl[] = "system.posix_acl_access";

// Gives to the access ACL that from has, where it has one: the users and
// groups it names keep what they had.  Where from has none, to keeps none
// either: the entries a new file takes from its folder's default ACL,
// which its mode keeps shut while it is made, would open it to their
// users once it gets from's mode.  Returns 1 when there was one, 0 when
// there was none, or -1.
int copy_acl(int from, int to) {
    static char acl[65536];
    ssize_t size = fgetxattr(from, access_acl, acl, sizeof acl);
    if (size >= 0)
        return fsetxattr(to, access_acl, acl, static_cast<size_t>(size), 0) == 0 ? 1 : -1;
    if (errno != ENODATA && errno != ENOTSUP)
        return -1;
    // A file system without ACLs has none to take away.
    if (fremovexattr(to, access_acl) != 0 && errno != ENODATA && errno != ENOTSUP)
        return -1;
    return 0;
}

// Whether the file's mode is the one it was made with: a file system that
// keeps no modes of its own (FAT) gives every file the same one, and such a
// file is left as it is.
bool keeps_modes(const struct stat& made_info) {
    return (made_info.st_mode & 077) == 0;
}

// Gives to the permissions, owner, group and ACL of from.
int copy_settings(int from, int to) {
    struct stat info;
    struct stat made_info;
    if (fstat(from, &info) != 0 || fstat(to, &made_info) != 0)
        return -1;
    if (!keeps_modes(made_info))
        return 0;
    // Writable by its owner all the same: a copy left beside a read-only
    // config.sys must not block the next run.
    mode_t mode = (info.st_mode & 0777) | S_IWUSR;
    // Only root may give a file away; the owner first, as a change of owner
    // may clear permission bits.
    bool other_owner = info.st_uid != made_info.st_uid || info.st_gid != made_info.st_gid;
    if (other_owner && geteuid() == 0) {
        if (fchown(to, info.st_uid, info.st_gid) != 0)
            return -1;
    } else if (info.st_gid != made_info.st_gid &&
               fchown(to, static_cast<uid_t>(-1), info.st_gid) != 0) {
        // Another user may keep the group only where it is one of theirs;
        // the group's permissions do not go to a group of other users.
        mode &= ~static_cast<mode_t>(S_IRWXG);
    }
    // The ACL before the mode: the mode then sets the ACL's entries of the
    // owner, the group class and others, as it does the old file's.
    int acl = copy_acl(from, to);
    if (acl < 0)
        return -1;
    // What is already right is left alone.
    if (acl == 0 && !other_owner && (made_info.st_mode & 07777) == mode)
        return 0;
    return fchmod(to, mode) == 0 ? 0 : -1;
}

// Gives a file made the usual way's mode: what the umask leaves of 0666.
int umask_mode(int fd) {
    struct stat made_info;
    if (fstat(fd, &made_info) != 0)
        return -1;
    if (!keeps_modes(made_info))
        return 0;
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    if ((made_info.st_mode & 07777) == mode)
        return 0;
    return fchmod(fd, mode) == 0 ? 0 : -1;
}

} // namespace

bool track_made_file(int fd) {
    for (made_file& each : made) {
        if (each.fd < 0) {
            each = {fd, -1};
            return true;
        }
    }
    return false;
}

int keep_settings_for(int from, int to) {
    made_file* file = tracked(to);
    if (file == nullptr)
        return copy_settings(from, to);
    // Kept open until the flush: the old file is closed before then.
    int kept = fcntl(from, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        return -1;
    if (file->settings >= 0)
        close(file->settings);
    file->settings = kept;
    return 0;
}

int apply_kept_settings(int fd) {
    made_file* file = tracked(fd);
    if (file == nullptr)
        return 0;
    int result = file->settings >= 0 ? copy_settings(file->settings, fd) : umask_mode(fd);
    stop_tracking(fd);
    return result;
}

void stop_tracking(int fd) {
    made_file* file = tracked(fd);
    if (file == nullptr)
        return;
    if (file->settings >= 0)
        close(file->settings);
    *file = {-1, -1};
}
