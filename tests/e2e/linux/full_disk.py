#!/usr/bin/env python3
"""Runs the Linux program on really full disks: a small tmpfs, filled up to
a given room for data or for files, serves as the drive.  A full disk must
never cost the configuration, nor leave a half-written config.sys or
config.tmp behind, and the line after the core's says the disk is full.
Needs root for the mount; exits 77 (skipped) without."""
import errno
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.runner import FAILURES, report, run_on  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
PAGE = 4096

# Long enough that the new content needs several pages of the disk.
OLD = b"".join(b"device=c:\\drivers\\driver%03d.sys /x\r\n" % i for i in range(600)) + b"files=5\r\n"
NEW = OLD.upper().replace(b"FILES=5\r\n", b"FILES=15\r\n")

# What the drive says after the core's line on a full disk.
FULL = b"Drive D has no room left: make room on it and run BOOTMEND again.\n"

# name, config.sys before (None: none), what the disk is filled to ("pages",
# n: n pages free for data; "files", n: n more files can be made), then
# output, status and config.sys afterwards.
CASES = [
    ("no room for config.tmp", OLD, ("pages", 3),
     b"Error in writing temp file. \n" + FULL, 1, OLD),
    ("just room for config.tmp", OLD, ("pages", -(-len(NEW) // PAGE)), b"", 0, NEW),
    ("no file can be made for config.tmp", OLD, ("files", 0),
     b"Unable ot open Temp file\n" + FULL, 1, OLD),
    ("config.sys made, its line cannot be written", None, ("pages", 0),
     b"Unable to create config.sys\n" + FULL, 1, None),
    ("no file can be made for config.sys", None, ("files", 0),
     b"Unable to create config.sys\n" + FULL, 1, None),
]


def fill(folder, kind, room):
    """Fills the disk until only room pages, or room more files, are left."""
    if kind == "files":
        n = 0
        while True:
            try:
                open(os.path.join(folder, "filler%05d" % n), "wb").close()
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
            n += 1
    else:
        fill_pages(folder, room)
    free = os.statvfs(folder)
    left = free.f_favail if kind == "files" else free.f_bavail
    if left != room:
        raise RuntimeError(f"the disk was filled to {left} free {kind}, not {room}")


def fill_pages(folder, room):
    filler = os.path.join(folder, "filler")
    with open(filler, "wb", buffering=0) as f:
        while True:
            try:
                f.write(b"\0" * PAGE)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
    size = os.path.getsize(filler) // PAGE * PAGE
    os.truncate(filler, size - room * PAGE)


def contents(folder):
    result = {}
    for name in os.listdir(folder):
        if not name.startswith("filler"):
            with open(os.path.join(folder, name), "rb") as f:
                result[name.upper()] = f.read()
    return result


def run_case(name, before, filled, stdout, status, after):
    failures = []
    top = tempfile.mkdtemp()
    try:
        # Room for config.sys and the filler, and a few files for the folder.
        size = (len(OLD) // PAGE + 12) * PAGE
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},nr_inodes=16,mode=755",
                        "tmpfs", top], check=True)
        try:
            if before is not None:
                with open(os.path.join(top, "config.sys"), "wb") as f:
                    f.write(before)
            fill(top, *filled)
            p = run_on(PROGRAM, top)
            expected = {} if after is None else {"CONFIG.SYS": after}
            for what, got, want in [("stdout", p.stdout, stdout), ("status", p.returncode, status),
                                    ("stderr", p.stderr, b""), ("files", contents(top), expected)]:
                if got != want:
                    shown = got if what != "files" else {k: len(v) for k, v in got.items()}
                    failures.append(f"{name}: {what}: got {shown!r:.200}")
        finally:
            subprocess.run(["umount", top], check=True)
    finally:
        os.rmdir(top)
    return failures


def main():
    if os.geteuid() != 0:
        print("mounting a tmpfs needs root: skipped")
        return 77
    for case in CASES:
        FAILURES.extend(run_case(*case))
    return report("linux full disk")


sys.exit(main())
