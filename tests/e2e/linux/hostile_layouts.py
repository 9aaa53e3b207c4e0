#!/usr/bin/env python3
"""Runs the Linux program on drives that someone else laid out: links,
FIFOs, sockets and devices in the place of config.sys or config.tmp, twin
names, and files with their own mode and owner.

Each case names the exact outcome: the output, the status, every entry of
the drive's folder and every entry of a folder outside it, where the links
lead, which must never change.  Each case runs as the invoking user and,
when that is root, again as the user nobody on a folder nobody owns.  Cases
that need root are skipped outside CI (status 77 when nothing failed) and
fail under CI."""
import os
import pwd
import socket
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD  # noqa: E402
from support.runner import as_user, copy_for_all, FAILURES, report_cases, snapshot  # noqa: E402
from support.strace import traced_env  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
IS_ROOT = os.geteuid() == 0
NOBODY = pwd.getpwnam("nobody")
SECRET = b"root's own secret\n"
# A run that hangs (in the open of a FIFO) is cut off after this long.
HANG = 10

CANNOT_CREATE = b"Unable to create config.sys\n"
NO_TEMP = b"Unable ot open Temp file\n"
# What device_or_link makes: a device node as root, else a link.
DEVICE = "device" if IS_ROOT else "symbolic link"


def refused(core, name, what):
    """The core's line, and the drive's after it: the name is no plain file."""
    return core + (f"{name} on drive D is a {what}, and only a plain file is changed: move it away "
                   "or put a plain file in its place, and run BOOTMEND again.\n").encode()


skipped = []


def fail(name, text):
    FAILURES.append(f"{name}: {text}")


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
    nobody = Runner("as nobody", NOBODY.pw_uid, NOBODY.pw_gid, as_user(NOBODY))
    return [me, nobody]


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


def twins(message_names, core=CANNOT_CREATE):
    first, second = message_names
    return (core + b"Both %s and %s are there: keep one of them and run BOOTMEND again.\n"
            % (first.encode(), second.encode()))


# name, how the drive is laid, the output, the status, then the drive's
# entries afterwards (None: exactly as they were): name -> bytes (mode 0644),
# or name -> (bytes, mode), or (bytes, mode, owner), each owned by the
# runner unless the owner, a (uid, gid), says otherwise.
CASES = [
    ("config.sys links to a secret outside",
     lambda d: d.link("config.sys", d.secret),
     refused(CANNOT_CREATE, "config.sys", "symbolic link"), 1, None),
    ("config.sys links to /proc/self/environ",
     lambda d: d.link("config.sys", "/proc/self/environ"),
     refused(CANNOT_CREATE, "config.sys", "symbolic link"), 1, None),
    ("config.sys links to /dev/zero",
     lambda d: d.link("config.sys", "/dev/zero"),
     refused(CANNOT_CREATE, "config.sys", "symbolic link"), 1, None),
    ("config.sys links to a file in the drive",
     lambda d: (d.lay("real.sys"), d.link("config.sys", "real.sys")),
     refused(CANNOT_CREATE, "config.sys", "symbolic link"), 1, None),
    ("config.sys is a FIFO", lambda d: d.fifo("config.sys"),
     refused(CANNOT_CREATE, "config.sys", "FIFO"), 1, None),
    ("config.sys links to a FIFO outside",
     lambda d: outside_fifo(d, "CONFIG.SYS"),
     refused(CANNOT_CREATE, "CONFIG.SYS", "symbolic link"), 1, None),
    ("config.sys is a socket", lambda d: socket_at(d, "config.sys"),
     refused(CANNOT_CREATE, "config.sys", "socket"), 1, None),
    ("config.sys is a device", lambda d: device_or_link(d, "config.sys"),
     refused(CANNOT_CREATE, "config.sys", DEVICE), 1, None),
    ("config.sys is a folder",
     lambda d: (os.mkdir(d.path("CONFIG.SYS")), d.runner.own(d.path("CONFIG.SYS"))),
     refused(CANNOT_CREATE, "CONFIG.SYS", "folder"), 1, None),
    ("config.tmp links to a secret outside",
     lambda d: (d.lay("config.sys"), d.link("config.tmp", d.secret)),
     refused(NO_TEMP, "config.tmp", "symbolic link"), 1, None),
    ("config.tmp links to a missing file outside",
     lambda d: (d.lay("config.sys"), d.link("CONFIG.TMP", os.path.join(d.outside, "new"))),
     refused(NO_TEMP, "CONFIG.TMP", "symbolic link"), 1, None),
    ("config.tmp is a FIFO", lambda d: (d.lay("config.sys"), d.fifo("config.tmp")),
     refused(NO_TEMP, "config.tmp", "FIFO"), 1, None),
    ("config.tmp is a folder",
     lambda d: (d.lay("config.sys"), os.mkdir(d.path("Config.Tmp")),
                d.runner.own(d.path("Config.Tmp"))),
     refused(NO_TEMP, "Config.Tmp", "folder"), 1, None),
    ("config.tmp is a device",
     lambda d: (d.lay("config.sys"), device_or_link(d, "config.tmp")),
     refused(NO_TEMP, "config.tmp", DEVICE), 1, None),
    ("config.sys twins",
     lambda d: (d.lay("config.sys"), d.lay("CONFIG.SYS", b"files=30\r\n")),
     twins(("CONFIG.SYS", "config.sys")), 1, None),
    ("config.sys twins beside config.tmp",
     lambda d: (d.lay("Config.Sys"), d.lay("CONFIG.SYS", b"files=30\r\n"), d.lay("config.tmp")),
     twins(("CONFIG.SYS", "Config.Sys")), 1, None),
    ("config.tmp twins",
     lambda d: (d.lay("config.sys"), d.lay("config.tmp", b""), d.lay("CONFIG.TMP", b"")),
     twins(("CONFIG.TMP", "config.tmp"), NO_TEMP), 1, None),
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
                          env=traced_env(D=folder), capture_output=True, timeout=HANG,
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


def main():
    with tempfile.TemporaryDirectory() as top:
        plain_cases(copy_for_all(PROGRAM, top))
    return report_cases("linux hostile layouts", skipped)


sys.exit(main())
