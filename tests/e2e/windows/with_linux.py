#!/usr/bin/env python3
"""Runs the Windows program under Wine and the Linux program on one disk
image at once: usage: windows/with_linux.py BOOTMEND.EXE HOLD_DRIVE.EXE BOOTMEND

Each program holds a lock on every byte of the image for the whole of its
run, one the other sees: the Linux program an open file description lock
(fcntl), the Windows program LockFileEx, which Wine's server also takes as
a lock of the host.  Held by one, the image is refused by the other, and
by QEMU, whose own locks are shared locks on single bytes from 100 and
from 200 on.  Nothing is left to chance: the Windows program holds the
image through hold_drive.exe, which holds a drive as a run does until its
input ends; the Linux program is stopped by strace at its first write to
the image, when it has locked the image and written nothing yet.  Whoever
is refused changes no byte of the image; the holder then ends its run as
usual, and the image is clean.  Wine is run as tests/e2e/support/wine.py
says; the Linux program is the host build's (build/bootmend)."""
import errno
import fcntl
import os
import signal
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import (check, HANG, missing_tool, read_line, report_cases,  # noqa: E402
                            run_on, wait_for)
from support.strace import (go_on, stopped_in, strace, strace_missing, traced_env,  # noqa: E402
                            traced_program)
from support.volumes import floppy, need_volume_tools, QEMU, qemu_attached  # noqa: E402
from support.wine import windows_path, Wine  # noqa: E402

if len(sys.argv) != 4:
    sys.exit("usage: windows/with_linux.py BOOTMEND.EXE HOLD_DRIVE.EXE BOOTMEND")
LINUX = os.path.abspath(sys.argv[3])
if not os.path.isfile(LINUX):
    missing_tool(f"the Linux program {LINUX} is missing: build it first "
                 "(cmake -S . -B build && cmake --build build)")
for built in sys.argv[1:3]:
    if not os.path.isfile(built):
        sys.exit(f"{built} is missing: build it first with "
                 "'cmake --preset windows && cmake --build --preset windows'")
need_volume_tools()
WINE = Wine({"bootmend.exe": sys.argv[1], "hold_drive.exe": sys.argv[2]})

IN_USE = "Unable to create config.sys\n" + said("image_in_use")
F_OFD_SETLK = 37  # Linux's number, which Python may not name
skipped = []


def new_image():
    volume = floppy(1440)(os.path.join(WINE.new_folder("image"), "floppy.img"))
    volume.put("CONFIG.SYS", OLD)
    WINE.own(volume.path)
    return volume


def whole(volume):
    with open(volume.path, "rb") as f:
        return f.read()


def qemu_bytes_free(volume):
    """Whether QEMU could take its locks on the image: shared locks on the
    bytes from 100 and from 200 on."""
    fd = os.open(volume.path, os.O_RDWR)
    try:
        for start in (100, 200):
            fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET,
                                                      start, 1, 0))
        return True
    except OSError as e:
        if e.errno not in (errno.EAGAIN, errno.EACCES):
            raise
        return False
    finally:
        os.close(fd)


def others_refused(name, volume, refused_run):
    """While a program holds the image: QEMU's locks cannot be taken, QEMU
    itself does not start on it, and the other program's run (refused_run,
    which gives its status, output and errors) is refused; no byte of the
    image changes."""
    before = whole(volume)
    check(name, "QEMU's bytes free", qemu_bytes_free(volume), False)
    check(name, "the other program's run", refused_run(), (1, IN_USE, ""))
    if QEMU is None:
        skipped.append(f"{name}, QEMU: qemu-system-i386 is missing (qemu-system-x86)")
    else:
        qemu = qemu_attached(volume.path, stderr=subprocess.PIPE)
        try:
            _, said = qemu.communicate(timeout=HANG)
            check(name, "QEMU refused", (qemu.returncode != 0, b"lock" in said), (True, True))
        except subprocess.TimeoutExpired:
            check(name, "QEMU refused", "QEMU started on the image", "QEMU refused")
            qemu.kill()
            qemu.communicate()
    check(name, "image unchanged", whole(volume) == before, True)


def run_windows(volume):
    """A run of the Windows program on the image: status, output (with
    Linux's line ends) and errors, which Wine's check keeps empty."""
    env = {"BOOTMEND_DRIVE_D": windows_path(volume.path)}
    ran = WINE.finish("the Windows program's run", WINE.start("bootmend.exe", ["d"], env=env))
    return None if ran is None else (ran[1], ran[0].decode().replace("\r\n", "\n"), "")


def run_linux(volume):
    p = run_on(LINUX, volume.path)
    return (p.returncode, p.stdout.decode(), p.stderr.decode())


def windows_holds():
    """hold_drive.exe holds the image as a run of the Windows program does;
    the Linux program is refused, and then does its work."""
    name = "the Windows program holds the image"
    volume = new_image()
    holder = WINE.start("hold_drive.exe", ["d"],
                        env={"BOOTMEND_DRIVE_D": windows_path(volume.path)})
    if read_line(name, holder, b"held\r\n", within=WINE.timeout):
        others_refused(name, volume, lambda: run_linux(volume))
    else:
        holder.kill()
    check(name, "holder", WINE.finish(name + " (holder)", holder), (b"", 0))
    check(name, "the Linux run after it", run_linux(volume), (0, "", ""))
    check(name, "files", volume.files(), {"CONFIG.SYS": NEW})
    check(name, "fsck.fat", volume.fsck(), "")


def linux_holds():
    """A run of the Linux program stopped at its first write to the image;
    the Windows program is refused, and the Linux run, let go on, does its
    work."""
    name = "the Linux program holds the image"
    why = strace_missing()
    if why is not None:
        skipped.append(f"{name}: {why}")
        return
    volume = new_image()
    trace = volume.path + ".trace"
    open(trace, "wb").close()
    run = subprocess.Popen(strace("pwrite64:signal=SIGSTOP:when=1", trace=trace) + [LINUX, "d"],
                           env=traced_env(D=volume.path), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    traced = wait_for(lambda: traced_program(run.pid, LINUX), HANG)
    held = bool(traced) and wait_for(lambda: stopped_in(trace), HANG)
    check(name, "the Linux run stopped at its first write", bool(held), True)
    if held:
        others_refused(name, volume, lambda: run_windows(volume))
    try:
        if traced:
            out, err = go_on(run, traced[1], 2 * HANG)
        else:
            run.kill()
            out, err = run.communicate()
    except subprocess.TimeoutExpired:
        signal.pidfd_send_signal(traced[1], signal.SIGKILL)
        run.kill()
        out, err = run.communicate()
    finally:
        if traced:
            os.close(traced[1])
    check(name, "the Linux run", (run.returncode, out, err), (0, b"", b""))
    check(name, "files", volume.files(), {"CONFIG.SYS": NEW})
    check(name, "fsck.fat", volume.fsck(), "")


def main():
    try:
        WINE.make_prefix()
        windows_holds()
        linux_holds()
    finally:
        WINE.close()
    return report_cases("windows with linux", skipped)


sys.exit(main())
