"""Runs Windows programs under Wine for the end-to-end tests of the Windows
build: one Wine prefix in a temporary folder, one Wine server for all the
runs, and every run checked for having been carried to its end.

When the tests run as root, Wine and the programs run as the unprivileged
user nobody, who owns the folder (owner), as Wine lets root write to a file
that Windows would refuse.

Wine's own errors stay on (WINEDEBUG=-all,err+all).  The programs write
nothing to standard error and end with status 0 or 1, so a run with
anything on standard error, or with another status, is one that Wine did
not carry to its end: the case fails with what Wine said, never retried.
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

from support.runner import FAILURES, missing_tool

# Debian's Wine reserves the fixed addresses it needs before anything else
# is mapped only with its preloader, which wine64 merely suggests; without
# it a start fails now and then ("failed to map the shared user data").
DEBIAN_LOADER = "/usr/lib/wine/wine64"


def windows_path(path):
    """The path under Wine's drive Z:, the Unix root."""
    return "Z:" + path.replace("/", "\\")


def built_programs():
    """The Windows build's programs, from the command line as the Windows
    build's ctest gives them, by the name they get in Wine's folder."""
    script = os.path.basename(sys.argv[0])
    if len(sys.argv) != 3:
        sys.exit(f"usage: {script} BOOTMEND.EXE HOLD_DRIVE.EXE")
    for built in sys.argv[1:]:
        if not os.path.isfile(built):
            sys.exit(f"{built} is missing: build it first with "
                     "'cmake --preset windows && cmake --build --preset windows'")
    return {"bootmend.exe": sys.argv[1], "hold_drive.exe": sys.argv[2]}


def shared_clock_open_to_all():
    """Whether libfaketime's shared memory that FAKETIME_SHARED names (its
    semaphore and its memory, "/sem /shm") may be opened by every user."""
    names = os.environ.get("FAKETIME_SHARED", "").split()
    if len(names) != 2:
        return False
    files = ["/dev/shm/sem." + names[0].lstrip("/"), "/dev/shm/" + names[1].lstrip("/")]
    try:
        return all(os.stat(f).st_mode & 0o006 == 0o006 for f in files)
    except OSError:
        return False


class Wine:
    """A Wine prefix of its own, with the programs copied into its folder."""

    def __init__(self, programs, timeout=30):
        """programs: the paths of the .exe files the runs start, by the
        name they get in the folder."""
        self.wine = shutil.which("wine")
        if (self.wine is None or shutil.which("wineboot") is None
                or shutil.which("wineserver") is None):
            missing_tool("wine is missing (the Debian packages of tools/packages/windows.txt)")
        self.no_preloader = (os.path.exists(DEBIAN_LOADER)
                             and not os.path.exists(DEBIAN_LOADER + "-preloader"))
        if self.no_preloader:
            if os.environ.get("CI"):
                print("FAIL wine64-preloader is missing (tools/packages/windows.txt): "
                      "CI must have it")
                sys.exit(1)
            print("note: wine64-preloader is missing, so Wine may fail to start a program "
                  "now and then")
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            self.as_user = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
            self.owner = (nobody.pw_uid, nobody.pw_gid)
        else:
            self.as_user = {}
            self.owner = None
        self.timeout = timeout
        self.sources = programs
        self.root = tempfile.mkdtemp(prefix="bootmend-wine-")
        self.prefix = os.path.join(self.root, "prefix")
        self.programs = {name: os.path.join(self.root, name) for name in programs}
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.root,
            "TMPDIR": self.root,
            "WINEPREFIX": self.prefix,
            # Every channel off but errors, which tell why Wine could not run
            # a program.
            "WINEDEBUG": "-all,err+all",
            # No .NET or HTML engine to install: the prefix is ready sooner.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
        }
        # The clock and the zone the caller runs in, so that the programs
        # see the time the tests see: TZ, and a clock faked by libfaketime.
        # Its offset keeps every process's clock alike; its shared memory
        # (FAKETIME_SHARED) goes along where the user of the runs may open
        # it, as the clock step makes it, else each process makes its own.
        self.env.update({k: v for k, v in os.environ.items()
                         if k == "TZ" or (k.startswith("FAKETIME") and k != "FAKETIME_SHARED")
                         or (k == "LD_PRELOAD" and "faketime" in v)})
        if shared_clock_open_to_all():
            self.env["FAKETIME_SHARED"] = os.environ["FAKETIME_SHARED"]

    def own(self, path):
        """Gives a path to the user the programs run as."""
        if self.owner is not None:
            os.chown(path, *self.owner, follow_symlinks=False)

    def new_folder(self, label):
        """A fresh folder in the prefix's own, the user's of the runs."""
        folder = tempfile.mkdtemp(prefix=label + "-", dir=self.root)
        self.own(folder)
        return folder

    def point_drive(self, letter, folder):
        """Makes the folder Wine's drive of that letter; None: no drive."""
        link = os.path.join(self.prefix, "dosdevices", letter.lower() + ":")
        if os.path.lexists(link):
            os.remove(link)
        if folder is not None:
            os.symlink(folder, link)

    def make_prefix(self):
        self.own(self.root)
        for name, source in self.sources.items():
            shutil.copyfile(source, self.programs[name])
            os.chmod(self.programs[name], 0o755)
        os.mkdir(self.prefix)
        self.own(self.prefix)
        # One server for the whole run, not one per program started.  It
        # holds no pipe of ours, or reading a program's output would wait
        # for it.
        subprocess.run(["wineserver", "--persistent"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       **self.as_user)
        # Wine's own background programs start here and live as long as the
        # server: they must not hold the pipes of a run either.
        log_name = os.path.join(self.root, "wineboot.log")
        with open(log_name, "wb") as log:
            p = subprocess.run(["wineboot", "--init"], env=self.env, cwd=self.root,
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=300,
                               **self.as_user)
        if p.returncode != 0 or not os.path.isdir(os.path.join(self.prefix, "dosdevices")):
            with open(log_name, "rb") as log:
                sys.exit("no Wine prefix could be made:\n" + log.read().decode(errors="replace"))

    def close(self):
        """Ends the server and removes the prefix and everything in its folder."""
        subprocess.run(["wineserver", "--kill"], env=self.env, capture_output=True,
                       **self.as_user)
        shutil.rmtree(self.root, ignore_errors=True)

    def trouble(self, status, stderr):
        """Why Wine did not carry a run of a program to its end, or None."""
        if not stderr and status in (0, 1):
            return None
        said = stderr.decode("latin-1").strip() or "nothing"
        hint = " (wine64-preloader is missing)" if self.no_preloader else ""
        return f"Wine did not run the program to its end{hint}: status {status}, Wine said: {said}"

    def start(self, program, args, stdin=subprocess.PIPE, cwd=None, env=None):
        """Starts a program of the folder; env adds to the prefix's own."""
        return subprocess.Popen([self.wine, self.programs[program]] + args, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(self.env, **(env or {})), cwd=cwd or self.root,
                                **self.as_user)

    def finish(self, name, p, stdin=b"", timeout=None):
        """Waits for a started run; (stdout, status), or None when Wine
        failed or the run did not end, which is noted in FAILURES."""
        timeout = timeout or self.timeout
        try:
            stdout, stderr = p.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            FAILURES.append(f"{name}: the run did not end within {timeout} s")
            return None
        trouble = self.trouble(p.returncode, stderr)
        if trouble is not None:
            FAILURES.append(f"{name}: {trouble}")
            return None
        return stdout, p.returncode
