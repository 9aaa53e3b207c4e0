#!/usr/bin/env python3
"""Runs the Linux program on drives that are block devices: loop devices
(losetup, as root) over image files made by mformat and mkfs.fat.

A device that can be used (a floppy, an MBR disk whole, its partition as a
device of its own, a volume of 4096-byte sectors on a device of 4096-byte
sectors, a device reached through a link the variable names) ends with
status 0 and nothing printed; once the loop device is detached, mtools
reads the new config.sys from the backing file, fsck.fat -n finds the
volume clean and every byte outside the volume is as it was.  A device
that cannot be used (held exclusively or with a lock by another process,
a partition of it held, mounted, read-only, empty, of sectors larger than
the volume's, another loop device stacked on it, its disk or its partition,
or a loop device stacked on what is in use: a held device, a device
stacked on again, a file locked or backing another loop device, a disk
of no FAT the program may use, named as a device, an empty drive, whose
first read fails) prints its line, ends with status 1, and its backing
file is unchanged byte for byte.  The disks whose layout misleads (a table
over an old whole-disk volume, a fixed VHD, a table that reads in two sizes
of sector) are fixed or refused on a loop device as in an image file.
Outside CI, a machine without loop devices skips the runner, and a case
the kernel cannot set up (no partition devices, no vfat to mount) is
skipped with its reason."""
import contextlib
import fcntl
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD  # noqa: E402
from support import disks  # noqa: E402
from support.disks import linux_then_fat16, sparse_file  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import (check, HANG, missing_tool, read_line, report,  # noqa: E402
                            report_cases, run_on)
from support.strace import strace, strace_missing, traced_env  # noqa: E402
from support.volumes import (check_layout_run, floppy, image_kind, LAYOUTS,  # noqa: E402
                             need_volume_tools, volume_of)

PROGRAM = os.path.abspath(sys.argv[1])
LOSETUP = shutil.which("losetup")
CANNOT_CREATE = "Unable to create config.sys\n"
IN_USE = said("device_in_use")
# A Linux partition, then an active FAT16 one.
MBR_DISK = volume_of(linux_then_fat16)
F_OFD_SETLK = 37  # Linux's number, which Python may not name
# The loop devices this runner attached and has not detached yet.
attached = []
skipped = []


class Skip(Exception):
    """A case this machine cannot set up, and why."""


def attach(path, *options):
    p = subprocess.run([LOSETUP, "--find", "--show", *options, path], capture_output=True,
                       timeout=HANG)
    if p.returncode != 0:
        raise RuntimeError(f"losetup {' '.join(options)}: {p.stderr.decode().strip()}")
    device = p.stdout.decode().strip()
    attached.append(device)
    return device


def detach(device):
    attached.remove(device)
    subprocess.run([LOSETUP, "--detach", device], check=True, timeout=HANG)


def run(path):
    return run_on(PROGRAM, path, timeout=HANG)


def empty(path):
    sparse_file(path, 0)


def partition_of(device):
    """The device of the disk's first partition, as losetup -P has the
    kernel make it (at once, before losetup returns)."""
    partition = device + "p1"
    if not os.path.exists(partition) or not stat.S_ISBLK(os.stat(partition).st_mode):
        raise Skip("the kernel made no partition device of the loop device "
                   "(losetup -P; no MBR partition support?)")
    return partition


def whole_device(device, top):
    return device


def link_to(device, top):
    link = os.path.join(top, "drive-d")
    os.symlink(device, link)
    return link


def partition_device(device, top):
    return partition_of(device)


def as_partition(volume):
    return ["--offset", str(volume.offset), "--sizelimit", str(volume.length)]


# name, the image, losetup's options for the volume, the path the
# variable gives for the device.
USED = [
    ("a 1.44M floppy", floppy(1440), lambda v: [], whole_device),
    ("an MBR disk, the whole device", MBR_DISK, lambda v: [], whole_device),
    ("an MBR disk's partition, a device of its own (losetup -P)", MBR_DISK,
     lambda v: ["--partscan"], partition_device),
    ("an MBR disk's partition, its bytes a loop device (losetup -o)", MBR_DISK, as_partition,
     whole_device),
    ("FAT16 of 4096-byte sectors on a device of 4096-byte sectors",
     image_kind("Fat16Sectors4096Of40M"), lambda v: ["--sector-size", "4096"],
     whole_device),
    ("a 1.44M floppy through a link the variable names", floppy(1440), lambda v: [], link_to),
]


def used_case(top, name, make, options, reach):
    volume = make(os.path.join(top, "disk.img"))
    volume.put("CONFIG.SYS", OLD)
    outside = volume.outside()
    device = attach(volume.path, *options(volume))
    try:
        p = run(reach(device, top))
    finally:
        detach(device)
    check(name, "run", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
    check(name, "files", volume.files(), {"CONFIG.SYS": NEW})
    check(name, "fsck.fat", volume.fsck(), "")
    check(name, "bytes outside the volume", volume.outside() == outside, True)


@contextlib.contextmanager
def held_exclusively(path):
    """Another process has the device open with O_EXCL, as a mount or a
    partitioning tool has it, until its input ends."""
    holder = subprocess.Popen(
        [sys.executable, "-c", "import os, sys\n"
         "fd = os.open(sys.argv[1], os.O_RDWR | os.O_EXCL)\n"
         "print('held', flush=True)\nsys.stdin.read()\n", path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if not read_line(f"holding {path}", holder, b"held\n", within=HANG):
            raise RuntimeError(f"{path} could not be held exclusively")
        yield
    finally:
        holder.communicate(b"", timeout=HANG)


def hold_exclusively(device, top):
    return held_exclusively(device)


def hold_partition(device, top):
    return held_exclusively(partition_of(device))


@contextlib.contextmanager
def hold_with_lock(device, top):
    """An open file description lock on the device's first bytes, as QEMU
    takes on the disks it has attached; another open of it than the run's."""
    fd = os.open(device, os.O_RDWR)
    try:
        fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 0, 1, 0))
        yield
    finally:
        os.close(fd)


@contextlib.contextmanager
def mounted(device, top):
    point = os.path.join(top, "mounted")
    os.mkdir(point)
    p = subprocess.run(["mount", "-t", "vfat", device, point], capture_output=True,
                       timeout=HANG)
    if p.returncode != 0:
        raise Skip(f"mount -t vfat fails here: {p.stderr.decode().strip().splitlines()[0]}")
    try:
        yield
    finally:
        subprocess.run(["umount", point], check=True, timeout=HANG)


def nothing(device, top):
    return contextlib.nullcontext()


@contextlib.contextmanager
def loop_over(path):
    """A loop device over the path, detached at the end."""
    device = attach(path)
    try:
        yield device
    finally:
        detach(device)


@contextlib.contextmanager
def stacked_on_device(device, top):
    """A loop device stacked on the drive's device, which an exclusive open
    does not see."""
    with loop_over(device):
        yield


@contextlib.contextmanager
def stacked_on_partition(device, top):
    with loop_over(partition_of(device)):
        yield


@contextlib.contextmanager
def partition_of_stacked_disk(device, top):
    """The drive is the first partition of a disk a loop device is stacked
    on."""
    with loop_over(device):
        yield partition_of(device)


@contextlib.contextmanager
def stacked_and_mounted(device, top):
    with loop_over(device) as above, mounted(above, top):
        yield


@contextlib.contextmanager
def second_loop_of_file(device, top):
    """A second loop device of the drive's own file."""
    with loop_over(os.path.join(top, "disk.img")):
        yield


@contextlib.contextmanager
def file_held_with_lock(device, top):
    """A lock on the drive's file, as QEMU takes on the images it has
    attached."""
    with hold_with_lock(os.path.join(top, "disk.img"), top):
        yield


@contextlib.contextmanager
def on_held_device(device, top):
    """The drive is a loop device stacked on the device, which another
    process holds exclusively."""
    with loop_over(device) as above, held_exclusively(device):
        yield above


@contextlib.contextmanager
def on_stacked_device(device, top):
    """The drive is a loop device stacked on the device, which a second
    loop device is stacked on too."""
    with loop_over(device) as above, loop_over(device):
        yield above


def laid_by_disks(kind):
    """The disk of that kind of disks.py, on which no config.sys is put."""
    def make(path):
        disks.make(kind, path)
    return make


# name, the image, losetup's options, the hold on the device while the
# program runs, its line.
REFUSED = [
    ("a device another process holds exclusively", floppy(1440), [], hold_exclusively, IN_USE),
    ("a disk whose partition another process holds exclusively", MBR_DISK, ["--partscan"],
     hold_partition, IN_USE),
    ("a device another process holds a lock on", floppy(1440), [], hold_with_lock, IN_USE),
    ("a mounted device", floppy(1440), [], mounted, IN_USE),
    ("a read-only device (losetup -r)", floppy(1440), ["--read-only"], nothing,
     said("device_read_only")),
    ("a volume of 512-byte sectors on a device of 4096-byte sectors", floppy(1440),
     ["--sector-size", "4096"], nothing,
     said("device_blocks")),
    ("a device of no bytes (the loop device of an empty file)", empty, [], nothing,
     said("no_medium")),
    ("a device a loop device is stacked on", floppy(1440), [], stacked_on_device, IN_USE),
    ("a device a mounted loop device is stacked on", floppy(1440), [], stacked_and_mounted,
     IN_USE),
    ("a disk whose partition a loop device is stacked on", MBR_DISK, ["--partscan"],
     stacked_on_partition, IN_USE),
    ("a partition of a disk a loop device is stacked on", MBR_DISK, ["--partscan"],
     partition_of_stacked_disk, IN_USE),
    ("a loop device whose file backs another loop device too", floppy(1440), [],
     second_loop_of_file, IN_USE),
    ("a loop device whose file another process holds a lock on", floppy(1440), [],
     file_held_with_lock, IN_USE),
    ("a loop device stacked on a device another process holds exclusively", floppy(1440), [],
     on_held_device, IN_USE),
    ("a loop device stacked on a device another loop device is stacked on", floppy(1440), [],
     on_stacked_device, IN_USE),
    # The disks of no FAT the program may use, named as devices.
    ("a GPT disk", laid_by_disks("Gpt"), [], nothing, said("gpt", medium="device")),
    ("FAT logical drives only", laid_by_disks("LogicalDrivesOnly"), [], nothing,
     said("logical_only", medium="device")),
    ("an NTFS volume", laid_by_disks("Ntfs"), [], nothing, said("ntfs", medium="device")),
    ("an ext4 partition", laid_by_disks("Ext4Partition"), [], nothing,
     said("ext4", medium="device")),
    ("a volume of no FAT", laid_by_disks("Iso9660"), [], nothing,
     said("iso9660", medium="device")),
]


def refused_case(top, name, make, options, hold, line):
    path = os.path.join(top, "disk.img")
    volume = make(path)
    if volume is not None:
        volume.put("CONFIG.SYS", OLD)
    with open(path, "rb") as f:
        before = f.read()
    device = attach(path, *options)
    try:
        # A hold may name the device the run is given in the drive's place.
        with hold(device, top) as given:
            p = run(given or device)
    finally:
        detach(device)
    check(name, "run", (p.returncode, p.stdout.decode(), p.stderr), (1, CANNOT_CREATE + line, b""))
    with open(path, "rb") as f:
        check(name, "backing file unchanged", f.read() == before, True)


def traced_run(device, *injections, paths=(), trace="/dev/null"):
    return subprocess.run(strace(*injections, trace=trace, paths=paths) + [PROGRAM, "d"],
                          env=traced_env(D=device), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=HANG)


def trace_of(device, *injections, paths=()):
    """The lines of a trace of a run on the device."""
    with tempfile.TemporaryDirectory() as top:
        trace = os.path.join(top, "trace")
        traced_run(device, *injections, paths=paths, trace=trace)
        with open(trace, encoding="latin-1") as f:
            return f.readlines()


def watched(device, fd):
    """The paths whose calls alone a run on the device is traced by: the
    device, and its descriptor's name in /proc, by which it is opened again.
    The run's checks of the other loop devices of the system, which other
    runs attach and detach meanwhile, then count for nothing."""
    return [device, f"/proc/self/fd/{fd}"]


def reopen_injections(device, reopen_error):
    """The injections that fail the run's first read of the device and,
    where reopen_error is given, its open of the device again, counted
    among the calls on watched(device, fd); and fd, the descriptor the run
    opens the device as."""
    opened = next(line for line in trace_of(device, paths=[device])
                  if f'"{device}", O_RDWR|O_EXCL' in line)
    fd = int(opened.rsplit("=", 1)[1].split()[0])
    injections = ["pread64:error=EIO:when=1"]
    if reopen_error is not None:
        opens = [line for line in trace_of(device, *injections, paths=watched(device, fd))
                 if "openat(" in line]
        again = next(i for i, line in enumerate(opens, 1) if f"/proc/self/fd/{fd}" in line)
        injections.append(f"openat:error={reopen_error}:when={again}")
    return injections, fd


# A floppy drive with no disk in it opens all the same, as the run opens it
# (without waiting), and its reads fail; opened again and waiting, it looks
# for its disk and fails the open with ENXIO.  Played on a loop device by
# strace: its first read fails, then (or not) its open again.  name, the
# error of the open again (None: it opens), the line.
EMPTY_DRIVES = [
    ("an empty floppy drive: the first read fails, and the open again with ENXIO", "ENXIO",
     said("no_medium")),
    ("an empty card reader: the first read fails, and the open again with ENOMEDIUM",
     "ENOMEDIUM", said("no_medium")),
    ("a device whose first read fails, and that opens again", None,
     said("unreadable", medium="device")),
]


def empty_drive_cases():
    if strace_missing() is not None:
        skipped.append(f"the empty drives: {strace_missing()}")
        return
    for name, reopen_error, line in EMPTY_DRIVES:
        with tempfile.TemporaryDirectory() as top:
            path = os.path.join(top, "disk.img")
            floppy(1440)(path).put("CONFIG.SYS", OLD)
            with open(path, "rb") as f:
                before = f.read()
            # The calls to fail are counted on runs of a device of a copy:
            # the first of them fixes it.
            shutil.copy(path, path + ".counted")
            device = attach(path + ".counted")
            try:
                injections, fd = reopen_injections(device, reopen_error)
            finally:
                detach(device)
            device = attach(path)
            try:
                p = traced_run(device, *injections, paths=watched(device, fd))
            finally:
                detach(device)
            check(name, "run", (p.returncode, p.stdout.decode()), (1, CANNOT_CREATE + line))
            with open(path, "rb") as f:
                check(name, "backing file unchanged", f.read() == before, True)


def layout_case(top, name, make, line):
    """A disk of support/volumes.py's LAYOUTS as a loop device: fixed, or
    refused with its line, as the case says, read back from the backing
    file."""
    volume = make(os.path.join(top, "disk.img"))
    files = volume.files() if line is None else None
    with open(volume.path, "rb") as f:
        before = f.read()
    device = attach(volume.path)
    try:
        p = run(device)
    finally:
        detach(device)
    check(name, "stderr", p.stderr, b"")
    check_layout_run(name, volume, before, files, (p.stdout, p.returncode), line,
                     medium="device")


def loop_devices_missing():
    """Why this machine gives no loop device, or None."""
    if os.geteuid() != 0:
        return "loop devices need root"
    if LOSETUP is None:
        return "losetup is missing (util-linux)"
    with tempfile.TemporaryDirectory() as top:
        probe = os.path.join(top, "probe.img")
        sparse_file(probe, 4096)
        try:
            detach(attach(probe))
        except RuntimeError as error:
            return f"no loop device to be had: {error}"
    return None


# The cases that need what a kernel may lack whatever is installed: devices
# for the partitions of a loop device (losetup -P), and vfat to mount.  They
# run apart (block_kernel.py), skipped where the kernel cannot, under
# CI too: no package brings them.
KERNEL_CASES = {
    "an MBR disk's partition, a device of its own (losetup -P)",
    "a disk whose partition another process holds exclusively",
    "a mounted device",
    "a device a mounted loop device is stacked on",
    "a disk whose partition a loop device is stacked on",
    "a partition of a disk a loop device is stacked on",
}


def main(kernel_cases=False):
    need_volume_tools()
    reason = loop_devices_missing()
    if reason:
        missing_tool(reason)
    try:
        for table, each_case in [(USED, used_case), (REFUSED, refused_case),
                                 (LAYOUTS, layout_case)]:
            for name, *rest in table:
                if (name in KERNEL_CASES) != kernel_cases:
                    continue
                with tempfile.TemporaryDirectory() as top:
                    try:
                        each_case(top, name, *rest)
                    except Skip as why:
                        skipped.append(f"{name}: {why}")
        if not kernel_cases:
            empty_drive_cases()
            # A character device is no drive, as before.
            p = run("/dev/zero")
            check("a character device", "run", (p.returncode, p.stdout),
                  (1, b"Unable to create config.sys\n"
                      + said("names_nothing").encode()))
    finally:
        for device in list(attached):
            detach(device)
    if kernel_cases:
        status = report("linux block devices, the kernel's cases")
        if status == 0 and skipped:
            print("SKIP: this kernel cannot set up " + "; ".join(skipped))
            return 77
        return status
    return report_cases("linux block devices", skipped)


if __name__ == "__main__":
    sys.exit(main())
