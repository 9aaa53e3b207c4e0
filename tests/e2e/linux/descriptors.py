#!/usr/bin/env python3
"""Runs the Linux program with standard input, output or error closed, as a
shell's <&-, >&- and 2>&- leave them, on a drive that is a folder and on
one that is a floppy image.  A closed descriptor is the lowest free number,
which the drive's folder, image or a file of it would otherwise take: what
the run prints would then be written into the image's boot sector or into
a file of the folder.  Each case names what standard output (when it is
open) holds, the status, and what the drive holds afterwards: a refusal
leaves the drive byte for byte as it was; a run that writes leaves the
files the run makes, the boot sector as it was and fsck.fat -n clean.

Standard output may also be a pipe whose reader has gone, as when the
command it was piped to ended: what the run prints is then lost, and the
run goes on to its end, its prompt for drive A or the line of a delete
that failed (before the rename) included."""
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import CLOSED_CASES, CLOSINGS, NEW, OLD, reason  # noqa: E402
from support.runner import check, clean_env, folder_files, HANG, lay, report  # noqa: E402
from support.volumes import check_left, FloppyDrive, FolderDrive, need_volume_tools  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])

def run(closing, letter, drive):
    # The shell closes the descriptors and then is the program.
    command = ["sh", "-c", f'exec "$0" "$1" {closing}', PROGRAM, letter.lower()]
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          env=clean_env(**{letter: drive}), timeout=HANG)


def run_into_gone_reader(letter, folder):
    """A run whose standard output is a pipe with no reader left."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return subprocess.run([PROGRAM, letter.lower()], stdin=subprocess.DEVNULL, stdout=writer,
                              stderr=subprocess.PIPE, env=clean_env(**{letter: folder}),
                              timeout=HANG)
    finally:
        os.close(writer)


# name, the drive's letter, its files, the read-only ones, the status, the
# files after.
GONE_READER_CASES = [
    ("the prompt for drive A", "A", {"CONFIG.SYS": OLD}, (), 0, {"CONFIG.SYS": NEW}),
    ("a read-only config.sys's lines", "D", {"CONFIG.SYS": OLD}, ("CONFIG.SYS",), 1,
     {"CONFIG.SYS": OLD, "CONFIG.TMP": NEW}),
]


def gone_reader_cases():
    for name, letter, files, read_only, status, after in GONE_READER_CASES:
        title = f"{name}, standard output's reader gone"
        with tempfile.TemporaryDirectory() as top:
            folder = os.path.join(top, "d")
            os.mkdir(folder)
            lay(folder, files, read_only)
            p = run_into_gone_reader(letter, folder)
            check(title, "status", p.returncode, status)
            check(title, "stderr", p.stderr, b"")
            check(title, "files", folder_files(folder), after)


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
    gone_reader_cases()
    return report("linux closed descriptors")


sys.exit(main())
