#!/usr/bin/env python3
"""Runs the Linux program on a folder whose config.sys or config.tmp is
swapped between the run's listing of the folder and its use of the name:
strace stops the run right after the listing (or the call) that comes
before the open, create or rename of the name, the case puts a link, a FIFO
or a hard link to a file outside the drive in the name's place, and the
run goes on.  What the listing saw is then no longer there, and only the
open's own flags and checks keep the run from following a link to the
outside file (and copying it into the drive), from reading a FIFO as
config.sys, from writing into the outside file through a hard link, and
from replacing a name that came since.

Each case names the exact outcome: the output, the status, every entry of
the drive's folder, and the outside folder, whose files must never change.
The call to stop at is counted in a run without the swap on a copy of the
folder.  Outside CI, without strace the runner is skipped."""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD  # noqa: E402
from support.runner import check, HANG, missing_tool, report, snapshot, wait_for  # noqa: E402
from support.strace import (go_on, stopped_in, strace, strace_missing, traced_env,  # noqa: E402
                            traced_program)

PROGRAM = os.path.abspath(sys.argv[1])
SECRET = b"root's own secret\n"
VICTIM = b"a file outside the drive\n"
CALLS = "getdents64,openat,unlinkat,renameat2,renameat"


def link_to_secret(name):
    """Puts a link to the outside secret (mode 0600) in the name's place, in
    one rename."""
    def swap(folder, outside):
        os.symlink(os.path.join(outside, "secret"), os.path.join(folder, "swap"))
        os.replace(os.path.join(folder, "swap"), os.path.join(folder, name))
    return swap


def fifo(name):
    def swap(folder, outside):
        os.mkfifo(os.path.join(folder, "swap"))
        os.replace(os.path.join(folder, "swap"), os.path.join(folder, name))
    return swap


def hard_link(name):
    """Makes the name a second name of the outside file."""
    def swap(folder, outside):
        os.link(os.path.join(outside, "victim"), os.path.join(folder, name))
    return swap


def entries(folder):
    """Each entry of the folder: ("file", its bytes), ("link", where it
    leads) or ("fifo",)."""
    found = {}
    for name, entry in snapshot(folder).items():
        if "link" in entry:
            found[name] = ("link", os.path.basename(entry["link"]))
        elif "bytes" in entry:
            found[name] = ("file", entry["bytes"])
        else:
            found[name] = ("fifo",) if stat.S_ISFIFO(entry["kind"]) else ("other",)
    return found


# name, the files laid, where the run stops (the call, and the first line
# of a run without the swap that it comes at or before), the swap, and the
# outcome: output, status, the folder's entries.
OPEN_SYS = r'^openat\(\d+, "config\.sys", O_RDONLY'
CREATE_TMP = r'^openat\(\d+, "config\.tmp", O_WRONLY'
NOT_PLAIN = (b" on drive D is a %s, and only a plain file is changed: move it away or put a "
             b"plain file in its place, and run BOOTMEND again.\n")
CASES = [
    ("config.sys swapped for a link to an outside file after its listing",
     {"config.sys": OLD}, ("getdents64", OPEN_SYS), link_to_secret("config.sys"),
     b"Unable to create config.sys\nconfig.sys" + NOT_PLAIN % b"symbolic link", 1,
     {"config.sys": ("link", "secret")}),
    ("config.sys swapped for a FIFO after its listing",
     {"config.sys": OLD}, ("getdents64", OPEN_SYS), fifo("config.sys"),
     b"Unable to create config.sys\nconfig.sys" + NOT_PLAIN % b"FIFO", 1,
     {"config.sys": ("fifo",)}),
    ("config.tmp planted as a hard link to an outside file after its listing",
     {"config.sys": OLD}, ("getdents64", CREATE_TMP), hard_link("config.tmp"),
     b"Unable ot open Temp file\n", 1,
     {"config.sys": ("file", OLD), "config.tmp": ("file", VICTIM)}),
    ("a stale config.tmp replaced by a hard link to an outside file after its delete",
     {"config.sys": OLD, "config.tmp": b"left by a run\r\n"},
     ("unlinkat", r'^unlinkat\(\d+, "config\.tmp"'), hard_link("config.tmp"),
     b"Unable ot open Temp file\n", 1,
     {"config.sys": ("file", OLD), "config.tmp": ("file", VICTIM)}),
    ("config.sys planted as a link to an outside file after the rename's listing",
     {"config.sys": OLD}, ("getdents64", r"^renameat2?\("), link_to_secret("config.sys"),
     b"Error in renaming temp file. \n", 1,
     {"config.sys": ("link", "secret"), "config.tmp": ("file", NEW)}),
]


def lay_case(top, files):
    """The drive's folder with the files, and the folder outside it."""
    folder, outside = os.path.join(top, "d"), os.path.join(top, "outside")
    os.mkdir(folder)
    os.mkdir(outside)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    for name, data, mode in [("secret", SECRET, 0o600), ("victim", VICTIM, 0o644)]:
        with open(os.path.join(outside, name), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(outside, name), mode)
    return folder, outside


def stop_index(top, files, call, line):
    """Which of its calls named call a run makes at, or last before, the
    first call of the line's pattern, counted on a copy of the folder (None:
    no such line)."""
    copy = os.path.join(top, "copy")
    os.mkdir(copy)
    folder, _ = lay_case(copy, files)
    trace = os.path.join(top, "counted")
    subprocess.run(strace(trace=trace, calls=CALLS) + [PROGRAM, "d"], env=traced_env(D=folder),
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=HANG)
    shutil.rmtree(copy)
    count = 0
    with open(trace, encoding="latin-1") as f:
        for text in f:
            text = text.split(None, 1)[1] if text[:1].isdigit() else text
            count += text.startswith(call + "(")
            if re.match(line, text):
                return count
    return None



def swapped_run(name, files, stop, swap, stdout, status, left):
    with tempfile.TemporaryDirectory() as top:
        when = stop_index(top, files, *stop)
        check(name, f"a call {stop[1]} in a run without the swap", when is not None, True)
        if when is None:
            return
        folder, outside = lay_case(top, files)
        kept = snapshot(outside)
        trace = os.path.join(top, "trace")
        run = subprocess.Popen(strace(f"{stop[0]}:signal=SIGSTOP:when={when}", trace=trace,
                                      calls=stop[0]) + [PROGRAM, "d"],
                               env=traced_env(D=folder), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        traced = wait_for(lambda: traced_program(run.pid, PROGRAM), HANG)
        held = wait_for(lambda: stopped_in(trace), HANG)
        check(name, "run stopped", bool(traced and held), True)
        if traced and held:
            swap(folder, outside)
            out, err = go_on(run, traced[1], 2 * HANG)
        else:
            run.kill()
            out, err = run.communicate()
        if traced:
            os.close(traced[1])
        check(name, "run", (run.returncode, out, err), (status, stdout, b""))
        check(name, "folder", entries(folder), left)
        check(name, "outside folder", snapshot(outside), kept)


def main():
    why = strace_missing()
    if why is not None:
        missing_tool(f"{why} (tools/packages/robust.txt)")
    for case in CASES:
        swapped_run(*case)
    return report("linux names swapped after the listing")


sys.exit(main())
