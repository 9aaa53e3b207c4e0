#!/usr/bin/env python3
"""Runs the Linux program on drives that someone else laid out: links,
FIFOs, sockets and devices in the place of config.sys or config.tmp, twin
names, files with their own mode and owner, two runs at once, a run killed
at its rename, and the drive's folder swapped while a run is on it.

Each case names the exact outcome: the output, the status, every entry of
the drive's folder and every entry of a folder outside it, where the links
lead, which must never change.  Each case runs as the invoking user and,
when that is root, again as the user nobody on a folder nobody owns.  Cases
that need root, or strace, are skipped outside CI (status 77 when nothing
failed) and fail under CI."""
import concurrent.futures
import contextlib
import fcntl
import os
import pwd
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, PROMPT_A  # noqa: E402
from support.runner import one_waited, wait_for, waiting  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
STRACE = shutil.which("strace")
IS_ROOT = os.geteuid() == 0
NOBODY = pwd.getpwnam("nobody")
OLD = b"files=5\r\n"
SECRET = b"root's own secret\n"
# A run that hangs (in the open of a FIFO) is cut off after this long.
HANG = 10

CANNOT_CREATE = b"Unable to create config.sys\n"
NO_TEMP = b"Unable ot open Temp file\n"

failures = []
skipped = []


def fail(name, text):
    failures.append(f"{name}: {text}")


class Runner:
    """Who runs the program: the invoking user, or nobody through setpriv."""

    def __init__(self, name, uid, gid, prefix):
        self.name, self.uid, self.gid, self.prefix = name, uid, gid, prefix

    def own(self, path):
        os.lchown(path, self.uid, self.gid)

    def command(self, program, *args):
        return self.prefix + [program] + list(args)


def runners():
    me = Runner("as uid %d" % os.geteuid(), os.geteuid(), os.getegid(), [])
    if not IS_ROOT:
        return [me]
    nobody = Runner("as nobody", NOBODY.pw_uid, NOBODY.pw_gid,
                    ["setpriv", "--reuid=%d" % NOBODY.pw_uid, "--regid=%d" % NOBODY.pw_gid,
                     "--clear-groups", "--"])
    return [me, nobody]


def environment(folder, letter="D"):
    env = {k: v for k, v in os.environ.items() if not k.startswith("BOOTMEND_DRIVE_")}
    env["BOOTMEND_DRIVE_" + letter] = folder
    # LeakSanitizer, in a sanitizer build, cannot run under a tracer.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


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


class Drive:
    """A drive's folder, owned by the runner, and a folder outside it."""

    def __init__(self, top, runner):
        self.runner = runner
        os.chmod(top, 0o755)
        self.folder = os.path.join(top, "d")
        self.outside = os.path.join(top, "outside")
        os.mkdir(self.folder)
        os.mkdir(self.outside)
        runner.own(self.folder)
        self.secret = os.path.join(self.outside, "secret")
        self.file(self.secret, SECRET, 0o600)

    def path(self, name):
        return os.path.join(self.folder, name)

    def file(self, path, data, mode=0o644):
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        self.runner.own(path)

    def lay(self, name, data=OLD, mode=0o644):
        self.file(self.path(name), data, mode)

    def link(self, name, target):
        os.symlink(target, self.path(name))
        self.runner.own(self.path(name))

    def fifo(self, name):
        os.mkfifo(self.path(name))
        self.runner.own(self.path(name))


def device_or_link(drive, name):
    """A device node (/dev/null's) where one can be made, else a link to it."""
    try:
        os.mknod(drive.path(name), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except OSError:
        drive.link(name, "/dev/null")


def socket_at(drive, name):
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(drive.path(name))
    listener.close()


def outside_fifo(drive, name):
    os.mkfifo(os.path.join(drive.outside, "pipe"))
    drive.link(name, os.path.join(drive.outside, "pipe"))


def twins(message_names):
    first, second = message_names
    return (CANNOT_CREATE + b"Both %s and %s are there: keep one of them and run BOOTMEND again.\n"
            % (first.encode(), second.encode()))


# name, how the drive is laid, the output, the status, then the drive's
# entries afterwards (None: exactly as they were): name -> bytes (mode 0644),
# or name -> (bytes, mode), or (bytes, mode, owner), each owned by the
# runner unless the owner, a (uid, gid), says otherwise.
CASES = [
    ("config.sys links to a secret outside",
     lambda d: d.link("config.sys", d.secret), CANNOT_CREATE, 1, None),
    ("config.sys links to /proc/self/environ",
     lambda d: d.link("config.sys", "/proc/self/environ"), CANNOT_CREATE, 1, None),
    ("config.sys links to /dev/zero",
     lambda d: d.link("config.sys", "/dev/zero"), CANNOT_CREATE, 1, None),
    ("config.sys links to a file in the drive",
     lambda d: (d.lay("real.sys"), d.link("config.sys", "real.sys")), CANNOT_CREATE, 1, None),
    ("config.sys is a FIFO", lambda d: d.fifo("config.sys"), CANNOT_CREATE, 1, None),
    ("config.sys links to a FIFO outside",
     lambda d: outside_fifo(d, "CONFIG.SYS"), CANNOT_CREATE, 1, None),
    ("config.sys is a socket", lambda d: socket_at(d, "config.sys"), CANNOT_CREATE, 1, None),
    ("config.sys is a device", lambda d: device_or_link(d, "config.sys"), CANNOT_CREATE, 1, None),
    ("config.tmp links to a secret outside",
     lambda d: (d.lay("config.sys"), d.link("config.tmp", d.secret)), NO_TEMP, 1, None),
    ("config.tmp links to a missing file outside",
     lambda d: (d.lay("config.sys"), d.link("CONFIG.TMP", os.path.join(d.outside, "new"))),
     NO_TEMP, 1, None),
    ("config.tmp is a FIFO", lambda d: (d.lay("config.sys"), d.fifo("config.tmp")),
     NO_TEMP, 1, None),
    ("config.tmp is a folder",
     lambda d: (d.lay("config.sys"), os.mkdir(d.path("Config.Tmp")),
                d.runner.own(d.path("Config.Tmp"))), NO_TEMP, 1, None),
    ("config.tmp is a device",
     lambda d: (d.lay("config.sys"), device_or_link(d, "config.tmp")), NO_TEMP, 1, None),
    ("config.sys twins",
     lambda d: (d.lay("config.sys"), d.lay("CONFIG.SYS", b"files=30\r\n")),
     twins(("CONFIG.SYS", "config.sys")), 1, None),
    ("config.sys twins beside config.tmp",
     lambda d: (d.lay("Config.Sys"), d.lay("CONFIG.SYS", b"files=30\r\n"), d.lay("config.tmp")),
     twins(("CONFIG.SYS", "Config.Sys")), 1, None),
    ("config.tmp twins",
     lambda d: (d.lay("config.sys"), d.lay("config.tmp", b""), d.lay("CONFIG.TMP", b"")),
     NO_TEMP, 1, None),
    ("config.tmp twins beside no config.sys",
     lambda d: (d.lay("config.tmp", NEW), d.lay("Config.TMP", NEW)),
     twins(("Config.TMP", "config.tmp")), 1, None),
    ("mode 0600 kept", lambda d: d.lay("config.sys", OLD, 0o600), b"", 0,
     {"config.sys": (NEW, 0o600)}),
    ("mode 0750 kept", lambda d: d.lay("config.sys", OLD, 0o750), b"", 0,
     {"config.sys": (NEW, 0o750)}),
    ("CONFIG.SYS spelling kept", lambda d: d.lay("CONFIG.SYS"), b"", 0,
     {"CONFIG.SYS": (NEW, 0o644)}),
    ("spelling kept beside a stale config.tmp",
     lambda d: (d.lay("Config.Sys"), d.lay("CONFIG.tmp", b"stale\r\n" * 50)), b"", 0,
     {"Config.Sys": NEW}),
    ("created config.sys takes the umask", lambda d: None, b"", 0,
     {"config.sys": (NEW, 0o640)}),
]

# Cases only root can lay, files of another owner or group, each with the
# runner: root itself (0) or nobody (1).
ROOT_CASES = [
    (0, ("owner and group kept, as root",
         lambda d: (d.lay("config.sys", OLD, 0o640),
                    os.chown(d.path("config.sys"), NOBODY.pw_uid, NOBODY.pw_gid)),
         b"", 0, {"config.sys": (NEW, 0o640, (NOBODY.pw_uid, NOBODY.pw_gid))})),
    # nobody is not in the group root, so the group's rights are not handed
    # on to nobody's own group.
    (1, ("a group that is not the runner's",
         lambda d: (d.lay("config.sys", OLD, 0o640), os.chown(d.path("config.sys"), -1, 0)),
         b"", 0, {"config.sys": (NEW, 0o600)})),
]


def expected_entries(after, runner):
    result = {}
    for name, want in after.items():
        if isinstance(want, bytes):
            want = (want, 0o644)
        data, mode = want[0], want[1]
        entry = {"mode": mode, "bytes": data}
        entry["owner"] = want[2] if len(want) > 2 else (runner.uid, runner.gid)
        result[name] = entry
    return result


def run(runner, program, folder):
    # A umask of its own, which a created config.sys shows.
    return subprocess.run(runner.command(program, "d"), stdin=subprocess.DEVNULL,
                          env=environment(folder), capture_output=True, timeout=HANG,
                          preexec_fn=lambda: os.umask(0o027))


def run_case(case, runner, program):
    name, lay, stdout, status, after = case
    title = f"{name} ({runner.name})"
    with tempfile.TemporaryDirectory() as top:
        drive = Drive(top, runner)
        lay(drive)
        before = snapshot(drive.folder)
        outside = snapshot(drive.outside)
        try:
            p = run(runner, program, drive.folder)
        except subprocess.TimeoutExpired:
            fail(title, f"no end within {HANG} s")
            return
        if (p.stdout, p.stderr, p.returncode) != (stdout, b"", status):
            fail(title, f"output {p.stdout!r}, errors {p.stderr!r}, status {p.returncode}")
        now = snapshot(drive.folder)
        want = before if after is None else expected_entries(after, runner)
        if after is not None:
            # Only mode, owner and bytes are promised of a rewritten file.
            now = {k: {f: v.get(f) for f in ("mode", "owner", "bytes")} for k, v in now.items()}
        if now != want:
            fail(title, f"drive holds {now}, expected {want}")
        if snapshot(drive.outside) != outside:
            fail(title, f"outside changed to {snapshot(drive.outside)}")


def plain_cases(program):
    for runner in runners():
        for case in CASES:
            run_case(case, runner, program)
    for who, case in ROOT_CASES:
        if IS_ROOT:
            run_case(case, runners()[who], program)
        else:
            skipped.append(f"{case[0]}: needs root")


def big_old():
    lines = b"".join(b"device=c:\\drivers\\driver%05d.sys /x\r\n" % i for i in range(28000))
    return lines + b"files=5\r\n"


def race_pair(program, data, expected):
    """Two runs on one drive let go at once; both must succeed, one after
    the other."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "config.sys"), "wb") as f:
            f.write(data)
        env = environment(folder, "A")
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


def strace_ready():
    if STRACE is None:
        return "strace is missing"
    if subprocess.run([STRACE, "-o", "/dev/null", "true"]).returncode != 0:
        return "strace cannot trace here"
    return None


def strace_command(injections, program):
    command = [STRACE, "-f", "-qq", "-o", "/dev/null"]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    return command + [program, "d"]


# The rename cut off: killed before it, or failed; then one more run.
CUT_OFF = [
    ("killed at the rename", "renameat2:signal=SIGKILL", (-9, 137), b""),
    ("the rename failed", "renameat2:error=EIO", (1,), b"Error in renaming temp file. \n"),
]


def cut_off(program):
    for name, injection, statuses, stdout in CUT_OFF:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "config.sys"), "wb") as f:
                f.write(OLD)
            p = subprocess.run(strace_command([injection], program), env=environment(folder),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=HANG)
            if p.returncode not in statuses or p.stdout != stdout:
                fail(name, f"status {p.returncode}, output {p.stdout!r}")
            if snapshot(folder).keys() != {"config.tmp"}:
                fail(name, f"left {sorted(os.listdir(folder))}")
            p = run(runners()[0], program, folder)
            files = {k: v.get("bytes") for k, v in snapshot(folder).items()}
            if (p.returncode, p.stdout, files) != (0, b"", {"config.sys": NEW}):
                fail(name, f"next run: status {p.returncode}, output {p.stdout!r}, files {files}")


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


def go_on(run, tracee):
    """Lets a run that strace stops go on, and waits for its end.  A SIGCONT
    that comes before the stop does nothing to it (the stop signal discards
    a pending SIGCONT), so one is sent every 50 ms until the program has
    ended: one of them comes after the stop, and nothing stops the program
    again.  A loaded machine's flushes may take seconds, hence the bound."""
    end = time.monotonic() + 3 * HANG
    while not select.select([tracee], [], [], 0.05)[0]:
        if time.monotonic() > end:
            raise subprocess.TimeoutExpired(run.args, 3 * HANG)
        try:
            signal.pidfd_send_signal(tracee, signal.SIGCONT)
        except ProcessLookupError:
            break
    # The program has ended: strace ends with it.
    return run.communicate(timeout=HANG)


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
            command = strace_command([injection], program)
        run = subprocess.Popen(command, env=environment(current), stdin=subprocess.DEVNULL,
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
            out, err = go_on(run, tracee) if tracee is not None else run.communicate(timeout=HANG)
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
    with tempfile.TemporaryDirectory() as top:
        # A copy that nobody can run, wherever the build is.
        os.chmod(top, 0o755)
        program = os.path.join(top, "bootmend")
        shutil.copy(PROGRAM, program)
        os.chmod(program, 0o755)
        plain_cases(program)
        race(program)
        why = strace_ready()
        if why is None:
            cut_off(program)
        else:
            skipped.append(f"a run cut off: {why}")
        swaps(program, why)
    for failure in failures:
        print("FAIL", failure)
    for reason in skipped:
        print("SKIPPED", reason)
    if failures or (skipped and os.environ.get("CI")):
        print("linux hostile disks: failed")
        return 1
    print("linux hostile disks:", "passed, with parts skipped" if skipped else "passed")
    return 77 if skipped else 0


sys.exit(main())
