#!/usr/bin/env python3
"""Runs the shared end-to-end cases, and those only Windows has, against the
Windows program under Wine: usage: windows/scenarios.py BOOTMEND.EXE HOLD_DRIVE.EXE

One Wine prefix is made for the run in a temporary folder; each case points
the prefix's dosdevices link for its drive (a:, b:, d:, ...) at a fresh
folder.  Wine shows a Unix file with no write permission as read-only and
refuses to delete it, but it lets root open such a file for writing all the
same, so when the tests run as root, Wine and the program run as the
unprivileged user nobody: a read-only file is then refused as Windows
refuses it.

Inside a mapped drive Wine follows a Unix symbolic link whatever the flags
of the open, and shows its target as a plain file, not as a reparse point
(only a link to a folder carries the reparse point attribute); a FIFO opens
as a pipe and a device as a character device.  The cases of links, FIFOs
and devices below hold the program to the Windows rules all the same.  A
Unix folder keeps the case of names, as a case-sensitive folder of NTFS
does, so it can hold twins (CONFIG.SYS and config.sys), which the program
refuses; a link to the same name in another case is such a twin too.  A
run waits for hold_drive.exe holding its drive under the same letter, and
under another letter of the same folder.

Wine is run as tests/e2e/support/wine.py says.
"""
import os
import resource
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import crlf, scenarios_for, stdout_of  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import (check, folder_files, lay, one_waited, read_line, report,  # noqa: E402
                            waiting)
from support.wine import built_programs, Wine  # noqa: E402

WINE = Wine(built_programs())
OWNER = WINE.owner

# A program that copied an endless device would fill the disk: no file of
# the run may grow past this, for Wine as for the tests.
resource.setrlimit(resource.RLIMIT_FSIZE,
                   (64 << 20, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

PROGRAM = "bootmend.exe"
HOLDER = "hold_drive.exe"
TIMEOUT = 30
OLD = b"device=c:\\dos\\himem.sys\r\nfiles=10\r\nbuffers=20\r\n"
NEW = b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\n"


def start(args, stdin=subprocess.PIPE, cwd=None, program=None):
    return WINE.start(program or PROGRAM, args, stdin, cwd)


def finish(name, p, stdin=b"", timeout=TIMEOUT):
    """Waits for a started run; (stdout, status), or None when Wine failed
    or the run did not end, which is noted."""
    return WINE.finish(name, p, stdin, timeout)


def run(name, args, stdin=b"", cwd=None):
    return finish(name, start(args, cwd=cwd), stdin)


def new_drive(letter):
    """A fresh, empty folder as the root of the drive."""
    folder = WINE.new_folder("drive-" + letter.lower())
    WINE.point_drive(letter, folder)
    return folder


def entries(folder):
    """Everything a folder holds, links and special files as what they are."""
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        mode = os.lstat(path).st_mode
        if stat.S_ISLNK(mode):
            found[name] = ("link", os.readlink(path))
        elif stat.S_ISREG(mode):
            with open(path, "rb") as f:
                data = f.read(65536 + 1)
            # A file grown from an endless source is told by its size.
            if len(data) > 65536:
                data = f"{os.path.getsize(path)} bytes beginning {data[:32]!r}"
            found[name] = ("file", data)
        elif stat.S_ISDIR(mode):
            found[name] = ("folder", entries(path))
        else:
            found[name] = ("special", stat.S_IFMT(mode))
    return found


def run_scenario(s):
    folder = new_drive(s["drive"])
    lay(folder, s["before"], s["read_only"], OWNER)
    ran = run(s["name"], s["args"], s["stdin"])
    if ran is not None:
        check(s["name"], "stdout", ran[0], crlf(stdout_of(s, "windows")))
        check(s["name"], "status", ran[1], s["status"])
        check(s["name"], "files", folder_files(folder),
              {k.upper(): v for k, v in s["after"].items()})
    WINE.point_drive(s["drive"], None)


def link(folder, name, target):
    os.symlink(target, os.path.join(folder, name))
    WINE.own(os.path.join(folder, name))


def fifo(folder, name):
    os.mkfifo(os.path.join(folder, name))
    WINE.own(os.path.join(folder, name))


def device(folder, name):
    # The null device's numbers, made in the drive: root only.
    os.mknod(os.path.join(folder, name), stat.S_IFCHR | 0o666, os.makedev(1, 3))


def old_config(folder):
    lay(folder, {"CONFIG.SYS": OLD}, owner=OWNER)


NO_CONFIG = "Unable to create config.sys\n"
NO_TEMP = "Unable ot open Temp file\n"


def not_plain(core, what):
    """The core's line, and the drive's: the file of the core's line is a
    link, a FIFO, a device or a folder, as Windows shows it under Wine (a
    link of the host to a file by its path, to anything else as what it
    leads to)."""
    name = "config.sys" if core == NO_CONFIG else "config.tmp"
    return core + said("not_plain", "D", name, what)


def both(one, other):
    """The line about two names in the root that differ only in case."""
    return f"Both {one} and {other} are there: keep one of them and run BOOTMEND again.\n"


# What stands in a file's place, and what the run must say; it must change
# nothing in the drive and nothing outside it.  Each maker is given the
# drive's folder and a folder outside it.
HOSTILE = [
    ("config.sys links to a file outside the drive", not_plain(NO_CONFIG, "symbolic link"),
     lambda d, out: link(d, "CONFIG.SYS", os.path.join(out, "secret"))),
    ("config.sys links to a file beside it", not_plain(NO_CONFIG, "symbolic link"),
     lambda d, out: (lay(d, {"OTHER.SYS": OLD}, owner=OWNER), link(d, "CONFIG.SYS", "OTHER.SYS"))),
    ("config.sys links to an endless device", not_plain(NO_CONFIG, "device"),
     lambda d, out: link(d, "CONFIG.SYS", "/dev/zero")),
    ("config.sys is a FIFO", not_plain(NO_CONFIG, "FIFO"), lambda d, out: fifo(d, "CONFIG.SYS")),
    ("config.sys links to a FIFO outside", not_plain(NO_CONFIG, "FIFO"),
     lambda d, out: (fifo(out, "pipe"), link(d, "CONFIG.SYS", os.path.join(out, "pipe")))),
    ("config.sys links to a folder", not_plain(NO_CONFIG, "folder"),
     lambda d, out: link(d, "CONFIG.SYS", out)),
    # Wine finds nothing there: the name is taken all the same.
    ("config.sys links to nothing", NO_CONFIG,
     lambda d, out: link(d, "CONFIG.SYS", os.path.join(out, "absent"))),
    ("config.tmp links to a file outside the drive", not_plain(NO_TEMP, "symbolic link"),
     lambda d, out: (old_config(d), link(d, "CONFIG.TMP", os.path.join(out, "secret")))),
    ("config.tmp links to an endless device", not_plain(NO_TEMP, "device"),
     lambda d, out: (old_config(d), link(d, "CONFIG.TMP", "/dev/zero"))),
    ("config.tmp is a FIFO", not_plain(NO_TEMP, "FIFO"),
     lambda d, out: (old_config(d), fifo(d, "CONFIG.TMP"))),
    ("config.tmp links to nothing", NO_TEMP,
     lambda d, out: (old_config(d), link(d, "CONFIG.TMP", os.path.join(out, "absent")))),
    # A link to the same name in another case: Wine shows the link as its
    # target, under the target's name, and lists both names.
    ("config.sys links to CONFIG.SYS", NO_CONFIG + both("CONFIG.SYS", "config.sys"),
     lambda d, out: (old_config(d), link(d, "config.sys", "CONFIG.SYS"))),
    ("config.tmp links to CONFIG.TMP", NO_TEMP + both("CONFIG.TMP", "config.tmp"),
     lambda d, out: (old_config(d), lay(d, {"CONFIG.TMP": NEW}, owner=OWNER),
                     link(d, "config.tmp", "CONFIG.TMP"))),
    ("config.tmp links to CONFIG.TMP beside no config.sys",
     NO_CONFIG + both("CONFIG.TMP", "config.tmp"),
     lambda d, out: (lay(d, {"CONFIG.TMP": NEW}, owner=OWNER), link(d, "config.tmp", "CONFIG.TMP"))),
]
if os.geteuid() == 0:
    HOSTILE += [
        ("config.sys is a device", not_plain(NO_CONFIG, "device"),
         lambda d, out: device(d, "CONFIG.SYS")),
        ("config.tmp is a device", not_plain(NO_TEMP, "device"),
         lambda d, out: (old_config(d), device(d, "CONFIG.TMP"))),
    ]


def hostile():
    for name, stdout, make in HOSTILE:
        folder = new_drive("D")
        outside = WINE.new_folder("outside")
        lay(outside, {"secret": b"files=5\r\nsecret\r\n"}, owner=OWNER)
        make(folder, outside)
        before = (entries(folder), entries(outside))
        ran = run(name, ["d"])
        if ran is not None:
            check(name, "stdout", ran[0], crlf(stdout))
            check(name, "status", ran[1], 1)
        check(name, "drive", entries(folder), before[0])
        check(name, "outside", entries(outside), before[1])


# Names that differ only in case side by side, as a folder that keeps case
# holds them (a host folder under Wine, a case-sensitive folder of NTFS):
# what the runs print; no run picks one of them or changes anything, however
# often it is run.
TWINS = [
    ("twins of config.sys", {"CONFIG.SYS": b"files=5\r\n", "config.sys": OLD},
     NO_CONFIG + both("CONFIG.SYS", "config.sys")),
    ("twins of config.sys in three cases",
     {"config.sys": OLD, "Config.Sys": b"files=5\r\n", "CONFIG.SYS": b"files=6\r\n"},
     NO_CONFIG + both("CONFIG.SYS", "Config.Sys")),
    ("twins of config.sys beside a config.tmp",
     {"Config.Sys": OLD, "config.sys": b"files=5\r\n", "CONFIG.TMP": NEW},
     NO_CONFIG + both("Config.Sys", "config.sys")),
    ("twins of config.tmp beside config.sys",
     {"CONFIG.SYS": OLD, "CONFIG.TMP": b"one\r\n", "config.tmp": b"two\r\n"},
     NO_TEMP + both("CONFIG.TMP", "config.tmp")),
    ("twins of config.tmp beside no config.sys", {"CONFIG.TMP": NEW, "Config.Tmp": NEW},
     NO_CONFIG + both("CONFIG.TMP", "Config.Tmp")),
]


def twins():
    for name, files, stdout in TWINS:
        folder = new_drive("D")
        lay(folder, files, owner=OWNER)
        before = entries(folder)
        for n in (1, 2):
            title = f"{name}, run {n}"
            check(title, "run", run(title, ["d"]), (crlf(stdout), 1))
            check(title, "drive", entries(folder), before)
    WINE.point_drive("D", None)


def ended_within(p, seconds):
    try:
        p.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def linked_folder(folder):
    """A link to the folder, beside it."""
    path = folder + "-link"
    os.symlink(folder, path)
    WINE.own(path)
    return path


def waits_for_holder(name, folder, held, letter, meanwhile=None):
    """With config.sys laid in the folder and the drive of the letter held
    by hold_drive.exe, a run on the drive of the letter (the folder, under
    the same letter or another) says that it waits, before it waits, and
    changes nothing until the holder lets go; then it does its work.
    meanwhile() runs while it waits."""
    old_config(folder)
    holder = start([held.lower()], program=HOLDER)
    if not read_line(name, holder, b"held\r\n"):
        holder.kill()
        finish(name + " (holder)", holder)
        return
    later = start([letter.lower()])
    read_line(name, later, crlf(waiting(letter)), within=TIMEOUT)
    if meanwhile is not None:
        meanwhile()
    check(name, "still waiting", ended_within(later, 1.0), False)
    check(name, "files while waiting", folder_files(folder), {"CONFIG.SYS": OLD})
    # Its input ends: the holder lets go.
    check(name, "holder", finish(name + " (holder)", holder), (b"", 0))
    check(name, "run", finish(name, later), (b"", 0))
    check(name, "files", folder_files(folder), {"CONFIG.SYS": NEW})


def two_runs():
    # A run waits for the one that holds its drive, and changes nothing
    # meanwhile; a run on another drive does not wait.
    other = new_drive("E")

    def on_another_drive():
        finish("run on another drive", start(["e"]))
        check("run on another drive", "files", folder_files(other), {"CONFIG.SYS": b"FILES=15\r\n"})
    folder = new_drive("D")
    waits_for_holder("second run waits", folder, "D", "D", on_another_drive)

    # One folder under two letters, as two mapped letters or a letter of
    # subst have it: the lock is the folder's, whatever letter reaches it.
    for what, second in [("the same folder", lambda f: f),
                         ("a link to the folder", lambda f: linked_folder(f))]:
        folder = new_drive("E")
        WINE.point_drive("F", second(folder))
        waits_for_holder(f"a run waits for the folder's other letter ({what})", folder, "E", "F")
    WINE.point_drive("F", None)

    # A run waiting for ENTER holds nothing: another run on its drive goes on.
    name = "prompt holds nothing"
    folder = new_drive("A")
    old_config(folder)
    prompt = crlf(" Insert boot disk in drive A\n  press ENTER when ready.\n")
    first = start(["a"])
    if read_line(name, first, prompt):
        check(name, "other run", finish(name, start(["a"]), b"\r\n"), (prompt, 0))
        check(name, "files", folder_files(folder), {"CONFIG.SYS": NEW})
        check(name, "first run", finish(name, first, b"\r\n"), (b"", 0))
    else:
        first.kill()
        finish(name, first)
    check(name, "files at the end", folder_files(folder), {"CONFIG.SYS": NEW})

    # Pairs started together on one drive, on several drives at once: every
    # run succeeds and config.sys ends as the complete new content.
    big_old = OLD * ((1 << 20) // len(OLD))
    big_new = NEW * ((1 << 20) // len(OLD))
    rounds = [(OLD, NEW)] * 6 + [(big_old, big_new)]
    letters = "DEFG"

    def pairs(letter):
        for n, (old, new) in enumerate(rounds):
            name = f"pair {n} on drive {letter}"
            folder = new_drive(letter)
            lay(folder, {"CONFIG.SYS": old}, owner=OWNER)
            runs = [start([letter.lower()]) for _ in range(2)]
            ends = [finish(name, p) for p in runs]
            check(name, "statuses", [end and end[1] for end in ends], [0, 0])
            if None not in ends:
                check(name, "outputs", one_waited([end[0] for end in ends], b"", letter, crlf),
                      True)
            check(name, "files", folder_files(folder), {"CONFIG.SYS": new})

    threads = [threading.Thread(target=pairs, args=(letter,)) for letter in letters]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for letter in letters:
        WINE.point_drive(letter, None)


def windows_only():
    # A character that is no drive letter, and a letter with no drive, lead
    # to no file anywhere: not in the current folder either.
    cwd = new_drive("D")
    for arg in ["1", ".", "\\", "/", ""]:
        check(f"drive {arg!r}", "run", run(f"drive {arg!r}", [arg], cwd=cwd),
              (crlf("Invalid device descriptor: use A,B,C etc.\nUnable to create config.sys\n"), 1))
    WINE.point_drive("Q", None)
    check("no such drive", "run", run("no such drive", ["q"], cwd=cwd),
          (crlf("Unable to create config.sys\n" + said("no_such_drive", "Q")), 1))
    check("current folder", "files", os.listdir(cwd), [])

    # Never two config files side by side, whatever case each is in;
    # config.sys keeps the spelling it had.
    folder = new_drive("D")
    lay(folder, {"Config.Sys": b"files=5\r\n", "CONFIG.TMP": b"old\r\n"}, owner=OWNER)
    check("mixed case", "run", run("mixed case", ["d"]), (b"", 0))
    check("mixed case", "files", entries(folder), {"Config.Sys": ("file", b"FILES=15\r\n")})

    # A config.sys that is a folder is neither read nor replaced.
    folder = new_drive("D")
    os.mkdir(os.path.join(folder, "CONFIG.SYS"))
    check("config.sys folder", "run", run("config.sys folder", ["d"]),
          (crlf(not_plain(NO_CONFIG, "folder")), 1))
    check("config.sys folder", "kept", entries(folder), {"CONFIG.SYS": ("folder", {})})

    # The prompt is on the pipe before the program waits for ENTER.
    name = "prompt before wait"
    folder = new_drive("A")
    p = start(["a"])
    if read_line(name, p, crlf(" Insert boot disk in drive A\n  press ENTER when ready.\n")):
        check(name, "files", os.listdir(folder), [])
        check(name, "run", finish(name, p, b"\r\n"), (b"", 0))
        check(name, "after", folder_files(folder), {"CONFIG.SYS": b"FILES=15\r\n"})
    else:
        p.kill()
        finish(name, p)


def main():
    started = time.monotonic()
    try:
        WINE.make_prefix()
        for s in scenarios_for("windows"):
            run_scenario(s)
        windows_only()
        twins()
        hostile()
        two_runs()
    finally:
        WINE.close()
    print(f"{time.monotonic() - started:.1f} s")
    return report("windows end-to-end")


sys.exit(main())
