#!/usr/bin/env python3
"""Who may open config.tmp while the Linux program writes it, and what the
new config.sys may be opened by afterwards.

A run is stopped by strace right after its create of config.tmp, or in
another run right after its flush of config.tmp, once config.tmp has its
settings, and the user nobody then tries to open config.tmp for reading and
for writing: both must fail at that moment, whatever the umask and the
folder's default ACL, while a file of the same folder open to all shows
that nobody reaches the folder.  After the run the new config.sys has the
old one's mode, owner, group and POSIX ACL, exactly (no ACL where it had
none, whatever the folder's default ACL would give a new file), and nobody
may read it only where nobody could read the old one; a created config.sys
has the mode the umask gives.  Run as root
(nobody must be another user); outside CI, without root, strace or the
acl tools the test is skipped."""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW  # noqa: E402
from support.runner import (as_user, check, clean_env, copy_for_all, HANG,  # noqa: E402
                            missing_tool, need_tools, report, wait_for)
from support.strace import go_on, stopped_in, strace, traced_env, traced_program  # noqa: E402

PROGRAM = os.path.realpath(sys.argv[1])
NOBODY = pwd.getpwnam("nobody")
DAEMON = pwd.getpwnam("daemon")
OLD = b"files=5\r\nrem root's own\r\n"


def tool(*args):
    return subprocess.run(args, capture_output=True, check=True, timeout=HANG).stdout


def acl_of(path):
    """The ACL as getfacl shows it, without the line naming the file."""
    return tool("getfacl", "-cp", path)


def user_opens(user, path, flags):
    """Whether the user can open the path with the flags."""
    child = os.fork()
    if child == 0:
        try:
            os.setgroups([])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
            os.close(os.open(path, flags))
            os._exit(0)
        except OSError:
            os._exit(1)
    return os.waitpid(child, 0)[1] == 0


def opened_with(user, path):
    """The flags, of reading and writing, with which the user can open the
    path."""
    return [flags for flags in (os.O_RDONLY, os.O_WRONLY) if user_opens(user, path, flags)]


def create_index(folder, umask, runner):
    """Which of a run's openat calls creates config.tmp, counted in a traced
    run on a copy of the folder: the loader opens files too."""
    with tempfile.TemporaryDirectory() as top:
        copy = os.path.join(top, "d")
        shutil.copytree(folder, copy)
        trace = os.path.join(top, "trace")
        if runner is not None:
            os.chmod(top, 0o777)
            for path in (copy, *(os.path.join(copy, n) for n in os.listdir(copy))):
                os.chown(path, runner.pw_uid, runner.pw_gid)
        subprocess.run(as_user(runner) + strace(trace=trace, calls="openat") + [PROGRAM, "d"],
                       env=traced_env(D=copy), stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=HANG, preexec_fn=lambda: os.umask(umask))
        with open(trace, encoding="latin-1") as f:
            lines = [line for line in f if "openat(" in line]
    return next(i for i, line in enumerate(lines) if '"config.tmp"' in line) + 1


def other_user(runner):
    """The user who tries the files of a run: nobody, or daemon when nobody
    runs it."""
    return DAEMON if runner is NOBODY else NOBODY


# Where a run is held: right after its create of config.tmp, and right after
# its flush of config.tmp, which gives config.tmp its settings.
HELD_AT = ["after the create", "after the flush"]



def held_run(name, folder, umask, runner, point, allowed):
    """Runs the program, as the runner (None: root), stopped at the point
    (HELD_AT); while it is stopped, another user, whom the old config.sys
    lets open it with the flags allowed, tries to open config.tmp."""
    other = other_user(runner)
    if point == HELD_AT[0]:
        injection = f"openat:signal=SIGSTOP:when={create_index(folder, umask, runner)}"
    else:
        injection = "fsync:signal=SIGSTOP:when=1"
    temp = os.path.join(folder, "config.tmp")
    # Outside the drive, written by strace as the runner.
    trace = os.path.join(os.path.dirname(folder), "trace")
    with open(trace, "wb"):
        pass
    if runner is not None:
        os.chown(trace, runner.pw_uid, runner.pw_gid)
    run = subprocess.Popen(as_user(runner) + strace(injection, trace=trace, calls="openat,fsync") +
                           [PROGRAM, "d"], env=traced_env(D=folder), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=lambda: os.umask(umask))
    traced = wait_for(lambda: traced_program(run.pid, PROGRAM), HANG)
    check(name, "run stopped", wait_for(lambda: stopped_in(trace), HANG), True)
    created = wait_for(lambda: os.path.exists(temp), HANG)
    check(name, "config.tmp created", created, True)
    check(name, f"{other.pw_name} reaches the folder",
          user_opens(other, os.path.join(folder, "open.txt"), os.O_RDWR), True)
    # Once config.tmp holds all it will, it may be opened as the old file
    # could: no more.
    for flags, what in [(os.O_RDONLY, "reads"), (os.O_WRONLY, "writes")]:
        check(name, f"{other.pw_name} {what} config.tmp", user_opens(other, temp, flags),
              point == HELD_AT[1] and flags in allowed)
    if traced:
        out, err = go_on(run, traced[1], 2 * HANG)
        os.close(traced[1])
    else:
        run.kill()
        out, err = run.communicate()
    check(name, "run", (run.returncode, out, err), (0, b"", b""))


def settings(path):
    info = os.stat(path)
    return {"mode": oct(info.st_mode & 0o7777), "owner": (info.st_uid, info.st_gid),
            "acl": acl_of(path)}


def lay_config(mode, owner=None, acl=None, default_acl=None):
    """Lays config.sys; default_acl, when given, becomes the folder's
    default ACL once config.sys is there, so that only files made later
    take it."""
    def lay(folder):
        path = os.path.join(folder, "config.sys")
        with open(path, "wb") as f:
            f.write(OLD)
        if owner is not None:
            os.chown(path, *owner)
        os.chmod(path, mode)
        if acl is not None:
            tool("setfacl", "-m", acl, path)
        if default_acl is not None:
            tool("setfacl", "-d", "-m", default_acl, folder)
    return lay


# name, how config.sys is laid, the umask of the run, and the mode a
# created config.sys must get (None: the old one's settings are kept); run
# as root, and those of RUN_BY_NOBODY as nobody on a folder of nobody's.
RUN_BY_NOBODY = [
    ("a private config.sys, run by nobody",
     lay_config(0o600, (NOBODY.pw_uid, NOBODY.pw_gid)), 0o000, None),
    ("a config.sys with an ACL, run by nobody",
     lay_config(0o640, (NOBODY.pw_uid, NOBODY.pw_gid), "u:daemon:r,m::r"), 0o022, None),
    ("a private config.sys in a folder whose default ACL lets daemon in, run by nobody",
     lay_config(0o600, (NOBODY.pw_uid, NOBODY.pw_gid), default_acl="u:daemon:rwx"), 0o022,
     None),
]
CASES = [
    ("a private config.sys", lay_config(0o600), 0o022, None),
    ("a private config.sys, umask 000", lay_config(0o600), 0o000, None),
    ("a config.sys of mode 0640 for the group root", lay_config(0o640), 0o022, None),
    ("a config.sys of another owner and group",
     lay_config(0o640, (NOBODY.pw_uid, NOBODY.pw_gid)), 0o000, None),
    ("a config.sys with an ACL for the user daemon",
     lay_config(0o600, acl="u:daemon:r,m::r"), 0o000, None),
    ("a config.sys with an ACL and a group-writable mask",
     lay_config(0o640, acl="u:daemon:rw,g:daemon:r,m::rw"), 0o022, None),
    ("a config.sys of mode 0640 in a folder whose default ACL lets nobody in",
     lay_config(0o640, default_acl="u:nobody:rwx"), 0o022, None),
    ("a config.sys with an ACL for daemon in a folder whose default ACL lets nobody in",
     lay_config(0o640, acl="u:daemon:r,m::r", default_acl="u:nobody:rwx"), 0o000, None),
    ("a created config.sys, umask 022", lambda folder: None, 0o022, 0o644),
    ("a created config.sys, umask 000", lambda folder: None, 0o000, 0o666),
    ("a created config.sys, umask 077", lambda folder: None, 0o077, 0o600),
]


def run_case(name, lay, umask, created_mode, runner=None):
    for point in HELD_AT if created_mode is None else [None]:
        run_once(name if point is None else f"{name}, held {point}", lay, umask, created_mode,
                 runner, point)


def run_once(name, lay, umask, created_mode, runner, point):
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        folder = os.path.join(top, "d")
        os.mkdir(folder, 0o755)
        if runner is not None:
            os.chown(folder, runner.pw_uid, runner.pw_gid)
        with open(os.path.join(folder, "open.txt"), "wb") as f:
            f.write(b"open to all\n")
        os.chmod(os.path.join(folder, "open.txt"), 0o666)
        lay(folder)
        config = os.path.join(folder, "config.sys")
        if created_mode is None:
            before = settings(config)
            other = other_user(runner)
            allowed = opened_with(other, config)
            held_run(name, folder, umask, runner, point, allowed)
            check(name, "settings", settings(config), before)
            check(name, f"{other.pw_name} opens config.sys with", opened_with(other, config),
                  allowed)
        else:
            p = subprocess.run([PROGRAM, "d"], env=clean_env(D=folder),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=HANG,
                               preexec_fn=lambda: os.umask(umask))
            check(name, "run", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
            check(name, "mode", oct(os.stat(config).st_mode & 0o7777), oct(created_mode))
        with open(config, "rb") as f:
            expected = NEW if created_mode is not None else b"FILES=15\r\nREM ROOT'S OWN\r\n"
            check(name, "config.sys", f.read(), expected)
        check(name, "files", sorted(os.listdir(folder)), ["config.sys", "open.txt"])


def main():
    if os.geteuid() != 0:
        missing_tool("not root: the user nobody must be another user")
    need_tools(("strace", "setfacl", "getfacl"), "strace, acl")
    global PROGRAM
    with tempfile.TemporaryDirectory() as top:
        # A copy that nobody can run and strace can find.
        PROGRAM = copy_for_all(sys.argv[1], top)
        for case in CASES:
            run_case(*case)
        for case in RUN_BY_NOBODY:
            run_case(*case, runner=NOBODY)
    return report("linux private config.tmp")


sys.exit(main())
