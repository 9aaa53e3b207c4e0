#!/usr/bin/env python3
"""Runs the Windows program under Wine on drives it may not change, and
checks that the line after the core's says why and what to do:
usage: windows/refusals.py BOOTMEND.EXE HOLD_DRIVE.EXE

- bootmend a with no drive A (its prompt first): the drive does not exist
  or holds no disk;
- a drive whose root the user of the runs may not write (a folder of
  root's, Wine running as nobody);
- a drive on a read-only file system (a tmpfs remounted read-only), whose
  writes Wine denies as it denies a user's (Windows itself says a
  write-protected disk is one, and so does the program then);
- a drive with no room left (a full tmpfs);
- a config.sys another program has open and shares with nobody (held by
  hold_drive.exe).

Each case names the exact output and status, and the drive's folder must
be as it was.  The cases of a user and of the mounts need root: without it
they are skipped (77 where nothing failed), and fail under CI.  A
read-only config.sys and config.tmp are the shared cases', a link, a FIFO
or a device in their place scenarios.py's.  Wine is run as
tests/e2e/support/wine.py says."""
import contextlib
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import crlf, OLD, PROMPT_A  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import (check, folder_files, lay, read_line, report_cases,  # noqa: E402
                            snapshot)
from support.wine import built_programs, Wine  # noqa: E402

WINE = Wine(built_programs())
IS_ROOT = os.geteuid() == 0
CANNOT_CREATE = "Unable to create config.sys\n"
NO_TEMP = "Unable ot open Temp file\n"
NOT_WRITTEN = "Error in writing temp file. \n"
# Long enough that the new content does not fit the room a full disk has.
LONG = b"".join(b"device=c:\\drivers\\driver%03d.sys /x\r\n" % i for i in range(600)) + OLD
skipped = []


def mount(*args):
    subprocess.run(["mount", *args], check=True, capture_output=True, timeout=WINE.timeout)


@contextlib.contextmanager
def roots_folder(files):
    """A folder of root's that the user of the runs may read, not write."""
    folder = WINE.new_folder("roots")
    os.chown(folder, 0, 0)
    os.chmod(folder, 0o755)
    lay(folder, files)
    yield folder


@contextlib.contextmanager
def tmpfs(files, read_only=False, size="1m"):
    """A tmpfs of the user of the runs, its files laid, read-only or with
    what room is left after them taken by a filler."""
    folder = WINE.new_folder("tmpfs")
    mount("-t", "tmpfs", "-o", f"size={size},mode=755", "tmpfs", folder)
    try:
        WINE.own(folder)
        lay(folder, files, owner=WINE.owner)
        if read_only:
            mount("-o", "remount,ro", folder)
        else:
            with open(os.path.join(folder, "FILLER"), "wb", buffering=0) as f:
                with contextlib.suppress(OSError):
                    while True:
                        f.write(bytes(4096))
            WINE.own(os.path.join(folder, "FILLER"))
        yield folder
    finally:
        subprocess.run(["umount", folder], check=True, timeout=WINE.timeout)


def run_on(name, folder_of, files, stdout):
    with folder_of(files) as folder:
        WINE.point_drive("D", folder)
        before = snapshot(folder)
        check(name, "run", WINE.finish(name, WINE.start("bootmend.exe", ["d"])),
              (crlf(stdout), 1))
        check(name, "folder unchanged", snapshot(folder), before)
        WINE.point_drive("D", None)


# name, the drive's folder, its files, the output.
CASES = [
    ("a root the user may not write, no config.sys", roots_folder, {},
     CANNOT_CREATE + said("root_denied")),
    ("a root the user may not write, its config.sys", roots_folder, {"CONFIG.SYS": OLD},
     NO_TEMP + said("root_denied")),
    ("a read-only file system, no config.sys", lambda files: tmpfs(files, read_only=True), {},
     CANNOT_CREATE + said("root_denied")),
    ("a read-only file system, its config.sys", lambda files: tmpfs(files, read_only=True),
     {"CONFIG.SYS": OLD}, NO_TEMP + said("root_denied")),
    ("a full disk, no config.sys", tmpfs, {}, CANNOT_CREATE + said("full")),
    ("a full disk, its config.sys", tmpfs, {"CONFIG.SYS": LONG}, NOT_WRITTEN + said("full")),
]


def no_drive_a():
    """bootmend a on a machine with no drive A: the prompt, the core's
    line, and why."""
    name = "bootmend a with no drive A"
    WINE.point_drive("A", None)
    check(name, "run", WINE.finish(name, WINE.start("bootmend.exe", ["a"]), b"\r\n"),
          (crlf(PROMPT_A + CANNOT_CREATE + said("no_such_drive", "A")), 1))


def held_by_another_program():
    """A config.sys another program holds, shared with nobody: the run says
    so, and the file is as it was."""
    name = "config.sys open in another program"
    folder = WINE.new_folder("drive-d")
    lay(folder, {"CONFIG.SYS": OLD}, owner=WINE.owner)
    WINE.point_drive("D", folder)
    holder = WINE.start("hold_drive.exe", ["D:\\CONFIG.SYS"])
    if read_line(name, holder, b"held\r\n", within=WINE.timeout):
        check(name, "run", WINE.finish(name, WINE.start("bootmend.exe", ["d"])),
              (crlf(CANNOT_CREATE + said("file_in_use", "D", "config.sys")), 1))
        check(name, "holder", WINE.finish(name + " (holder)", holder), (b"", 0))
    else:
        holder.kill()
        WINE.finish(name + " (holder)", holder)
    check(name, "files", folder_files(folder), {"CONFIG.SYS": OLD})
    WINE.point_drive("D", None)


def main():
    try:
        WINE.make_prefix()
        no_drive_a()
        held_by_another_program()
        for case in CASES:
            if IS_ROOT:
                run_on(*case)
            else:
                skipped.append(f"{case[0]}: needs root")
    finally:
        WINE.close()
    return report_cases("windows refusals", skipped)


sys.exit(main())
