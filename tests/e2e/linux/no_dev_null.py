#!/usr/bin/env python3
"""Runs the Linux program with standard input, output or error closed where
/dev/null cannot be opened: in a mount namespace of its own (unshare -m, as
root) whose /dev is an empty tmpfs.  A closed descriptor would be taken by
the drive's folder, image or file, so the run does nothing: it ends with
status 1, says which descriptor is closed on standard output where that is
open (and prints nothing where it is not), and leaves the drive byte for
byte as it was.  With all three open the same namespace runs as any other.
Outside CI, without root or unshare the runner is skipped."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD  # noqa: E402
from support.runner import check, clean_env, HANG, missing_tool, report  # noqa: E402
from support.volumes import check_left, FloppyDrive, FolderDrive, need_volume_tools  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
INPUT = (b"Standard input is closed and /dev/null cannot be opened in its place: "
         b"run BOOTMEND with standard input open.\n")
ERRORS = (b"Standard error is closed and /dev/null cannot be opened in its place: "
          b"run BOOTMEND with standard error open.\n")

# name, the shell's closing of descriptors, what standard output holds
# (None: it is closed), the status, the files afterwards (None: the drive
# byte for byte as it was).
CASES = [
    ("input closed", "<&-", INPUT, 1, None),
    ("errors closed", "2>&-", ERRORS, 1, None),
    ("input and errors closed", "<&- 2>&-", INPUT, 1, None),
    ("output closed", ">&-", None, 1, None),
    ("input and output closed", "<&- >&-", None, 1, None),
    ("nothing closed", "", b"", 0, {"CONFIG.SYS": NEW}),
]


def run(closing, drive):
    """The program run in a namespace of its own where /dev is an empty
    tmpfs, which goes with the namespace when the run ends."""
    script = f'mount -t tmpfs -o size=16k,mode=755 bootmend-no-dev /dev && exec "$0" d {closing}'
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                           PROGRAM], stdin=subprocess.DEVNULL, capture_output=True,
                          env=clean_env(D=drive.path), timeout=HANG)


def folder_drive(top):
    os.mkdir(os.path.join(top, "d"))
    return FolderDrive(os.path.join(top, "d"), {"CONFIG.SYS": OLD})


def image_drive(top):
    return FloppyDrive(os.path.join(top, "floppy.img"), {"CONFIG.SYS": OLD})


def main():
    if os.geteuid() != 0:
        missing_tool("not root: a mount namespace of its own needs root")
    if shutil.which("unshare") is None:
        missing_tool("unshare is missing (util-linux)")
    need_volume_tools()
    for kind, make in [("folder", folder_drive), ("floppy image", image_drive)]:
        for name, closing, stdout, status, after in CASES:
            title = f"{name}, no /dev/null ({kind})"
            with tempfile.TemporaryDirectory() as top:
                drive = make(top)
                before = drive.whole()
                p = run(closing, drive)
                check(title, "status and output",
                      (p.returncode, p.stdout, p.stderr), (status, stdout or b"", b""))
                check_left(title, drive, before, after)
    # The namespace's /dev went with it.
    check("after the runs", "/dev/null", os.path.exists("/dev/null"), True)
    return report("linux without /dev/null")


sys.exit(main())
