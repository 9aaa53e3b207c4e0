#!/usr/bin/env python3
"""Runs the Windows program under Wine on a real drive whose writes come out
short and whose flush fails, and on a disk image whose flush fails, and
checks that each run fails before the old config.sys is deleted: usage:
windows/faults.py BOOTMEND.EXE HOLD_DRIVE.EXE

Under Wine the program's WriteFile and FlushFileBuffers on a file of a
drive's folder are a write() and an fsync() on the file's descriptor in the
program's own Wine process (the Wine server only hands it the descriptor),
so the faults are made there:

- a short write: the process runs with a file-size limit (RLIMIT_FSIZE)
  and SIGXFSZ ignored, so that a write() past the limit writes what fits
  and returns that count, and the next returns EFBIG;
- a failed flush: the process runs under strace, which fails its fsync()
  on config.tmp (or on the image) with EIO.

Each run must end with status 1, the core's line and the drive's line of
why, and the drive's folder as it was; a run without the fault then brings
config.sys to its new content.  Without strace the flush's cases are
skipped (77 where nothing failed), and fail under CI.  Wine is run as
tests/e2e/support/wine.py says."""
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import crlf  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import check, folder_files, lay, report_cases, snapshot  # noqa: E402
from support.strace import strace, strace_missing  # noqa: E402
from support.volumes import floppy, need_volume_tools  # noqa: E402
from support.wine import built_programs, windows_path, Wine  # noqa: E402

WINE = Wine(built_programs())
NOT_WRITTEN = "Error in writing temp file. \n"
# A config.sys longer than the file-size limit, which falls within the
# program's first write of config.tmp, and what the program makes of it.
LINES = b"".join(b"device=c:\\drivers\\driver%03d.sys /x\r\n" % i for i in range(200))
OLD = LINES + b"files=10\r\n"
NEW = LINES.upper() + b"FILES=15\r\n"
LIMIT = 7 * 512
skipped = []


def short_writes(folder):
    """The prefix that runs a command with the file-size limit and SIGXFSZ
    ignored: a shell sets both, as Python's own start of a program sets
    SIGXFSZ back to its default."""
    del folder  # the limit holds for every file
    return ["/bin/sh", "-c", f'trap "" XFSZ; ulimit -f {LIMIT // 512}; exec "$@"', "sh"]


def failing_flush(error):
    """The prefix of a folder that runs a command under strace, its fsync()
    on the folder's config.tmp failed with the error."""
    return lambda folder: strace("fsync:error=" + error, calls="fsync",
                                 paths=[os.path.join(os.path.realpath(folder), "config.tmp")])


# name, the prefix of the fault (of the drive's folder), whether it needs
# strace, the output.
CASES = [
    ("a short write", short_writes, False, NOT_WRITTEN + said("full")),
    # Wine gives an I/O error as the device not ready, which Windows gives
    # for a drive whose disk has gone.
    ("a flush that fails with an I/O error", failing_flush("EIO"), True,
     NOT_WRITTEN + said("no_such_drive", "D")),
    ("a flush that finds no room", failing_flush("ENOSPC"), True, NOT_WRITTEN + said("full")),
    # An error that no line of the drive's is about is still said, by its
    # number: Wine gives a quota's end as a device that failed (31).
    ("a flush that meets the quota", failing_flush("EDQUOT"), True,
     NOT_WRITTEN + said("unknown_error", "D", "Windows error 31")),
]


def run(name, command):
    p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=WINE.env, cwd=WINE.root, **WINE.as_user)
    return WINE.finish(name, p)


def run_case(name, fault, stdout):
    folder = WINE.new_folder("drive-d")
    lay(folder, {"CONFIG.SYS": OLD}, owner=WINE.owner)
    WINE.point_drive("D", folder)
    before = snapshot(folder)
    command = [WINE.wine, WINE.programs["bootmend.exe"], "d"]
    check(name, "run", run(name, fault(folder) + command), (crlf(stdout), 1))
    check(name, "folder unchanged", snapshot(folder), before)
    check(name, "run without the fault", run(name + ", then without it", command), (b"", 0))
    check(name, "files after the run without the fault", folder_files(folder),
          {"CONFIG.SYS": NEW})
    WINE.point_drive("D", None)


# name, strace's fault of the flushes of a disk image (FlushFileBuffers on
# the image is an fsync() of its descriptor), which flush of the run fails,
# and the output.
IMAGE_CASES = [
    ("an image whose first flush fails", "EIO", 1,
     NOT_WRITTEN + said("image_unwritable", "D")),
    ("an image whose flush before the delete fails", "EIO", 2,
     NOT_WRITTEN + said("image_unwritable", "D")),
]


def lost_clusters_only(found):
    """Whether what fsck.fat found is lost clusters at most: the chain a run
    wrote before the flush that failed, which nothing points at."""
    parts = [p for p in found.removeprefix("status 1: ").split(" / ") if p.strip()]
    return all(re.fullmatch(r"Reclaimed \d+ unused clusters \(\d+ bytes\)\.|Leaving filesystem "
                            r"unchanged\.|.*: \d+ files, \d+/\d+ clusters", p) for p in parts)


def run_image_case(name, error, when, stdout):
    """A run on a floppy image whose flush number when fails: status 1, the
    lines, and config.sys as it was; the run after it, without the fault,
    brings it to its new content, leaving lost clusters at most."""
    volume = floppy(1440)(os.path.join(WINE.new_folder("image"), "floppy.img"))
    volume.put("CONFIG.SYS", OLD)
    WINE.own(volume.path)
    command = [WINE.wine, WINE.programs["bootmend.exe"], "d"]
    env_command = ["env", "BOOTMEND_DRIVE_D=" + windows_path(volume.path)] + command
    fault = strace(f"fsync:error={error}:when={when}", calls="fsync",
                   paths=[os.path.realpath(volume.path)])
    check(name, "run", run(name, fault + env_command), (crlf(stdout), 1))
    check(name, "config.sys as it was", volume.files().get("CONFIG.SYS"), OLD)
    check(name, "run without the fault", run(name + ", then without it", env_command), (b"", 0))
    check(name, "files after the run without the fault", volume.files(), {"CONFIG.SYS": NEW})
    found = volume.fsck()
    check(name, f"fsck.fat finds lost clusters at most: {found}", lost_clusters_only(found), True)


def main():
    no_strace = strace_missing()
    try:
        WINE.make_prefix()
        for name, fault, traced, stdout in CASES:
            if traced and no_strace is not None:
                skipped.append(f"{name}: {no_strace}")
            else:
                run_case(name, fault, stdout)
        need_volume_tools()
        for name, error, when, stdout in IMAGE_CASES:
            if no_strace is not None:
                skipped.append(f"{name}: {no_strace}")
            else:
                run_image_case(name, error, when, stdout)
    finally:
        WINE.close()
    return report_cases("windows faults", skipped)


sys.exit(main())
