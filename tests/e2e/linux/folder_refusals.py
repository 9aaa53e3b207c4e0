#!/usr/bin/env python3
"""Runs the Linux program on folders it may not change, and checks that
the line after the core's says why, as the system said it at the call that
failed, and what to do: a folder another user owns (run as the user
nobody), a config.sys another user may not read, a read-only file system
(a tmpfs remounted read-only) and a read-only bind mount of a writable
folder.  Each case names the exact output and status, and the folder must
be as it was, entry for entry.  A full disk is full_disk.py's, links, FIFOs
and devices are hostile_layouts.py's.  Needs root, for the user nobody and
the mounts: skipped (77) without, a failure under CI."""
import contextlib
import os
import pwd
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import OLD  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import (as_user, check, clean_env, copy_for_all, HANG,  # noqa: E402
                            missing_tool, report, snapshot)

PROGRAM = os.path.abspath(sys.argv[1])
NOBODY = pwd.getpwnam("nobody")
CANNOT_CREATE = "Unable to create config.sys\n"
NO_TEMP = "Unable ot open Temp file\n"


def lay(folder, files, mode=0o644):
    for name, data in files.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)


@contextlib.contextmanager
def roots_folder(top, files):
    """A folder of root's that others may read but not write."""
    folder = os.path.join(top, "d")
    os.mkdir(folder, 0o755)
    lay(folder, files)
    yield folder


@contextlib.contextmanager
def unreadable_config(top, files):
    """A folder of nobody's, and in it a config.sys of root's that only
    root may read."""
    folder = os.path.join(top, "d")
    os.mkdir(folder, 0o755)
    os.chown(folder, NOBODY.pw_uid, NOBODY.pw_gid)
    lay(folder, files, 0o600)
    yield folder


def mount(*args):
    subprocess.run(["mount", *args], check=True, capture_output=True, timeout=HANG)


@contextlib.contextmanager
def read_only_tmpfs(top, files):
    """A tmpfs, its files laid, then remounted read-only."""
    folder = os.path.join(top, "d")
    os.mkdir(folder)
    mount("-t", "tmpfs", "-o", "size=1m,mode=755", "tmpfs", folder)
    try:
        lay(folder, files)
        mount("-o", "remount,ro", folder)
        yield folder
    finally:
        subprocess.run(["umount", folder], check=True, timeout=HANG)


@contextlib.contextmanager
def read_only_bind(top, files):
    """A writable folder, reached through a read-only bind mount of it."""
    writable = os.path.join(top, "writable")
    folder = os.path.join(top, "d")
    os.mkdir(writable)
    os.mkdir(folder)
    lay(writable, files)
    mount("--bind", writable, folder)
    try:
        mount("-o", "remount,bind,ro", folder)
        yield folder
    finally:
        subprocess.run(["umount", folder], check=True, timeout=HANG)


# name, the folder, its files, whether nobody runs the program, the output.
CASES = [
    ("another user's folder, no config.sys", roots_folder, {}, True,
     CANNOT_CREATE + said("root_denied")),
    ("another user's folder, its config.sys readable", roots_folder, {"config.sys": OLD}, True,
     NO_TEMP + said("root_denied")),
    ("a config.sys another user may not read", unreadable_config, {"CONFIG.SYS": OLD}, True,
     CANNOT_CREATE + said("file_denied", "D", "CONFIG.SYS")),
    ("a read-only file system, no config.sys", read_only_tmpfs, {}, False,
     CANNOT_CREATE + said("read_only_fs")),
    ("a read-only file system, its config.sys", read_only_tmpfs, {"config.sys": OLD}, False,
     NO_TEMP + said("read_only_fs")),
    ("a read-only bind mount, its config.sys", read_only_bind, {"config.sys": OLD}, False,
     NO_TEMP + said("read_only_fs")),
    ("a read-only bind mount, its config.sys, as another user", read_only_bind,
     {"config.sys": OLD}, True, NO_TEMP + said("read_only_fs")),
]


def run_case(program, name, folder_of, files, as_nobody, stdout):
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        with folder_of(top, files) as folder:
            before = snapshot(folder)
            p = subprocess.run(as_user(NOBODY if as_nobody else None) + [program, "d"],
                               env=clean_env(D=folder), stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=HANG)
            check(name, "run", (p.returncode, p.stdout.decode(), p.stderr), (1, stdout, b""))
            check(name, "folder unchanged", snapshot(folder), before)


def main():
    if os.geteuid() != 0:
        missing_tool("the user nobody and the mounts need root")
    with tempfile.TemporaryDirectory() as top:
        program = copy_for_all(PROGRAM, top)
        for case in CASES:
            run_case(program, *case)
    return report("linux folders that refuse")


if __name__ == "__main__":
    sys.exit(main())
