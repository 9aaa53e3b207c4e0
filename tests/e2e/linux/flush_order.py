#!/usr/bin/env python3
"""When the Linux program's folder drive puts config.tmp on the disk, read
from the system calls of its runs under strace (-y names the file of each
descriptor): config.tmp is synced (fsync or fdatasync), and then its
folder, before config.sys is deleted, so that the complete new file and its
name are on the disk when the old one goes; a created config.sys is synced
with its folder before the run ends.  The folder is synced again after the
delete, before config.tmp takes the name, and after the rename, before the
run ends: on a folder of a file system that keeps no order of its own (a
FAT disk mounted), the new name could otherwise reach the disk before the
old one has gone from it, and two entries of one name stand there.  A fault table can only fail the calls
a run makes, so a sync left out is seen here, by its absence.

Each failing sync ends the run as the table says: the output, the status,
the folder's files, and the call that failed is the sync of the file the
case names.  Outside CI, without strace the runner is skipped."""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import check, folder_files, HANG, lay, missing_tool, report  # noqa: E402
from support.strace import strace, strace_missing, traced_env  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
CALLS = "fsync,fdatasync,openat,unlinkat,unlink,renameat2,renameat,linkat,exit_group"
# A failed sync's line, and the drive's line after it, which says it failed.
IO_ERROR = said("io_error").encode()
NOT_WRITTEN = b"Error in writing temp file. \n" + IO_ERROR
CREATED = b"FILES=15\r\n"


def traced(folder, trace, *injections):
    return subprocess.run(strace(*injections, trace=trace, calls=CALLS) + ["-y", PROGRAM, "d"],
                          env=traced_env(D=folder), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=HANG)


def events(trace, folder):
    """The run's calls in order, each as (what, file, result): what is
    "sync", "delete", "rename" or "end", file the name in the folder (or
    "." for the folder itself) that the call is on, result its text after
    the "="."""
    folder = os.path.realpath(folder)
    found = []
    with open(trace, encoding="latin-1") as f:
        for line in f:
            call = re.match(r"\d+\s+(\w+)\((.*)\)\s+=\s+(.*)$", line.strip())
            if call is None:
                continue
            name, args, result = call.groups()
            if name in ("fsync", "fdatasync"):
                path = re.match(r"\d+<(.*)>$", args)
                what, file = "sync", path and path.group(1)
            elif name in ("unlinkat", "unlink"):
                what, file = "delete", re.search(r'"([^"]*)"', args).group(1)
            elif name.startswith("rename"):
                what, file = "rename", re.search(r'"([^"]*)"', args).group(1)
            elif name == "exit_group":
                what, file = "end", None
            else:
                continue
            if what == "sync" and file is not None:
                file = "." if file == folder else os.path.relpath(file, folder)
            found.append((what, file, result))
    return found


def first(found, what, file=None, after=-1):
    """The index of the first event of that kind (on that file) after the
    index given that succeeded (the end has no result), or None."""
    for n, (w, f, result) in enumerate(found):
        if n > after and w == what and (file is None or f == file) and (
                w == "end" or result.startswith("0")):
            return n
    return None


def order(name, found, made):
    """The sync of the file made and then of the folder come before the
    delete of config.sys (or the end of a run that deletes nothing)."""
    synced = first(found, "sync", made)
    folder_synced = first(found, "sync", ".", -1 if synced is None else synced)
    gone = first(found, "delete", "config.sys")
    end = first(found, "end") if gone is None else gone
    check(name, f"{made} synced", synced is not None, True)
    check(name, "its folder synced after it", folder_synced is not None, True)
    check(name, "the delete or the end seen", end is not None, True)
    if None not in (synced, folder_synced, end):
        check(name, "both before the delete or the end", folder_synced < end, True)


def settled(name, found):
    """The folder is synced after the delete of config.sys, before the
    rename of config.tmp, and again after the rename, before the end."""
    gone = first(found, "delete", "config.sys")
    check(name, "config.sys deleted", gone is not None, True)
    if gone is None:
        return
    renamed = first(found, "rename", "config.tmp", gone)
    check(name, "config.tmp renamed after the delete", renamed is not None, True)
    if renamed is None:
        return
    synced = first(found, "sync", ".", gone)
    check(name, "the folder synced between the delete and the rename",
          synced is not None and synced < renamed, True)
    synced = first(found, "sync", ".", renamed)
    end = first(found, "end", after=renamed)
    check(name, "the folder synced after the rename, before the end",
          None not in (synced, end) and synced < end, True)


# name, config.sys laid (None: none), the file the run makes, whether the
# run deletes config.sys and renames config.tmp.
ORDERS = [
    ("a rewrite", OLD, "config.tmp", True),
    ("a create", None, "config.sys", False),
]

# name, config.sys laid (None: none), the sync that fails (its number among
# the run's syncs, the file it must be on), strace's fault, and the
# outcome: status, output, the folder's files.
FAILURES = [
    ("config.tmp's sync fails", OLD, 1, "config.tmp", "error=EIO",
     1, NOT_WRITTEN, {"CONFIG.SYS": OLD}),
    ("the folder's sync before the delete fails", OLD, 2, ".", "error=EIO",
     1, NOT_WRITTEN, {"CONFIG.SYS": OLD}),
    ("a folder that cannot be synced", OLD, 2, ".", "error=EINVAL",
     0, b"", {"CONFIG.SYS": NEW}),
    ("a created config.sys's sync fails", None, 1, "config.sys", "error=EIO",
     1, b"Unable to create config.sys\n" + IO_ERROR, {}),
    # An error no line of the drive's is about is still said, by its name.
    ("config.tmp's sync fails with an error of no line's", OLD, 1, "config.tmp", "error=ENOLINK",
     1, b"Error in writing temp file. \n" + said("unknown_error", "D", "ENOLINK").encode(),
     {"CONFIG.SYS": OLD}),
]


def lay_drive(top, old):
    folder = os.path.join(top, "d")
    os.mkdir(folder)
    if old is not None:
        lay(folder, {"config.sys": old})
    return folder


def main():
    why = strace_missing()
    if why is not None:
        missing_tool(f"{why} (tools/packages/robust.txt)")
    for name, old, made, replaces in ORDERS:
        with tempfile.TemporaryDirectory() as top:
            folder = lay_drive(top, old)
            trace = os.path.join(top, "trace")
            p = traced(folder, trace)
            check(name, "run", (p.returncode, p.stdout), (0, b""))
            order(name, events(trace, folder), made)
            if replaces:
                settled(name, events(trace, folder))
    for name, old, n, file, fault, status, stdout, files in FAILURES:
        with tempfile.TemporaryDirectory() as top:
            folder = lay_drive(top, old)
            trace = os.path.join(top, "trace")
            p = traced(folder, trace, f"fsync:{fault}:when={n}")
            check(name, "run", (p.returncode, p.stdout, p.stderr), (status, stdout, b""))
            check(name, "files", folder_files(folder), files)
            failed = [f for what, f, result in events(trace, folder)
                      if what == "sync" and "(INJECTED)" in result]
            check(name, "the sync that failed", failed, [file])
    return report("linux flush order")


sys.exit(main())
