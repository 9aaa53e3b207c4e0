#!/usr/bin/env python3
"""Runs the Linux program on drives that another program holds.

An image that another program holds with a lock (QEMU with the image
attached, an open file description lock or a POSIX lock of another
process) or that backs a loop device (also once the device's own name for
it was renamed or removed) is refused: "Unable to create config.sys", the
line saying it is in use, status 1, the image byte for byte as it was.  An
image another program merely has open, with no lock, is used.  A drive
that another run holds makes the run say that it waits, before it waits:
the line is read through a pipe while this test still holds the drive.
QEMU and loop devices need their tools, and loop devices root; outside CI
a case whose tool is missing is skipped with its reason."""
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.lines import said  # noqa: E402
from support.cases import NEW, OLD  # noqa: E402
from support.runner import (check, clean_env, HANG, read_line, report_cases, run_on,  # noqa: E402
                            wait_for, waiting)
from support.volumes import floppy, need_volume_tools, QEMU, qemu_attached  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
LOSETUP = shutil.which("losetup")
IN_USE = b"Unable to create config.sys\n" + said("image_in_use").encode()
# fcntl's open file description locks (Linux's numbers, which Python may
# not name).
F_OFD_GETLK, F_OFD_SETLK = 36, 37
skipped = []


def flock_struct(kind, start, length):
    return struct.pack("hhqqi4x", kind, os.SEEK_SET, start, length, 0)


def locked(path):
    """Whether another open of the file holds a lock over any of its bytes."""
    fd = os.open(path, os.O_RDWR)
    try:
        answer = fcntl.fcntl(fd, F_OFD_GETLK, flock_struct(fcntl.F_WRLCK, 0, 0))
        return struct.unpack("hhqqi4x", answer)[0] != fcntl.F_UNLCK
    finally:
        os.close(fd)


def run(path):
    return run_on(PROGRAM, path, timeout=HANG)


def new_image(top, name="floppy.img"):
    volume = floppy(1440)(os.path.join(top, name))
    volume.put("CONFIG.SYS", OLD)
    return volume


def refused(name, path, whole_path=None):
    """A run on the image at path is refused and changes no byte of it."""
    whole_path = whole_path or path
    with open(whole_path, "rb") as f:
        before = f.read()
    p = run(path)
    check(name, "run", (p.returncode, p.stdout, p.stderr), (1, IN_USE, b""))
    with open(whole_path, "rb") as f:
        check(name, "image unchanged", f.read() == before, True)


def ofd_lock(path, kind, start, length):
    """Holds an open file description lock on the bytes, as QEMU does on its
    images; the descriptor holds it until it is closed."""
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, F_OFD_SETLK, flock_struct(kind, start, length))
    return fd


def posix_lock(path, kind):
    """A POSIX lock of another process over the whole file, held until its
    input ends."""
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, os, sys\n"
         f"fd = os.open({path!r}, os.O_RDWR)\n"
         f"fcntl.lockf(fd, {kind})\n"
         "print('held', flush=True)\nsys.stdin.read()\n"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    read_line("a POSIX lock", holder, b"held\n")
    return holder


def lock_cases():
    with tempfile.TemporaryDirectory() as top:
        volume = new_image(top)
        # QEMU's own: a shared lock on a byte past the first ones.
        for kind, start, length, what in [(fcntl.F_RDLCK, 100, 1, "a read lock on one byte"),
                                          (fcntl.F_WRLCK, 0, 0, "a write lock on all")]:
            fd = ofd_lock(volume.path, kind, start, length)
            refused(f"an open file description lock: {what}", volume.path)
            os.close(fd)
        for kind, what in [(fcntl.LOCK_SH, "a shared"), (fcntl.LOCK_EX, "an exclusive")]:
            holder = posix_lock(volume.path, kind)
            refused(f"{what} POSIX lock of another process", volume.path)
            holder.communicate(b"", timeout=HANG)
        # Open elsewhere with no lock, as mtools has it: used.
        fd = os.open(volume.path, os.O_RDWR)
        p = run(volume.path)
        os.close(fd)
        check("an image open elsewhere without a lock", "run", (p.returncode, p.stdout), (0, b""))
        check("an image open elsewhere without a lock", "files", volume.files(),
              {"CONFIG.SYS": NEW})


def qemu_case():
    name = "QEMU has the image attached"
    if QEMU is None:
        skipped.append(f"{name}: qemu-system-i386 is missing (qemu-system-x86)")
        return
    with tempfile.TemporaryDirectory() as top:
        volume = new_image(top)
        qemu = qemu_attached(volume.path, stderr=subprocess.PIPE)
        try:
            held = wait_for(lambda: locked(volume.path) or qemu.poll() is not None, HANG)
            if not held or qemu.poll() is not None:
                check(name, "QEMU holds the image", qemu.poll(), None)
                return
            refused(name, volume.path)
        finally:
            qemu.kill()
            qemu.communicate()
        p = run(volume.path)
        check(name + ", then ended", "run", (p.returncode, p.stdout), (0, b""))


def loop_cases():
    """An image attached to a loop device, reached by its own name, by a
    name it was renamed to, and by a second link once the name the device
    was given is gone."""
    if os.geteuid() != 0 or LOSETUP is None:
        skipped.append("loop devices: " + ("not root" if LOSETUP else "losetup is missing"))
        return
    with tempfile.TemporaryDirectory() as top:
        volume = new_image(top)
        p = subprocess.run([LOSETUP, "--find", "--show", volume.path], capture_output=True)
        if p.returncode != 0:
            skipped.append(f"loop devices: none to be had: {p.stderr.decode().strip()}")
            return
        device = p.stdout.decode().strip()
        try:
            refused("a loop device backed by the image", volume.path)
            renamed = os.path.join(top, "renamed.img")
            os.rename(volume.path, renamed)
            refused("a loop device backed by the image, renamed since", renamed)
            second = os.path.join(top, "second.img")
            os.link(renamed, second)
            os.unlink(renamed)
            refused("a loop device whose name for the image is gone", second)
        finally:
            subprocess.run([LOSETUP, "--detach", device], check=True)
        # The kernel lets the device go on its own time after losetup
        # returns; until then the image is still a loop device's.
        backing = f"/sys/block/{os.path.basename(device)}/loop/backing_file"
        check("the loop device let go", "within 10 s",
              wait_for(lambda: not os.path.exists(backing), 10), True)
        p = run(second)
        check("the image once the loop device is gone", "run", (p.returncode, p.stdout), (0, b""))


def waiting_cases():
    """A run on a folder or an image another run holds prints the waiting
    line, then waits, then does its work."""
    with tempfile.TemporaryDirectory() as top:
        folder = os.path.join(top, "d")
        os.mkdir(folder)
        with open(os.path.join(folder, "config.sys"), "wb") as f:
            f.write(OLD)
        volume = new_image(top)
        for kind, path, files, flags in [
                ("folder", folder, lambda: sorted(os.listdir(folder)), os.O_RDONLY),
                ("image", volume.path, volume.files, os.O_RDWR)]:
            name = f"a run waits for the one on its {kind}"
            before = files()
            holder = os.open(path, flags)
            fcntl.flock(holder, fcntl.LOCK_EX)
            later = subprocess.Popen([PROGRAM, "d"], env=clean_env(D=path),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            read_line(name, later, waiting("D").encode(), within=HANG)
            check(name, "nothing done while waiting", files(), before)
            os.close(holder)
            out, _ = later.communicate(timeout=HANG)
            check(name, "run", (later.returncode, out), (0, b""))
        with open(os.path.join(folder, "config.sys"), "rb") as f:
            check("a run waits for the one on its folder", "config.sys", f.read(), NEW)
        check("a run waits for the one on its image", "files", volume.files(),
              {"CONFIG.SYS": NEW})


def main():
    need_volume_tools()
    lock_cases()
    qemu_case()
    loop_cases()
    waiting_cases()
    return report_cases("linux busy drives", skipped)


sys.exit(main())
