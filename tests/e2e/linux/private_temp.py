#!/usr/bin/env python3
"""Who may open config.tmp while the Linux program writes it, and what the
new config.sys may be opened by afterwards.

A run is stopped by strace right after its create of config.tmp, and the
user nobody then tries to open config.tmp for reading and for writing: both
must fail at that moment, whatever the umask, while a file of the same
folder open to all shows that nobody reaches the folder.  After the run
the new config.sys has the old one's mode, owner, group and POSIX ACL,
exactly; a created config.sys has the mode the umask gives.  Run as root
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
from support.strace import go_on, strace, traced_env, traced_program  # noqa: E402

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


def held_run(name, folder, umask, runner):
    """Runs the program, as the runner (None: root), stopped right after its
    create of config.tmp; while it is stopped, another user (nobody, or
    daemon when nobody runs it) tries to open config.tmp."""
    other = DAEMON if runner is NOBODY else NOBODY
    injection = f"openat:signal=SIGSTOP:when={create_index(folder, umask, runner)}"
    temp = os.path.join(folder, "config.tmp")
    run = subprocess.Popen(as_user(runner) + strace(injection) + [PROGRAM, "d"],
                           env=traced_env(D=folder), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           preexec_fn=lambda: os.umask(umask))
    traced = wait_for(lambda: traced_program(run.pid, PROGRAM), HANG)
    created = wait_for(lambda: os.path.exists(temp), HANG)
    check(name, "config.tmp created", created, True)
    check(name, f"{other.pw_name} reaches the folder",
          user_opens(other, os.path.join(folder, "open.txt"), os.O_RDWR), True)
    check(name, f"{other.pw_name} reads config.tmp", user_opens(other, temp, os.O_RDONLY), False)
    check(name, f"{other.pw_name} writes config.tmp", user_opens(other, temp, os.O_WRONLY), False)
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


def lay_config(mode, owner=None, acl=None):
    def lay(folder):
        path = os.path.join(folder, "config.sys")
        with open(path, "wb") as f:
            f.write(OLD)
        if owner is not None:
            os.chown(path, *owner)
        os.chmod(path, mode)
        if acl is not None:
            tool("setfacl", "-m", acl, path)
    return lay


# name, how config.sys is laid, the umask of the run, and the mode a
# created config.sys must get (None: the old one's settings are kept); run
# as root, and those of RUN_BY_NOBODY as nobody on a folder of nobody's.
RUN_BY_NOBODY = [
    ("a private config.sys, run by nobody",
     lay_config(0o600, (NOBODY.pw_uid, NOBODY.pw_gid)), 0o000, None),
    ("a config.sys with an ACL, run by nobody",
     lay_config(0o640, (NOBODY.pw_uid, NOBODY.pw_gid), "u:daemon:r,m::r"), 0o022, None),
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
    ("a created config.sys, umask 022", lambda folder: None, 0o022, 0o644),
    ("a created config.sys, umask 000", lambda folder: None, 0o000, 0o666),
    ("a created config.sys, umask 077", lambda folder: None, 0o077, 0o600),
]


def run_case(name, lay, umask, created_mode, runner=None):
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
            held_run(name, folder, umask, runner)
            check(name, "settings", settings(config), before)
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
