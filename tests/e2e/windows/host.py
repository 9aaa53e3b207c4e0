#!/usr/bin/env python3
"""Runs the Windows program under Wine as its host starts and stops it:
usage: windows/host.py BOOTMEND.EXE HOLD_DRIVE.EXE

- Standard input, output or error closed (the shell's <&-, >&- and 2>&-)
  on a real drive and on a floppy image: the output (where it is open) and
  the status as ever, the drive byte for byte as it was after a refusal,
  and after a run that writes the boot sector as it was and fsck.fat -n
  clean.
- Ctrl-C (SIGINT) at the prompt and while the run waits for its drive,
  which it says before it waits: status 1, the files as they were.
- A letter mapped to nothing and one whose folder is gone: the run's own
  message, the line that says the drive does not exist or holds no disk,
  and status 1, at once.
- An image that QEMU, or an open file description lock of another host
  process, holds: refused, byte for byte as it was.
- The hidden and system attributes of a real drive's config.sys (which Wine
  keeps in the attribute user.DOSATTRIB) are kept; read-only is not copied
  onto config.tmp.

Both standard input and output closed before Wine starts is not run: Wine
then puts descriptors of its own there, and a line the program prints ends
it (the manual page says so).  Wine is run as tests/e2e/support/wine.py says."""
import fcntl
import os
import signal
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import (CLOSED_CASES, CLOSINGS, crlf, NEW, NOT_REMOVED, OLD,  # noqa: E402
                           PROMPT_A, reason)
from support.lines import said  # noqa: E402
from support.runner import (check, FAILURES, folder_files, lay, read_line,  # noqa: E402
                            report_cases, wait_for, waiting)
from support.volumes import (check_left, FloppyDrive, FolderDrive, need_volume_tools,  # noqa: E402
                             QEMU, qemu_attached)
from support.wine import built_programs, windows_path, Wine  # noqa: E402

PROGRAMS = built_programs()
need_volume_tools()
WINE = Wine(PROGRAMS)

IN_USE = "Unable to create config.sys\n" + said("image_in_use")
F_OFD_GETLK, F_OFD_SETLK = 36, 37  # Linux's numbers, which Python may not name
skipped = []


class RealDrive(FolderDrive):
    def __init__(self, letter, files):
        super().__init__(WINE.new_folder("drive-" + letter.lower()), files, WINE.owner)
        WINE.point_drive(letter, self.path)
        self.env = {}


class ImageDrive(FloppyDrive):
    def __init__(self, letter, files):
        super().__init__(os.path.join(WINE.new_folder("image"), "floppy.img"), files)
        WINE.own(self.path)
        self.env = {"BOOTMEND_DRIVE_" + letter: windows_path(self.path)}


def run_closed(closing, letter, env):
    """A run of the program with the shell's closing of descriptors before
    Wine starts."""
    command = ["sh", "-c", f'exec "$@" {closing}', "sh", WINE.wine, WINE.programs["bootmend.exe"],
               letter.lower()]
    return subprocess.run(command, env=dict(WINE.env, **env), cwd=WINE.root,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=WINE.timeout,
                          **WINE.as_user)


def closed_descriptors():
    for kind, drive_kind, make in [("real drive", "windows", RealDrive),
                                   ("floppy image", "image", ImageDrive)]:
        for closing_name, closing, output_open in CLOSINGS:
            for name, letter, files, (core, why), status, after in CLOSED_CASES:
                title = f"{name}, {closing_name} ({kind})"
                stdout = core + reason(why, drive_kind, letter)
                drive = make(letter, files)
                before = drive.whole()
                p = run_closed(closing, letter, drive.env)
                trouble = WINE.trouble(p.returncode, p.stderr)
                if trouble is not None:
                    FAILURES.append(f"{title}: {trouble}")
                check(title, "status", p.returncode, status)
                check(title, "stdout", p.stdout, crlf(stdout) if output_open else b"")
                check_left(title, drive, before, after)
                WINE.point_drive(letter, None)


def interrupt(p):
    """Ctrl-C, and the wait for the run to end of it before its standard
    input is closed: Wine hands the Ctrl-C to the run's handler a moment
    later, and an input that ends first lets a run at the prompt go on."""
    p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=WINE.timeout)
    except subprocess.TimeoutExpired:
        pass  # finish() reports the run that did not end


def interrupted():
    """Ctrl-C at the prompt, and while the run waits for its drive."""
    name = "ctrl-c at the prompt"
    folder = WINE.new_folder("drive-a")
    lay(folder, {"CONFIG.SYS": OLD}, owner=WINE.owner)
    WINE.point_drive("A", folder)
    p = WINE.start("bootmend.exe", ["a"])
    if read_line(name, p, crlf(PROMPT_A), within=WINE.timeout):
        interrupt(p)
    else:
        p.kill()
    check(name, "run", WINE.finish(name, p), (b"", 1))
    check(name, "files", folder_files(folder), {"CONFIG.SYS": OLD})

    name = "ctrl-c while waiting for the drive"
    folder = WINE.new_folder("drive-e")
    lay(folder, {"CONFIG.SYS": OLD}, owner=WINE.owner)
    WINE.point_drive("E", folder)
    holder = WINE.start("hold_drive.exe", ["e"])
    if read_line(name, holder, b"held\r\n", within=WINE.timeout):
        p = WINE.start("bootmend.exe", ["e"])
        if read_line(name, p, crlf(waiting("E")), within=WINE.timeout):
            interrupt(p)
        else:
            p.kill()
        check(name, "run", WINE.finish(name, p), (b"", 1))
        check(name, "holder", WINE.finish(name + " (holder)", holder), (b"", 0))
    else:
        holder.kill()
        WINE.finish(name + " (holder)", holder)
    check(name, "files", folder_files(folder), {"CONFIG.SYS": OLD})
    WINE.point_drive("A", None)
    WINE.point_drive("E", None)


def letters_without_drives():
    gone = os.path.join(WINE.new_folder("gone"), "folder")
    WINE.point_drive("G", gone)
    WINE.point_drive("H", None)
    for letter, what in [("G", "a letter whose folder is gone"), ("H", "a letter mapped to nothing")]:
        check(what, "run", WINE.finish(what, WINE.start("bootmend.exe", [letter.lower()])),
              (crlf("Unable to create config.sys\n" + said("no_such_drive", letter)), 1))
    check("a letter whose folder is gone", "nothing made", os.path.lexists(gone), False)
    WINE.point_drive("G", None)


def ofd_read_lock(path):
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 100, 1, 0))
    return fd


def refused(name, drive):
    """A run on the image drive D is refused and changes no byte of it."""
    before = drive.whole()
    ran = WINE.finish(name, WINE.start("bootmend.exe", ["d"], env=drive.env))
    check(name, "run", ran, (crlf(IN_USE), 1))
    check(name, "image unchanged", drive.whole() == before, True)


def busy_images():
    drive = ImageDrive("D", {"CONFIG.SYS": OLD})
    fd = ofd_read_lock(drive.volume.path)
    refused("an image another host process holds a lock on", drive)
    os.close(fd)
    name = "an image QEMU has attached"
    if QEMU is None:
        skipped.append(f"{name}: qemu-system-i386 is missing (qemu-system-x86)")
        return
    qemu = qemu_attached(drive.volume.path)
    try:
        # Asked, never taken: a lock of this test's would keep QEMU from
        # starting.
        probe = os.open(drive.volume.path, os.O_RDWR)
        question = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)

        def qemu_holds():
            answer = fcntl.fcntl(probe, F_OFD_GETLK, question)
            return struct.unpack("hhqqi4x", answer)[0] != fcntl.F_UNLCK or qemu.poll() is not None
        held = wait_for(qemu_holds, WINE.timeout)
        os.close(probe)
        check(name, "QEMU holds the image", bool(held) and qemu.poll() is None, True)
        if held and qemu.poll() is None:
            refused(name, drive)
    finally:
        qemu.kill()
        qemu.communicate()


def dos_attributes(path):
    try:
        return int(os.getxattr(path, "user.DOSATTRIB"), 16)
    except OSError:
        return 0


def attributes_kept():
    name = "hidden and system attributes kept"
    folder = WINE.new_folder("drive-d")
    lay(folder, {"CONFIG.SYS": OLD}, owner=WINE.owner)
    config = os.path.join(folder, "CONFIG.SYS")
    hidden_system = 0x2 | 0x4
    try:
        os.setxattr(config, "user.DOSATTRIB", b"0x%x" % hidden_system)
    except OSError as e:
        skipped.append(f"{name}: the folder takes no user attributes ({e})")
        return
    WINE.point_drive("D", folder)
    check(name, "run", WINE.finish(name, WINE.start("bootmend.exe", ["d"])), (b"", 0))
    check(name, "files", folder_files(folder), {"CONFIG.SYS": NEW})
    check(name, "attributes", dos_attributes(config) & hidden_system, hidden_system)

    name = "read-only not copied"
    folder = WINE.new_folder("drive-d")
    lay(folder, {"CONFIG.SYS": OLD}, ["CONFIG.SYS"], WINE.owner)
    WINE.point_drive("D", folder)
    check(name, "run", WINE.finish(name, WINE.start("bootmend.exe", ["d"])),
          (crlf(NOT_REMOVED + reason("read-only config.sys", "windows")), 1))
    check(name, "files", folder_files(folder), {"CONFIG.SYS": OLD, "CONFIG.TMP": NEW})
    temp = [n for n in os.listdir(folder) if n.upper() == "CONFIG.TMP"]
    check(name, "config.tmp writable",
          [os.stat(os.path.join(folder, n)).st_mode & 0o200 for n in temp], [0o200])
    WINE.point_drive("D", None)


def main():
    try:
        WINE.make_prefix()
        closed_descriptors()
        interrupted()
        letters_without_drives()
        busy_images()
        attributes_kept()
    finally:
        WINE.close()
    return report_cases("windows host", skipped)


sys.exit(main())
