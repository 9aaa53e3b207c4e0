#!/usr/bin/env python3
"""Fails or kills the Linux program at each file system call it makes while
it rewrites or creates config.sys, one call at a time, with strace's fault
injection.  After every run the configuration must have survived:

- config.sys holds its old content or the complete new one, or it is gone
  and config.tmp holds the complete new content (a run that died or failed
  between the delete and the rename);
- status 0 only with the complete new config.sys and no config.tmp;
- a run without faults afterwards brings config.sys to the new content;
- what it prints is the core's lines and, after them, at most the line
  that says what the system's error at the failed call was: an I/O error,
  no room, a read-only file system, a permission denied, a lock the folder
  does not take; a failed write, sync, read, delete or rename says it.

Every occurrence of every file call from the program's first look at the
drive on is tried; what comes before is the loader's, which fails the
program before it can touch anything."""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.runner import FAILURES, lay, missing_tool, report  # noqa: E402
from support.strace import strace, strace_missing, traced_env  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])

FILE_CALLS = {
    "openat", "open", "read", "write", "pread64", "fsync", "fdatasync", "close",
    "unlink", "unlinkat", "rename", "renameat", "renameat2", "link", "linkat",
    "lstat", "stat", "fstat", "newfstatat", "statx", "getdents64", "lseek", "flock",
    "fcntl", "fchown", "fchmod", "fgetxattr", "fsetxattr", "fremovexattr",
}

# What each call may fail with besides an I/O error and a kill.
EXTRA_FAULTS = {
    "write": ["error=ENOSPC", "error=EINTR"],
    "read": ["error=EINTR"],
    "openat": ["error=EACCES", "error=EROFS"],
    "unlinkat": ["error=EROFS"],
    "renameat2": ["error=EROFS"],
    "linkat": ["error=EROFS"],
    "flock": ["error=EINTR", "error=ENOLCK"],
    # A file system without extended attributes, and so without ACLs
    # (ENOTSUP, which strace knows by its other name).
    "fgetxattr": ["error=EOPNOTSUPP"],
    "fremovexattr": ["error=EOPNOTSUPP"],
}

# The program tries again after these, so the run must end as without them.
RETRIED = {("read", "error=EINTR"), ("write", "error=EINTR"), ("flock", "error=EINTR")}
# The program has nothing to do where these come (no ACL to read or take
# away), so the run must end as without them too.
NOTHING_TO_DO = {("fgetxattr", "error=EOPNOTSUPP"), ("fremovexattr", "error=EOPNOTSUPP")}

MESSAGES = {
    b"",
    b"Unable to create config.sys\n",
    b"Unable ot open Temp file\n",
    b"Error in reading old file. \n",
    b"Error in writing temp file. \n",
    b"Error in renaming temp file. \n",
    b"Error in removing old file. \nError in renaming temp file. \n",
}

# The line after the core's that the system's error of a failed call gives:
# the error injected, or a failed flock, which takes no lock.
AGAIN = b" and run BOOTMEND again.\n"
REASONS = {
    "error=EIO": re.escape(b"Drive D gave an input/output error: check the disk for errors" +
                           AGAIN),
    "error=ENOSPC": re.escape(b"Drive D has no room left: make room on it" + AGAIN),
    "error=EROFS": re.escape(b"Drive D is on a read-only file system: mount it read-write" +
                             AGAIN),
    # Opening a file to read it, or making one in the folder.
    "error=EACCES": rb"(\S+ on drive D may not be read by this user: give the user read "
                    rb"permission on it|The root folder of drive D may not be written by this "
                    rb"user: give the user write permission on it), or run BOOTMEND as one who "
                    rb"has it\.\n",
    "flock": re.escape(b"The folder of drive D cannot be locked against other runs: run BOOTMEND "
                       b"on a copy of it on a local disk, and copy config.sys back.\n"),
}
# The calls whose failure, where it ends a run with status 1, is always
# said: those on the files themselves.
ALWAYS_SAID = {"write", "read", "fsync", "unlinkat", "renameat2", "renameat", "linkat", "flock"}


def split_reason(stdout):
    """The core's lines, and the drive's line after them, or b"": a core
    line never begins with what the drive's lines begin with."""
    lines = stdout.splitlines(keepends=True)
    if lines and not any(lines[-1] in m.splitlines(keepends=True) for m in MESSAGES):
        return b"".join(lines[:-1]), lines[-1]
    return stdout, b""

OLD = b"device=c:\\dos\\himem.sys\r\nfiles=10\r\nbuffers=20\r\n"
NEW = b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\n"
CREATED = b"FILES=15\r\n"

# name, files laid out, old config.sys (None: none), new config.sys,
# injections that hold for the whole run, the calls to fail one by one.
CASES = [
    ("rewrite", {"config.sys": OLD}, OLD, NEW, [], None),
    ("rewrite, upper-case names, stale config.tmp",
     {"CONFIG.SYS": OLD, "Config.Tmp": b"left from a run that died\r\n" * 40}, OLD, NEW, [], None),
    ("create", {}, None, CREATED, [], None),
    # File systems without a no-replace rename: a link and an unlink, or,
    # without links either, a check and a plain rename.
    ("rewrite, no renameat2", {"CONFIG.SYS": OLD}, OLD, NEW,
     ["renameat2:error=EINVAL"], {"linkat", "unlinkat", "newfstatat"}),
    ("rewrite, no renameat2 and no links", {"CONFIG.SYS": OLD}, OLD, NEW,
     ["renameat2:error=ENOSYS", "linkat:error=EPERM"], {"renameat", "newfstatat"}),
]

def listing(folder):
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            result.setdefault(name.upper(), []).append(f.read())
    return result


def traced_run(folder, injections, trace="/dev/null"):
    return subprocess.run(strace(*injections, trace=trace) + [PROGRAM, "d"],
                          env=traced_env(D=folder), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30)


def occurrences(files, fixed, calls):
    """The (call, N) of every file call from the first one on the drive."""
    with tempfile.TemporaryDirectory() as top:
        folder = os.path.join(top, "d")
        os.mkdir(folder)
        lay(folder, files)
        trace = os.path.join(top, "trace")
        traced_run(folder, fixed, trace)
        counts = {}
        found = []
        started = False
        for line in open(trace, encoding="latin-1"):
            match = re.match(r"\d+\s+(\w+)\(", line)
            if not match:
                continue
            call = match.group(1)
            counts[call] = counts.get(call, 0) + 1
            started = started or folder in line
            if started and call in FILE_CALLS and (calls is None or call in calls):
                found.append((call, counts[call]))
        return found


def short(data):
    if data is None or len(data) <= 48:
        return repr(data)
    return f"{data[:48]!r}... ({len(data)} bytes)"


def problems(folder, old, new, status, stdout, killed, injection):
    """What is wrong with the drive and the run's ending, as texts."""
    found = []
    files = listing(folder)
    if set(files) - {"CONFIG.SYS", "CONFIG.TMP"}:
        found.append(f"unexpected files {sorted(files)}")
    if any(len(contents) > 1 for contents in files.values()):
        found.append(f"two files of one name {sorted(os.listdir(folder))}")
    sys_now = files.get("CONFIG.SYS", [None])[0]
    tmp_now = files.get("CONFIG.TMP", [None])[0]
    # A process killed between its create and its write leaves the created
    # config.sys empty, which DOS reads as no config.sys.
    created_empty = old is None and killed and sys_now == b""
    if not (sys_now in (old, new) or created_empty or (sys_now is None and tmp_now == new)):
        found.append(f"config.sys {short(sys_now)}, config.tmp {short(tmp_now)}")
    if status == 0 and (sys_now != new or tmp_now is not None):
        found.append(f"status 0 with config.sys {short(sys_now)}, config.tmp {short(tmp_now)}")
    core, said = split_reason(stdout)
    call, fault = injection.split(":")[:2]
    expected = REASONS.get("flock" if call == "flock" else fault)
    if not killed and core not in MESSAGES:
        found.append(f"output {stdout!r}")
    elif not killed and said and (expected is None or not re.fullmatch(expected, said)):
        found.append(f"the line after the core's, for {fault}: {said!r}")
    elif (not killed and not said and status == 1 and call in ALWAYS_SAID and
          expected is not None and (call, fault) not in RETRIED):
        found.append(f"no line after the core's for {fault}: {stdout!r}")
    if status == 0 and stdout != b"":
        found.append(f"status 0 with output {stdout!r}")
    return found


def recovers(folder, new):
    """A run without faults after the faulty one ends with the new config.sys."""
    p = subprocess.run([PROGRAM, "d"], env=traced_env(D=folder), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=30)
    files = listing(folder)
    if p.returncode == 0 and files == {"CONFIG.SYS": [new]} and p.stdout == b"":
        return []
    return [f"next run: status {p.returncode}, output {p.stdout!r}, files {files!r}"]


def try_fault(case, injection):
    name, files, old, new, fixed, _ = case
    with tempfile.TemporaryDirectory() as top:
        folder = os.path.join(top, "d")
        os.mkdir(folder)
        lay(folder, files)
        p = traced_run(folder, fixed + [injection])
        killed = "SIGKILL" in injection
        found = problems(folder, old, new, p.returncode, p.stdout, killed, injection)
        call, fault = injection.split(":")[:2]
        if (call, fault) in RETRIED | NOTHING_TO_DO and (
                p.returncode != 0 or listing(folder) != {"CONFIG.SYS": [new]}):
            found.append(f"not as without it: status {p.returncode}, output {p.stdout!r}")
        # Between the delete and the rename only config.tmp holds the
        # configuration; the next run gives it its name and goes on.
        if not found:
            found = recovers(folder, new)
        return name, injection, found


def main():
    why = strace_missing()
    if why is not None:
        missing_tool(f"{why} (tools/packages/robust.txt)")
    jobs = []
    for case in CASES:
        found = occurrences(case[1], case[4], case[5])
        if len(found) < 5:
            print(f"FAIL {case[0]}: only {found} traced")
            return 1
        for call, n in found:
            for fault in ["error=EIO", "signal=SIGKILL"] + EXTRA_FAULTS.get(call, []):
                jobs.append((case, f"{call}:{fault}:when={n}"))
    # The processors this run may use, which a CI may set lower than the
    # machine's count.
    workers = max(2, len(os.sched_getaffinity(0)))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for name, injection, found in pool.map(lambda job: try_fault(*job), jobs):
            for problem in found:
                FAILURES.append(f"{name}, {injection}: {problem}")
    return report(f"linux faults, {len(jobs)} injected runs")


sys.exit(main())
