"""Runs BOOTMEND.COM inside DOSBox, headless, once per case.

A case is a folder that DOSBox mounts as C: holding the program, RUN.BAT and
IN.TXT, and one drive under test: a host folder (mount) or a FAT floppy
image (imgmount).  RUN.BAT runs the program with its output and input
redirected and writes the exit status to ST.TXT through IF ERRORLEVEL.
Several DOSBox processes run side by side, each with a HOME of its own so
that none reads or writes the user's DOSBox settings.
"""
import concurrent.futures
import os
import shutil
import subprocess
import tempfile

from support import disks
from support.mtools import mtools_env
from support.runner import need_tools
from support.volumes import Volume

# Names as DOS gives them, without long-name entries.
DOS_NAMES = mtools_env(MTOOLS_NO_VFAT="1")

CONF = """\
[sdl]
output=surface
[dosbox]
machine=svga_s3
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[midi]
mpu401=none
mididevice=none
[dos]
keyboardlayout=none
[autoexec]
"""

# RUN.BAT after its command line: ERRORLEVEL n holds for every status of n
# or more, so the higher levels are tested first.
STATUS_LINES = """\
IF ERRORLEVEL 2 GOTO other
IF ERRORLEVEL 1 GOTO one
ECHO 0> ST.TXT
GOTO end
:one
ECHO 1> ST.TXT
GOTO end
:other
ECHO other> ST.TXT
:end
"""

TIMEOUT = 30


def need_dosbox():
    need_tools(("dosbox", "mformat", "mcopy", "mattrib", "mmd", "mdir"),
               "the packages of tools/packages/dos.txt")


def keys_com(text):
    """A .COM that puts the keys of text into the BIOS keyboard buffer (INT 16h,
    AH 05h), as if they had been typed; CR stands for ENTER."""
    code = b""
    for ch in text:
        code += b"\xb4\x05\xb9" + bytes([ord(ch), 0x1c if ch == "\r" else 0]) + b"\xcd\x16"
    return code + b"\xc3"


class Run:
    """One DOSBox run: the command line after the program's name, the input
    (bytes for IN.TXT, or the name of a device such as NUL), the drive under
    test, and what to type before the program starts instead."""

    def __init__(self, program, drive, tail, stdin=b"", typed=None):
        self.program = program
        self.drive = drive
        self.tail = tail
        self.stdin = stdin
        self.typed = typed
        self.top = tempfile.mkdtemp(prefix="bootmend-dos-")
        self.c = os.path.join(self.top, "c")
        os.mkdir(self.c)
        self.folder = None
        self.image = None

    def use_folder(self):
        self.folder = os.path.join(self.top, "drive")
        os.mkdir(self.folder)
        return self.folder

    def use_image(self):
        self.image = os.path.join(self.top, "floppy.img")
        disks.floppy(1440)(self.image)
        return self.image

    def cleanup(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def _prepare(self):
        shutil.copy(self.program, os.path.join(self.c, "BOOTMEND.COM"))
        lines = ["@ECHO OFF"]
        if self.typed is not None:
            with open(os.path.join(self.c, "KEYS.COM"), "wb") as f:
                f.write(keys_com(self.typed))
            lines += ["KEYS.COM", "BOOTMEND.COM" + self.tail + " > OUT.TXT"]
        elif isinstance(self.stdin, str):
            lines += ["BOOTMEND.COM" + self.tail + " > OUT.TXT < " + self.stdin]
        else:
            with open(os.path.join(self.c, "IN.TXT"), "wb") as f:
                f.write(self.stdin)
            lines += ["BOOTMEND.COM" + self.tail + " > OUT.TXT < IN.TXT"]
        batch = "\r\n".join(lines) + "\r\n" + STATUS_LINES.replace("\n", "\r\n")
        with open(os.path.join(self.c, "RUN.BAT"), "wb") as f:
            f.write(batch.encode("latin-1"))
        with open(os.path.join(self.top, "dosbox.conf"), "w") as f:
            f.write(CONF)

    def run(self):
        """Returns (stdout bytes, status text) or raises on a DOSBox failure."""
        self._prepare()
        if self.image is not None:
            mount = f'imgmount {self.drive} "{self.image}" -t floppy'
        else:
            mount = f'mount {self.drive} "{self.folder}"'
        command = ["dosbox", "-noconsole", "-conf", os.path.join(self.top, "dosbox.conf"),
                   "-c", f'mount c "{self.c}"', "-c", mount, "-c", "c:",
                   "-c", "call run.bat", "-c", "exit"]
        env = dict(os.environ, HOME=self.top, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        try:
            subprocess.run(command, env=env, cwd=self.top, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=TIMEOUT, check=False)
        except subprocess.TimeoutExpired:
            return None, "DOSBox did not finish (the program waited for ever?)"
        status_file = os.path.join(self.c, "ST.TXT")
        if not os.path.exists(status_file):
            return None, "RUN.BAT did not finish"
        with open(status_file, "rb") as f:
            status = f.read().decode("latin-1").strip()
        out_file = os.path.join(self.c, "OUT.TXT")
        with open(out_file, "rb") as f:
            return f.read(), status


def image(path):
    """The floppy image of a run, as DOS names its files."""
    return Volume(path, 0, os.path.getsize(path), env=DOS_NAMES)


def run_all(jobs):
    """Runs every job (a function of no arguments that returns a list of
    problems) side by side; returns their lists in order.  A job that raises
    gives its exception as its problem."""
    def guarded(job):
        try:
            return job()
        except Exception as e:  # noqa: BLE001 - reported as a failure
            return [f"{getattr(job, 'name', 'a case')}: {type(e).__name__}: {e}"]
    workers = max(2, len(os.sched_getaffinity(0)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(guarded, jobs))
