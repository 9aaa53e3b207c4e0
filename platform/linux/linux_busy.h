// Whether another program holds a disk image or a block device: a program
// that has it open for its own use (an emulator such as QEMU, with its
// locks) or the kernel (a loop device backed by it, whose mount would
// later undo the run's change or be damaged by it).  Programs that take no
// lock, such as mtools, cannot be seen.
#ifndef BOOTMEND_PLATFORM_LINUX_LINUX_BUSY_H
#define BOOTMEND_PLATFORM_LINUX_LINUX_BUSY_H

#include <sys/stat.h>

// Takes the image open as fd, whose fstat is info, for the rest of the run,
// unless another program holds it.  The run holds a write lock of its open
// file description over the whole file until the descriptor is closed, which
// every program that asks for a lock sees: QEMU does not start on the image
// meanwhile, and the Windows program under Wine (whose LockFileEx is a lock
// of the host's) refuses it.  True, with no lock taken, when another program
// holds it: a lock of another open of it (an open file description lock, as
// QEMU takes, or a POSIX lock, as Wine's server takes for a Windows program)
// that the write lock conflicts with, or a loop device backed by that very
// file.
bool image_in_use(int fd, const struct stat& info);

// Whether the block device open as fd shares its sectors with a device
// built on it or on a disk or partition that overlaps it: one of its
// holders (a device-mapper or RAID device; Linux's own claim what they
// hold, so that the exclusive open has refused them already, but any
// holder counts) or a loop device backed by it, which an exclusive open
// does not see; or, where it is a loop device itself, whatever it is
// stacked on (a device that is claimed, mounted or stacked on in turn; a
// file held by another program or backing another loop device).  A mount
// of the other device would later undo the run's change or be damaged by
// it.
bool device_in_use(int fd);

// Whether another open of the file or device holds a lock that a write
// lock over all of it would conflict with.  The question takes no lock
// itself.
bool locked_by_another(int fd);

#endif
