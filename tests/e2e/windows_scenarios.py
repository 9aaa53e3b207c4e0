#!/usr/bin/env python3
"""Runs the shared end-to-end cases, and those only Windows has, against the
Windows program under Wine.

One Wine prefix is made for the run in a temporary folder; each case points
the prefix's dosdevices link for its drive (a:, b:, d:) at a fresh folder.
Wine shows a Unix file with no write permission as read-only and refuses to
delete it, but it lets root open such a file for writing all the same, so
when the tests run as root, Wine and the program run as the unprivileged
user nobody: a read-only file is then refused as Windows refuses it.
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import SCENARIOS, folder_files  # noqa: E402

if len(sys.argv) != 2:
    sys.exit("usage: windows_scenarios.py BOOTMEND.EXE")
SOURCE_PROGRAM = os.path.abspath(sys.argv[1])
if not os.path.isfile(SOURCE_PROGRAM):
    sys.exit(f"{SOURCE_PROGRAM} is missing: build it first with "
             "'cmake --preset windows && cmake --build --preset windows'")
WINE = shutil.which("wine")
if WINE is None:
    sys.exit("wine is missing: install the Debian packages wine and wine64")

failures = []

if os.geteuid() == 0:
    nobody = pwd.getpwnam("nobody")
    AS_USER = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
    OWNER = (nobody.pw_uid, nobody.pw_gid)
else:
    AS_USER = {}
    OWNER = None

ROOT = tempfile.mkdtemp(prefix="bootmend-wine-")
PREFIX = os.path.join(ROOT, "prefix")
PROGRAM = os.path.join(ROOT, "bootmend.exe")
ENV = {
    "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
    "HOME": ROOT,
    "TMPDIR": ROOT,
    "WINEPREFIX": PREFIX,
    "WINEDEBUG": "-all",
    # No .NET or HTML engine to install: the prefix is ready sooner.
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
}


def own(path):
    if OWNER is not None:
        os.chown(path, *OWNER)


def wine(args, stdin=b"", cwd=None, timeout=60):
    return subprocess.run(args, input=stdin, env=ENV, cwd=cwd or ROOT, capture_output=True,
                          timeout=timeout, **AS_USER)


def make_prefix():
    own(ROOT)
    shutil.copyfile(SOURCE_PROGRAM, PROGRAM)
    os.chmod(PROGRAM, 0o755)
    os.mkdir(PREFIX)
    own(PREFIX)
    # One server for the whole run, not one per program started.  It holds
    # no pipe of ours, or reading a program's output would wait for it.
    subprocess.run(["wineserver", "--persistent"], env=ENV, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, **AS_USER)
    # Wine's own background programs start here and live as long as the
    # server: they must not hold the pipes of a run either.
    log_name = os.path.join(ROOT, "wineboot.log")
    with open(log_name, "wb") as log:
        p = subprocess.run(["wineboot", "--init"], env=ENV, cwd=ROOT, stdin=subprocess.DEVNULL,
                           stdout=log, stderr=log, timeout=300, **AS_USER)
    if p.returncode != 0 or not os.path.isdir(os.path.join(PREFIX, "dosdevices")):
        with open(log_name, "rb") as log:
            sys.exit("no Wine prefix could be made:\n" + log.read().decode(errors="replace"))


def new_drive(letter):
    """A fresh, empty folder as the root of the drive."""
    folder = tempfile.mkdtemp(prefix=f"drive-{letter.lower()}-", dir=ROOT)
    own(folder)
    point_drive(letter, folder)
    return folder


def point_drive(letter, folder):
    link = os.path.join(PREFIX, "dosdevices", letter.lower() + ":")
    if os.path.lexists(link):
        os.remove(link)
    if folder is not None:
        os.symlink(folder, link)


def lay(folder, files, read_only=()):
    for name, data in files.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        own(path)
        os.chmod(path, 0o444 if name in read_only else 0o644)


def run(args, stdin=b"", cwd=None):
    return wine([WINE, PROGRAM] + args, stdin, cwd)


def crlf(text):
    return text.replace("\n", "\r\n").encode("latin-1")


def check(name, what, got, expected):
    if got != expected:
        failures.append(f"{name}: {what}: got {got!r}, expected {expected!r}")


def run_scenario(s):
    folder = new_drive(s["drive"])
    lay(folder, s["before"], s["read_only"])
    p = run(s["args"], s["stdin"])
    check(s["name"], "stdout", p.stdout, crlf(s["stdout"]))
    check(s["name"], "stderr", p.stderr, b"")
    check(s["name"], "status", p.returncode, s["status"])
    check(s["name"], "files", folder_files(folder), {k.upper(): v for k, v in s["after"].items()})
    point_drive(s["drive"], None)


def windows_only():
    # A character that is no drive letter, and a letter with no drive, lead
    # to no file anywhere: not in the current folder either.
    cwd = new_drive("D")
    for arg in ["1", ".", "\\", "/", ""]:
        p = run([arg], cwd=cwd)
        check(f"drive {arg!r}", "stdout", p.stdout,
              crlf("Invalid device descriptor: use A,B,C etc.\nUnable to create config.sys\n"))
        check(f"drive {arg!r}", "status", p.returncode, 1)
    point_drive("Q", None)
    p = run(["q"], cwd=cwd)
    check("no such drive", "stdout", p.stdout, crlf("Unable to create config.sys\n"))
    check("no such drive", "status", p.returncode, 1)
    check("current folder", "files", os.listdir(cwd), [])

    # Never two config files side by side, whatever case each is in.
    folder = new_drive("D")
    lay(folder, {"Config.Sys": b"files=5\r\n", "CONFIG.TMP": b"old\r\n"})
    p = run(["d"])
    check("mixed case", "status", p.returncode, 0)
    check("mixed case", "files", folder_files(folder), {"CONFIG.SYS": b"FILES=15\r\n"})

    # A config.sys that is a folder is neither read nor replaced.
    folder = new_drive("D")
    os.mkdir(os.path.join(folder, "CONFIG.SYS"))
    p = run(["d"])
    check("config.sys folder", "stdout", p.stdout, crlf("Unable to create config.sys\n"))
    check("config.sys folder", "status", p.returncode, 1)
    check("config.sys folder", "kept", os.path.isdir(os.path.join(folder, "CONFIG.SYS")), True)

    # The prompt is on the pipe before the program waits for ENTER.
    folder = new_drive("A")
    p = subprocess.Popen([WINE, PROGRAM, "a"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=ENV, cwd=ROOT, **AS_USER)
    expected = crlf(" Insert boot disk in drive A\n  press ENTER when ready.\n")
    prompt = b""
    while len(prompt) < len(expected):
        chunk = os.read(p.stdout.fileno(), 200)
        if not chunk:
            break
        prompt += chunk
    check("prompt before wait", "stdout", prompt, expected)
    check("prompt before wait", "files", os.listdir(folder), [])
    p.stdin.write(b"\r\n")
    p.stdin.close()
    check("prompt before wait", "status", p.wait(timeout=60), 0)
    check("prompt before wait", "after", folder_files(folder), {"CONFIG.SYS": b"FILES=15\r\n"})


try:
    make_prefix()
    for s in SCENARIOS:
        if s["only"] is None or "windows" in s["only"]:
            run_scenario(s)
    windows_only()
finally:
    subprocess.run(["wineserver", "--kill"], env=ENV, capture_output=True, **AS_USER)
    shutil.rmtree(ROOT, ignore_errors=True)

for failure in failures:
    print("FAIL", failure)
print("windows end-to-end:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
