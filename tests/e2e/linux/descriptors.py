#!/usr/bin/env python3
"""Runs the Linux program with standard input, output or error closed, as a
shell's <&-, >&- and 2>&- leave them, on a drive that is a folder and on
one that is a floppy image.  A closed descriptor is the lowest free number,
which the drive's folder, image or a file of it would otherwise take: what
the run prints would then be written into the image's boot sector or into
a file of the folder.  Each case names what standard output (when it is
open) holds, the status, and what the drive holds afterwards: a refusal
leaves the drive byte for byte as it was; a run that writes leaves the
files the run makes, the boot sector as it was and fsck.fat -n clean."""
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import CLOSED_CASES, CLOSINGS, reason  # noqa: E402
from support.runner import check, clean_env, HANG, report  # noqa: E402
from support.volumes import check_left, FloppyDrive, FolderDrive, need_volume_tools  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])

def run(closing, letter, drive):
    # The shell closes the descriptors and then is the program.
    command = ["sh", "-c", f'exec "$0" "$1" {closing}', PROGRAM, letter.lower()]
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          env=clean_env(**{letter: drive}), timeout=HANG)


def folder_drive(top, files):
    os.mkdir(os.path.join(top, "d"))
    return FolderDrive(os.path.join(top, "d"), files)


class ImageDrive(FloppyDrive):
    def __init__(self, top, files):
        super().__init__(os.path.join(top, "floppy.img"), files)


def main():
    need_volume_tools()
    for kind, drive_kind, make in [("folder", "folder", folder_drive),
                                   ("floppy image", "image", ImageDrive)]:
        for closing_name, closing, output_open in CLOSINGS:
            for name, letter, files, (core, why), status, after in CLOSED_CASES:
                title = f"{name}, {closing_name} ({kind})"
                stdout = core + reason(why, drive_kind, letter)
                with tempfile.TemporaryDirectory() as top:
                    drive = make(top, files)
                    before = drive.whole()
                    p = run(closing, letter, drive.path)
                    check(title, "status", p.returncode, status)
                    check(title, "stdout", p.stdout, stdout.encode() if output_open else b"")
                    check(title, "stderr", p.stderr, b"")
                    check_left(title, drive, before, after)
    return report("linux closed descriptors")


sys.exit(main())
