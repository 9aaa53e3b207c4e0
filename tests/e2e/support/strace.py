"""Runs of the Linux program under strace, as the runners that fail its
calls, count them or stop it at one of them have it: the command line, the
environment, whether strace can trace here at all, the traced program
found among strace's children, and a stopped run let go on."""
import os
import select
import shutil
import signal
import subprocess
import time

from support.runner import clean_env

STRACE = shutil.which("strace")


def strace_missing():
    """Why strace cannot trace here (missing, or no ptrace), or None."""
    if STRACE is None:
        return "strace is missing"
    if subprocess.run([STRACE, "-o", "/dev/null", "true"]).returncode != 0:
        return "strace cannot trace here"
    return None


def strace(*injections, trace="/dev/null", calls=None, paths=()):
    """The command line that runs a program, and the children it starts,
    under strace: writing its trace (of the calls named, "openat,pread64",
    or all; of those on the paths given, or all) to trace, with each
    injection ("unlinkat:error=EIO:when=2"), whose count goes by the calls
    traced."""
    command = [STRACE, "-f", "-qq", "-o", trace]
    if calls is not None:
        command += ["-e", "trace=" + calls]
    for path in paths:
        command += ["-P", path]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    return command


def traced_env(**drives):
    """As clean_env, with the leak check of a sanitizer build off: it cannot
    run under a tracer."""
    env = clean_env(**drives)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def parent_and_program(pid):
    """The parent of a process and the program it runs (None: gone)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            parent = int(f.read().rsplit(")", 1)[1].split()[1])
        return parent, os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def traced_program(tracer, program):
    """The process, (pid, pidfd), in which strace runs the program, once
    strace has started it; None until then.  strace's first children only
    try out ptrace and end at once, so the program is what tells it apart.
    The pidfd holds the process itself, whose pid may go to another once it
    has ended."""
    wanted = (tracer, os.path.realpath(program))
    for entry in os.listdir("/proc"):
        if entry.isdigit() and parent_and_program(entry) == wanted:
            try:
                pidfd = os.pidfd_open(int(entry))
            except OSError:
                continue
            # The same process still: the pid was not given on meanwhile.
            if parent_and_program(entry) == wanted:
                return int(entry), pidfd
            os.close(pidfd)
    return None


def stopped_in(trace):
    """Whether strace has written to the trace that the traced run stopped
    at the stop signal it injected.  The run's state in /proc cannot tell:
    a traced process shows as stopped at each of its calls too."""
    with open(trace, encoding="latin-1") as f:
        return "--- stopped by SIGSTOP ---" in f.read()


def go_on(run, tracee, seconds):
    """Lets a run that strace stops go on, and waits for its end (run: the
    strace process; tracee: the program's pidfd).  A SIGCONT that comes
    before the stop does nothing to it (the stop signal discards a pending
    SIGCONT), so one is sent every 50 ms until the program has ended: one
    of them comes after the stop, and nothing stops the program again.  A
    program that has not ended within seconds raises TimeoutExpired."""
    end = time.monotonic() + seconds
    while not select.select([tracee], [], [], 0.05)[0]:
        if time.monotonic() > end:
            raise subprocess.TimeoutExpired(run.args, seconds)
        try:
            signal.pidfd_send_signal(tracee, signal.SIGCONT)
        except ProcessLookupError:
            break
    # The program has ended: strace ends with it.
    return run.communicate(timeout=seconds)
