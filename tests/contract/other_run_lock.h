// Whether another process, as another run of the Linux program is, can take
// the lock of a drive now: it opens the drive's folder or image anew and
// asks for the lock without waiting.  For the Linux contract disks.
#ifndef BOOTMEND_TESTS_CONTRACT_OTHER_RUN_LOCK_H
#define BOOTMEND_TESTS_CONTRACT_OTHER_RUN_LOCK_H

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

inline bool lock_free_for_another_process(const char* drive, int open_flags) {
    pid_t child = fork();
    if (child == 0) {
        int fd = open(drive, open_flags);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        throw std::runtime_error("cannot start another process");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
