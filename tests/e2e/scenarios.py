"""The end-to-end cases every build of the program must pass alike.

Each case lays files in the root of one drive, runs the program with its
arguments and standard input, and names what standard output, the exit
status and the drive's root must hold afterwards, byte for byte.  Console
text is written here with bare line feeds; the DOS and Windows builds write
CR LF.  File names are matched whatever their case.
"""

import concurrent.futures
import multiprocessing
import os
import select
import sys
import time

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


def clean_env(**drives):
    """The environment without any drive of the caller's, with the given
    drives (letter=folder) of the Linux program."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("BOOTMEND_DRIVE_")}
    env.update({"BOOTMEND_DRIVE_" + letter: folder for letter, folder in drives.items()})
    return env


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


PROMPT_A = " Insert boot disk in drive A\n  press ENTER when ready.\n"
PROMPT_B = " Insert boot disk in drive B\n  press ENTER when ready \n"
INVALID = "Invalid device descriptor: use A,B,C etc.\n"
NEW = b"FILES=15\r\n"


def case(name, args, before=None, after=None, stdout="", status=0, drive="D", stdin=b"",
         read_only=(), only=None):
    before = dict(before or {})
    return {
        "name": name,
        "args": list(args),
        "drive": drive,
        "stdin": stdin,
        "before": before,
        "read_only": list(read_only),
        "after": before if after is None else dict(after),
        "stdout": stdout,
        "status": status,
        # The runners that can express the case; None for all of them.
        "only": only,
    }


SCENARIOS = [
    case("no argument", [], before={"CONFIG.SYS": b"files=5\r\n"},
         stdout="Usage BOOTMEND A\n", status=1),
    case("creates a missing config.sys", ["d"], after={"CONFIG.SYS": NEW}),
    case("empty config.sys", ["D"], before={"CONFIG.SYS": b""}, after={"CONFIG.SYS": NEW}),
    case("drive a, raises a low value", ["a"], drive="A", stdin=b"\r\n",
         before={"CONFIG.SYS": b"files=10\r\nbuffers=20\r\n"},
         after={"CONFIG.SYS": b"FILES=15\r\nBUFFERS=20\r\n"}, stdout=PROMPT_A),
    case("drive b, adds the line", ["B"], drive="B", stdin=b"some text\r\nmore\r\n",
         before={"CONFIG.SYS": b"buffers=20\n"},
         after={"CONFIG.SYS": b"BUFFERS=20\r\nFILES=15\r\n"}, stdout=PROMPT_B),
    case("drive a, input already ended", ["A:"], drive="A",
         after={"CONFIG.SYS": NEW}, stdout=PROMPT_A),
    case("enough files kept", ["d"], before={"CONFIG.SYS": b"files=20\r\n"},
         after={"CONFIG.SYS": b"FILES=20\r\n"}),
    case("each files line on its own", ["d"],
         before={"CONFIG.SYS": b"files=10\r\nrem files=20\r\nFILES=65551\r\nfiles=40000\r\n"},
         after={"CONFIG.SYS": b"FILES=15\r\nREM FILES=20\r\nFILES=65551\r\nFILES=15\r\n"}),
    case("line feeds alone", ["d"], before={"CONFIG.SYS": b"dos=high\nfiles=30\n"},
         after={"CONFIG.SYS": b"DOS=HIGH\r\nFILES=30\r\n"}),
    case("nothing after ctrl-z", ["d"],
         before={"CONFIG.SYS": b"buffers=20\r\n\x1afiles=30\r\n\x1a\x1a"},
         after={"CONFIG.SYS": b"BUFFERS=20\r\nFILES=15\r\n"}),
    case("lone carriage return kept", ["d"], before={"CONFIG.SYS": b"rem a\rb\r\nfiles=15\r\n"},
         after={"CONFIG.SYS": b"REM A\rB\r\nFILES=15\r\n"}),
    case("long line comes back whole", ["d"],
         before={"CONFIG.SYS": b"rem " + b"x" * 195 + b"\r\nfiles=20\r\n"},
         after={"CONFIG.SYS": b"REM " + b"X" * 195 + b"\r\nFILES=20\r\n"}),
    case("last line without a line feed", ["d"], before={"CONFIG.SYS": b"buffers=20"},
         after={"CONFIG.SYS": b"BUFFERS=20\r\nFILES=15\r\n"}),
    case("code page bytes and zero bytes kept", ["d"],
         before={"CONFIG.SYS": b"rem \xe4\x81\xff a\x00b\r\nfiles=8\r\n"},
         after={"CONFIG.SYS": b"REM \xe4\x81\xff A\x00b\r\nFILES=15\r\n"}),
    case("files without an equals sign", ["d"],
         before={"CONFIG.SYS": b"device=c:\\dos\\files.sys\r\n"},
         after={"CONFIG.SYS": b"DEVICE=C:\\DOS\\FILES.SYS\r\n"}),
    case("stale config.tmp is replaced", ["d"],
         before={"CONFIG.SYS": b"files=12\r\n", "CONFIG.TMP": b"left from an earlier run\r\n" * 9},
         after={"CONFIG.SYS": NEW}),
    case("a run cut off before its rename is finished", ["d"],
         before={"CONFIG.TMP": b"FILES=20\r\nBUFFERS=30\r\n"},
         after={"CONFIG.SYS": b"FILES=20\r\nBUFFERS=30\r\n"}),
    # Beside no config.sys, a config.tmp that one more rewrite would change
    # is no run's output: it stays, and config.sys is made anew.
    case("another program's config.tmp is left alone", ["d"],
         before={"CONFIG.TMP": b"files=20\r\nbuffers=30\r\n"},
         after={"CONFIG.SYS": NEW, "CONFIG.TMP": b"files=20\r\nbuffers=30\r\n"}),
    case("a partial config.tmp is left alone", ["d"],
         before={"CONFIG.TMP": b"BUFFERS=30\r\nDEV"},
         after={"CONFIG.SYS": NEW, "CONFIG.TMP": b"BUFFERS=30\r\nDEV"}),
    case("read-only config.sys is kept", ["d"], before={"CONFIG.SYS": b"files=5\r\n"},
         read_only=["CONFIG.SYS"],
         after={"CONFIG.SYS": b"files=5\r\n", "CONFIG.TMP": NEW},
         stdout="Error in removing old file. \nError in renaming temp file. \n", status=1),
    case("read-only config.tmp", ["d"], before={"CONFIG.SYS": b"files=5\r\n", "CONFIG.TMP": b""},
         read_only=["CONFIG.TMP"], stdout="Unable ot open Temp file\n", status=1),
    case("only the first argument counts", ["DRIVE", "a", "b"],
         before={"CONFIG.SYS": b"Files=3\r\n"}, after={"CONFIG.SYS": NEW}),
    case("no drive letter", ["1"], stdout=INVALID + "Unable to create config.sys\n", status=1),
    case("upper-case file name", ["d"], before={"CONFIG.SYS": b"files=1\r\n"},
         after={"CONFIG.SYS": NEW}),
    case("lower-case file name", ["d"], before={"config.sys": b"files=1\r\n"},
         after={"config.sys": NEW}, only={"linux", "windows"}),
]
