"""What every runner does around its cases: checks that note what differs
and a report at the end, a skip (77) where a tool is missing outside CI,
the program's environment without the caller's drives, files laid in a
folder and read back, waits bounded in time, and cases run side by side in
forked workers."""

import concurrent.futures
import multiprocessing
import os
import select
import shutil
import stat
import subprocess
import sys
import time

# A run that waits for ever is cut off after this long, in seconds.
HANG = 20
# What the checks of a runner found; report() prints them at its end.
FAILURES = []


def check(name, what, got, expected):
    """Notes a difference between what a case gave and what it should."""
    if got != expected:
        FAILURES.append(f"{name}: {what}: got {got!r:.300}, expected {expected!r:.300}")


def report(title):
    """Prints what the checks found; returns the runner's exit status."""
    for failure in FAILURES:
        print("FAIL", failure)
    print(f"{title}:", "failed" if FAILURES else "passed")
    return 1 if FAILURES else 0


def report_cases(title, skipped):
    """As report(), for a runner some of whose cases could not run here
    (skipped: the reasons): each is printed, and with every other case
    passed the runner is skipped (77) on a developer's machine and fails
    under CI, which must run everything."""
    for reason in skipped:
        print("SKIPPED", reason)
    status = report(title)
    if status == 0 and skipped:
        if os.environ.get("CI"):
            print("FAIL: CI must run every case")
            return 1
        return 77
    return status


def missing_tool(reason):
    """Ends a runner whose tool is missing: skipped (77) on a developer's
    machine, a failure under CI (CI set), which must run everything."""
    if os.environ.get("CI"):
        print(f"FAIL {reason}: CI must run this test")
        sys.exit(1)
    print(f"{reason}: skipped")
    sys.exit(77)


def need_tools(tools, packages):
    """Ends the runner as missing_tool does unless every one of the tools
    is on PATH; packages: where the missing ones come from."""
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        missing_tool("missing " + " ".join(missing) + f" ({packages})")


def clean_env(**drives):
    """The environment without any drive of the caller's, with the given
    drives (letter=folder) of the Linux program."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("BOOTMEND_DRIVE_")}
    env.update({"BOOTMEND_DRIVE_" + letter: folder for letter, folder in drives.items()})
    return env


def as_user(user):
    """The prefix that runs a command as the user (a pwd entry), with no
    groups but the user's own; none for None."""
    if user is None:
        return []
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
            "--"]


def copy_for_all(program, top):
    """A copy of the program in the folder top that every user can run,
    wherever the build is (a build under root's home is closed to other
    users); top is opened to all for it."""
    os.chmod(top, 0o755)
    copy = os.path.join(top, "bootmend")
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    return copy


def run_on(program, drive, letter="D", timeout=HANG):
    """One run of the Linux program on the drive of that letter, which
    drive (a folder, an image or a device) serves, with no standard input."""
    return subprocess.run([program, letter.lower()], env=clean_env(**{letter: drive}),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def lay(folder, files, read_only=(), owner=None):
    """Writes each file of a case into a drive's root; those named in
    read_only lose their write permission, and all go to owner (uid, gid)
    when given."""
    for name, data in files.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        if owner is not None:
            os.chown(path, *owner)
        os.chmod(path, 0o444 if name in read_only else 0o644)


def folder_files(folder):
    """What a drive's root holds: each file's bytes by its upper-cased name."""
    result = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            result[name.upper()] = f.read()
    return result


def snapshot(folder):
    """Every entry of a folder: its kind, mode, owner and what it holds."""
    result = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        entry = {"mode": stat.S_IMODE(info.st_mode), "owner": (info.st_uid, info.st_gid)}
        if stat.S_ISLNK(info.st_mode):
            entry["link"] = os.readlink(path)
        elif stat.S_ISREG(info.st_mode):
            with open(path, "rb") as f:
                entry["bytes"] = f.read()
        else:
            entry["kind"] = stat.S_IFMT(info.st_mode)
            entry["device"] = info.st_rdev
        result[name] = entry
    return result


def wait_for(condition, seconds):
    """Asks condition() every millisecond until it holds (its value) or
    seconds have passed (False)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if value := condition():
            return value
        time.sleep(0.001)
    return False


def read_line(name, p, expected, within=None):
    """Reads what a started program prints first, up to the length expected;
    within, when given, bounds the wait for each piece in seconds (a program
    that never prints it is a failure, not a test that hangs)."""
    got = b""
    while len(got) < len(expected):
        if within is not None and not select.select([p.stdout], [], [], within)[0]:
            break
        chunk = os.read(p.stdout.fileno(), 200)
        if not chunk:
            break
        got += chunk
    check(name, "first output", got, expected)
    return got == expected


# The cases run_jobs runs, for its forked workers.
JOBS = []


def run_job(index):
    """Runs one case in a worker; returns what its checks found."""
    del FAILURES[:]
    try:
        JOBS[index]()
    except Exception as e:  # noqa: BLE001 - reported as a failure
        check("a case", "ran", f"{type(e).__name__}: {e}", "no exception")
    return list(FAILURES)


def run_jobs(jobs, workers, chunksize=1):
    """Runs the cases (functions of no arguments) in forked worker
    processes, and notes what their checks found.  Processes, not threads:
    each case starts a dozen tools, and a forked worker starts them without
    waiting for the others."""
    JOBS[:] = jobs
    context = multiprocessing.get_context("fork")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
        for found in pool.map(run_job, range(len(jobs)), chunksize=chunksize):
            FAILURES.extend(found)


def waiting(letter):
    """The line a run prints when another run holds its drive."""
    return f"Waiting for another run on drive {letter} to end.\n"


def one_waited(outputs, alone, letter, form=str.encode):
    """Whether the outputs of runs started together on one drive are each
    what a run alone prints, or that and the waiting line (in the console's
    form, a function of the text): the first run to take the drive never
    waits, so at most all but one print the line."""
    line = form(waiting(letter))
    waited = [out == alone + line for out in outputs]
    return all(w or out == alone for w, out in zip(waited, outputs)) and not all(waited)
