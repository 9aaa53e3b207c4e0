#!/usr/bin/env python3
"""Runs the Linux program where the timing is hostile: two runs at once on
one drive, a run cut off at its rename, and the drive's folder swapped
while a run is held at a point of its work.

Each case names the exact outcome: the output, the status and every entry
of the folders involved.  Cases that need strace are skipped outside CI
(status 77 when nothing failed) and fail under CI."""
import concurrent.futures
import contextlib
import fcntl
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD, PROMPT_A  # noqa: E402
from support.runner import (FAILURES, one_waited, report_cases, snapshot, wait_for,  # noqa: E402
                            waiting)
from support.strace import go_on, strace, strace_missing, traced_env, traced_program  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
SECRET = b"root's own secret\n"
# A run that hangs is cut off after this long.
HANG = 10

skipped = []


def fail(name, text):
    FAILURES.append(f"{name}: {text}")


def big_old():
    lines = b"".join(b"device=c:\\drivers\\driver%05d.sys /x\r\n" % i for i in range(28000))
    return lines + b"files=5\r\n"


def race_pair(program, data, expected):
    """Two runs on one drive let go at once; both must succeed, one after
    the other."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "config.sys"), "wb") as f:
            f.write(data)
        env = traced_env(A=folder)
        runs = [subprocess.Popen([program, "a"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env) for _ in range(2)]
        # Both wait at the prompt, holding nothing, until ENTER reaches them.
        prompts = []
        for p in runs:
            prompt = b""
            while len(prompt) < len(PROMPT_A) and (more := os.read(p.stdout.fileno(), 100)):
                prompt += more
            prompts.append(prompt)
        for p in runs:
            p.stdin.write(b"\n")
            p.stdin.flush()
        problems = []
        outputs = []
        for p, prompt in zip(runs, prompts):
            out, err = p.communicate(timeout=HANG)
            outputs.append(prompt + out)
            if (err, p.returncode) != (b"", 0):
                problems.append(f"output {prompt + out!r}, errors {err!r}, status {p.returncode}")
        if not one_waited(outputs, PROMPT_A.encode(), "A"):
            problems.append(f"outputs {outputs!r}")
        names = sorted(os.listdir(folder))
        if names != ["config.sys"]:
            problems.append(f"folder holds {names}")
        elif open(os.path.join(folder, "config.sys"), "rb").read() != expected:
            problems.append("config.sys is not the complete new content")
        return problems


def race(program):
    small_old = b"device=c:\\dos\\himem.sys\r\nfiles=10\r\nbuffers=20\r\n"
    small_new = small_old.upper().replace(b"FILES=10", b"FILES=15")
    big = big_old()
    big_new = big.upper().replace(b"FILES=5\r\n", b"FILES=15\r\n")
    jobs = [(small_old, small_new)] * 200 + [(big, big_new)] * 40
    workers = min(8, max(2, len(os.sched_getaffinity(0))))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        results = pool.map(lambda job: race_pair(program, *job), jobs)
        for n, problems in enumerate(results):
            for problem in problems:
                fail(f"race pair {n} ({'1 MB' if n >= 200 else 'small'})", problem)


# The rename cut off: killed before it, or failed; then one more run.
CUT_OFF = [
    ("killed at the rename", "renameat2:signal=SIGKILL", (-9, 137), b""),
    ("the rename failed", "renameat2:error=EIO", (1,),
     b"Error in renaming temp file. \nDrive D gave an input/output error: check the disk for "
     b"errors and run BOOTMEND again.\n"),
]


def cut_off(program):
    for name, injection, statuses, stdout in CUT_OFF:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "config.sys"), "wb") as f:
                f.write(OLD)
            p = subprocess.run(strace(injection) + [program, "d"], env=traced_env(D=folder),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=HANG)
            if p.returncode not in statuses or p.stdout != stdout:
                fail(name, f"status {p.returncode}, output {p.stdout!r}")
            if snapshot(folder).keys() != {"config.tmp"}:
                fail(name, f"left {sorted(os.listdir(folder))}")
            p = subprocess.run([program, "d"], stdin=subprocess.DEVNULL,
                               env=traced_env(D=folder), capture_output=True, timeout=HANG)
            files = {k: v.get("bytes") for k, v in snapshot(folder).items()}
            if (p.returncode, p.stdout, files) != (0, b"", {"config.sys": NEW}):
                fail(name, f"next run: status {p.returncode}, output {p.stdout!r}, files {files}")


def holds_open(pid, folder):
    """Whether the process has the folder open."""
    folder = os.path.realpath(folder)
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == folder
                   for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


# The drive's folder is reached through a link that is swapped to a
# root-only folder while a run is held at a point of its work: waiting for
# the lock (held here), stopped by strace after it has flushed config.tmp
# (before the delete), or after the delete (before the rename).  The point
# is known from what the run has done, so no timing is involved.
SWAPS = [
    ("waiting for the lock", None,
     lambda pid, a: holds_open(pid, a), waiting("D").encode()),
    ("before the delete", "fsync,fdatasync:signal=SIGSTOP:when=1",
     lambda pid, a: read_or_none(os.path.join(a, "config.tmp")) == NEW, b""),
    ("before the rename", "unlink,unlinkat:signal=SIGSTOP:when=1",
     lambda pid, a: not os.path.exists(os.path.join(a, "config.sys")), b""),
]


def swapped_folder(program, name, injection, reached, stdout):
    title = f"folder swapped {name}"
    with tempfile.TemporaryDirectory() as top:
        a, b = os.path.join(top, "a"), os.path.join(top, "b")
        os.mkdir(a)
        os.mkdir(b, 0o700)
        with open(os.path.join(a, "config.sys"), "wb") as f:
            f.write(OLD)
        with open(os.path.join(b, "CONFIG.SYS"), "wb") as f:
            f.write(SECRET)
        os.chmod(os.path.join(b, "CONFIG.SYS"), 0o600)
        kept = snapshot(b)
        current = os.path.join(top, "current")
        os.symlink(a, current)
        lock = None
        if injection is None:
            lock = os.open(a, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(lock, fcntl.LOCK_EX)
            command = [program, "d"]
        else:
            command = strace(injection) + [program, "d"]
        run = subprocess.Popen(command, env=traced_env(D=current), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        pid, tracee = run.pid, None
        if injection is not None:
            pid, tracee = wait_for(lambda: traced_program(run.pid, program), HANG) or (None, None)
        held = pid is not None and wait_for(lambda: reached(pid, a), HANG)
        os.symlink(b, current + ".new")
        os.replace(current + ".new", current)
        try:
            if lock is not None:
                os.close(lock)
            if tracee is not None:
                out, err = go_on(run, tracee, 3 * HANG)
            else:
                out, err = run.communicate(timeout=HANG)
        except subprocess.TimeoutExpired as e:
            fail(title, f"no end within {e.timeout} s" if held else "the run never got there")
            if tracee is not None:
                with contextlib.suppress(ProcessLookupError):
                    signal.pidfd_send_signal(tracee, signal.SIGKILL)
            run.kill()
            run.communicate()
            return
        finally:
            if tracee is not None:
                os.close(tracee)
        if not held:
            fail(title, "the run never got there")
        if (run.returncode, out, err) != (0, stdout, b""):
            fail(title, f"status {run.returncode}, output {out!r}, errors {err!r}")
        files = {k: v.get("bytes") for k, v in snapshot(a).items()}
        if files != {"config.sys": NEW}:
            fail(title, f"folder a holds {files}")
        if snapshot(b) != kept:
            fail(title, f"folder b changed to {snapshot(b)}")


def swaps(program, why_not_strace):
    for name, injection, reached, stdout in SWAPS:
        if injection is None or why_not_strace is None:
            swapped_folder(program, name, injection, reached, stdout)
        else:
            skipped.append(f"folder swapped {name}: {why_not_strace}")


def main():
    race(PROGRAM)
    why = strace_missing()
    if why is None:
        cut_off(PROGRAM)
    else:
        skipped.append(f"a run cut off: {why}")
    swaps(PROGRAM, why)
    return report_cases("linux hostile timing", skipped)


sys.exit(main())
