#!/usr/bin/env python3
"""Runs bootmend-vdisk, the script beside the Linux program, as a user runs
it, on the disk files of emulators that qemu-img makes from a FAT floppy
and from a partitioned hard disk.

- Each format it serves (qcow2, VDI, VMDK, a VMDK of a flat extent, VHDX, a
  dynamic VHD, a qcow2 over a backing file) is fixed through the raw export:
  the run says what bootmend says (the prompt for drive A, whose ENTER comes
  through the script), qemu-img check finds the disk sound where the format
  has a check, and the disk converted back to a raw image holds the new
  config.sys on a file system fsck.fat finds clean, everything outside the
  volume as it was (a backing file is not written at all).
- What it does not serve goes to bootmend as it is, with no daemon: the
  output, the status and the drive afterwards are bootmend's own.
- A disk QEMU holds is refused in bootmend's words, and one the daemon
  cannot open (its backing file gone) with the line that sends the user to
  the daemon's own words; both are left unchanged.  A run of bootmend that
  fails gives its lines and its status.
- Ctrl-C, a kill and a hang-up while the prompt waits end the run with the
  signal's status, and a failed start of the daemon, a missing tool and
  every other run leave no mount, no daemon and no file in the temporary
  folder; the missing tools' lines name their Debian packages.
- A user other than root is served through fusermount3.
- The manual page's examples of emulator disks, run as they stand, print
  what the manual page shows and fix the disks they name."""
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import CLOSINGS, NEW, NOT_REMOVED, OLD, PROMPT_A, reason  # noqa: E402
from support.lines import said  # noqa: E402
from support.mtools import tool  # noqa: E402
from support.runner import (check, clean_env, HANG, missing_tool, need_tools,  # noqa: E402
                            read_line, report_cases, run_jobs, wait_for)
from support.volumes import (floppy, image_kind, need_volume_tools, QEMU, qemu_img,  # noqa: E402
                             Volume)

PROGRAM = os.path.abspath(sys.argv[1])
SCRIPT = os.path.join(os.path.dirname(PROGRAM), "bootmend-vdisk")
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))))
MANUAL = os.path.join(TOP, "man", "bootmend.1")
# How long a run, a conversion or a check may take at most.
TIMEOUT = 60
CANNOT_CREATE = b"Unable to create config.sys\n"
NEEDS_DAEMON = (b"bootmend-vdisk needs qemu-storage-daemon: install the package "
                b"qemu-system-common.\n")
NEEDS_FUSE = (b"bootmend-vdisk needs FUSE (/dev/fuse, and fusermount3 for a user other than "
              b"root): install the package fuse3.\n")
OTHER_FILE = ("AUTOEXEC.BAT", b"@echo off\r\n")
skipped = []

# The formats served: a title, qemu-img's options, and whether qemu-img
# check has a check for the format.
FORMATS = [
    ("qcow2", ["-O", "qcow2"], True),
    ("VDI", ["-O", "vdi"], True),
    ("VMDK", ["-O", "vmdk"], True),
    ("VMDK of a flat extent", ["-O", "vmdk", "-o", "subformat=monolithicFlat"], True),
    ("VHDX", ["-O", "vhdx"], True),
    ("dynamic VHD", ["-O", "vpc", "-o", "subformat=dynamic"], False),
]
# The disks: a title, the maker of the raw image's volume, the drive letter
# and what a run on it prints.
DISKS = [
    ("a 1.44M floppy", image_kind("MformatFloppy144M"), "A", PROMPT_A.encode()),
    ("a partitioned hard disk", image_kind("HardDisk"), "C", b""),
]


def qemu_check(disk):
    """qemu-img check's status and whether it found the disk sound."""
    p = subprocess.run(["qemu-img", "check", disk], capture_output=True, timeout=TIMEOUT)
    return p.returncode, b"No errors were found" in p.stdout


def raw_disk(top, make, files=(("CONFIG.SYS", OLD), OTHER_FILE), attributes=""):
    """A raw image by make, its volume holding files."""
    volume = make(os.path.join(top, "raw.img"))
    for name, data in files:
        volume.put(name, data, attributes if name == "CONFIG.SYS" else "")
    return volume


def converted_floppy(top, fmt, attributes=""):
    """A floppy's raw image with config.sys and another file, and the disk
    qemu-img converts it to in fmt: (the raw volume, the disk's path)."""
    volume = raw_disk(top, floppy(1440), attributes=attributes)
    disk = os.path.join(top, "disk." + fmt)
    qemu_img("convert", "-O", fmt, volume.path, disk)
    return volume, disk


def read_back(top, disk, volume, fmt=None):
    """The disk converted to a raw image: the volume at the same place, in
    an image of the raw one's size (a VHD's is rounded up to its geometry,
    which adds zeros at the end, and those are taken off)."""
    back = os.path.join(top, "back.img")
    qemu_img("convert", *(["-f", fmt] if fmt else []), "-O", "raw", disk, back)
    size = os.path.getsize(volume.path)
    with open(back, "r+b") as f:
        f.seek(size)
        if f.read().strip(b"\0"):
            raise RuntimeError(f"{disk} holds more than its raw image")
        f.truncate(size)
    return Volume(back, volume.offset, volume.length)


def scratch(top):
    """The folder a run's TMPDIR names, where its own folder goes."""
    folder = os.path.join(top, "tmp")
    os.mkdir(folder)
    return folder


def vdisk(args, drives, tmp, stdin=b"", path=None, prefix=(), command=None):
    """A run of the script (command: what runs it instead) with the drives,
    TMPDIR the folder tmp, and PATH path where one is given."""
    env = clean_env(**drives)
    env["TMPDIR"] = tmp
    if path is not None:
        env["PATH"] = path
    return subprocess.run([*prefix, *(command or [SCRIPT, *args])], input=stdin, env=env,
                          capture_output=True, timeout=TIMEOUT)


def processes_naming(text):
    """The processes whose command line holds text."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def mounts_under(folder):
    with open("/proc/self/mountinfo") as f:
        return [line.split()[4] for line in f if line.split()[4].startswith(folder + "/")]


def check_nothing_left(name, tmp):
    """No mount, no daemon and no file of the run's are left."""
    check(name, "mounts left", mounts_under(tmp), [])
    check(name, "processes left", processes_naming(tmp + "/"), [])
    check(name, "files left", os.listdir(tmp), [])


def served_job(disk_title, make, letter, prompt, fmt_title, options, has_check):
    name = f"{disk_title} as a {fmt_title} disk"

    def job():
        with tempfile.TemporaryDirectory() as top:
            volume = raw_disk(top, make)
            outside = volume.outside()
            disk = os.path.join(top, "disk")
            qemu_img("convert", "-f", "raw", *options, volume.path, disk)
            tmp = scratch(top)
            p = vdisk([letter.lower()], {letter: disk}, tmp, stdin=b"\n")
            check(name, "run", (p.returncode, p.stdout, p.stderr), (0, prompt, b""))
            check_nothing_left(name, tmp)
            if has_check:
                check(name, "qemu-img check", qemu_check(disk), (0, True))
            back = read_back(top, disk, volume)
            check(name, "files", back.files(), {"CONFIG.SYS": NEW, OTHER_FILE[0]: OTHER_FILE[1]})
            check(name, "fsck.fat", back.fsck(), "")
            check(name, "outside the volume", back.outside() == outside, True)
    return job


def backing_job():
    """A qcow2 disk over a backing file: the overlay takes the change."""
    name = "a qcow2 disk over a backing file"

    def job():
        with tempfile.TemporaryDirectory() as top:
            volume = raw_disk(top, image_kind("HardDisk"))
            base = os.path.join(top, "base.qcow2")
            over = os.path.join(top, "over.qcow2")
            qemu_img("convert", "-f", "raw", "-O", "qcow2", volume.path, base)
            qemu_img("create", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", over)
            with open(base, "rb") as f:
                before = f.read()
            tmp = scratch(top)
            p = vdisk(["c"], {"C": over}, tmp)
            check(name, "run", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
            check_nothing_left(name, tmp)
            with open(base, "rb") as f:
                check(name, "backing file unchanged", f.read() == before, True)
            check(name, "qemu-img check", qemu_check(over), (0, True))
            check(name, "files", read_back(top, over, volume).files(),
                  {"CONFIG.SYS": NEW, OTHER_FILE[0]: OTHER_FILE[1]})
    return job


def path_without(top, *names):
    """A PATH of links to every program of the caller's PATH but those named."""
    folder = os.path.join(top, "bin")
    os.mkdir(folder)
    for directory in os.environ.get("PATH", "").split(":"):
        if not os.path.isdir(directory):
            continue
        for entry in os.listdir(directory):
            link = os.path.join(folder, entry)
            if entry in names or os.path.lexists(link):
                continue
            os.symlink(os.path.join(directory, entry), link)
    return folder


# What the script does not serve, each a maker of the drive in a folder
# (its path, and the arguments to run with), and the status bootmend ends
# with there.


def folder_drive(top):
    os.mkdir(os.path.join(top, "drive"))
    with open(os.path.join(top, "drive", "config.sys"), "wb") as f:
        f.write(OLD)
    return os.path.join(top, "drive"), ["d"]


def raw_floppy(top):
    return raw_disk(top, floppy(1440)).path, ["d"]


def fixed_vhd(top):
    disk = os.path.join(top, "disk.vhd")
    qemu_img("convert", "-O", "vpc", "-o", "subformat=fixed", raw_floppy(top)[0], disk)
    return disk, ["d"]


def read_only_qcow2(top):
    disk = os.path.join(top, "disk.qcow2")
    qemu_img("convert", "-O", "qcow2", raw_floppy(top)[0], disk)
    os.chmod(disk, 0o444)
    return disk, ["d"]


def differencing_vhd(top):
    """A dynamic VHD made differencing, as in disk_formats.py: QEMU would
    read its parent's blocks as zeros."""
    disk = os.path.join(top, "child.vhd")
    qemu_img("convert", "-O", "vpc", raw_floppy(top)[0], disk)
    with open(disk, "r+b") as f:
        data = bytearray(f.read())
        for footer in (0, len(data) - 512):
            data[footer + 60:footer + 64] = (4).to_bytes(4, "big")
            data[footer + 64:footer + 68] = bytes(4)
            total = sum(data[footer:footer + 512])
            data[footer + 64:footer + 68] = (~total & 0xffffffff).to_bytes(4, "big")
        f.seek(0)
        f.write(data)
    return disk, ["d"]


def short_file(top):
    disk = os.path.join(top, "short.img")
    with open(disk, "wb") as f:
        f.write(b"QFI\xfb")
    return disk, ["d"]


def named_nothing(top):
    return os.path.join(top, "nothing"), ["d"]


def no_argument(top):
    return raw_floppy(top)[0], []


def no_letter(top):
    return raw_floppy(top)[0], ["1"]


def no_variable(top):
    return raw_floppy(top)[0], ["e"]


PASSED_ON = [
    ("a folder", folder_drive, 0),
    ("a raw floppy image", raw_floppy, 0),
    ("a fixed VHD", fixed_vhd, 0),
    ("a qcow2 disk without its owner's write permission", read_only_qcow2, 1),
    ("a differencing VHD", differencing_vhd, 1),
    ("a file shorter than a sector", short_file, 1),
    ("a variable that names nothing", named_nothing, 1),
    ("no argument", no_argument, 1),
    ("a character that is no letter", no_letter, 1),
    ("a letter without its variable", no_variable, 1),
]


def drive_state(path, before):
    """What a run left on a drive: a folder's files; an image's files as
    mtools reads them, where it can, and whether its bytes are those before
    (a run stamps what it writes with its own time, so two runs' bytes may
    differ by that alone)."""
    if os.path.isdir(path):
        return {n: open(os.path.join(path, n), "rb").read() for n in sorted(os.listdir(path))}
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        unchanged = f.read() == before
    try:
        return Volume(path, 0, os.path.getsize(path)).files(), unchanged
    except RuntimeError:  # no FAT file system mtools reads
        return None, unchanged


def passed_on_job(name, make, status):
    """The script and bootmend on twin drives: the same output, status and
    drive after; with no qemu-storage-daemon on the PATH, so that none is
    started."""
    def job():
        with tempfile.TemporaryDirectory() as top:
            runs = []
            os.mkdir(os.path.join(top, "bootmend"))
            made, args = make(os.path.join(top, "bootmend"))
            before = open(made, "rb").read() if os.path.isfile(made) else None
            shutil.copytree(os.path.join(top, "bootmend"), os.path.join(top, "script"),
                            symlinks=True)
            for who in ("bootmend", "script"):
                drive = os.path.join(top, who, os.path.relpath(made, os.path.join(top, "bootmend")))
                env = clean_env(D=drive)
                if who == "bootmend":
                    p = subprocess.run([PROGRAM, *args], env=env, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=TIMEOUT)
                else:
                    tmp = scratch(top)
                    p = vdisk(args, {"D": drive}, tmp, path=path_without(top,
                                                                         "qemu-storage-daemon"))
                    check_nothing_left(name, tmp)
                runs.append((p.returncode, p.stdout, p.stderr, drive_state(drive, before)))
            check(name, "bootmend's status", runs[0][0], status)
            if status == 0:
                left = runs[0][3]
                files = left if isinstance(left, dict) else left[0]
                check(name, "bootmend's config.sys", {k.upper(): v for k, v in files.items()}
                      .get("CONFIG.SYS"), NEW)
            check(name, "as bootmend", runs[1], runs[0])
    return job


def attached(disk):
    """QEMU with the qcow2 disk attached as its floppy, stopped before its
    first instruction, once it holds the disk's lock."""
    qemu = subprocess.Popen([QEMU, "-S", "-display", "none", "-nodefaults", "-drive",
                             f"file={disk},format=qcow2,if=floppy"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    info = os.stat(disk)
    ident = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino} "

    def locked():
        with open("/proc/locks") as f:
            return any(ident in line for line in f)
    wait_for(lambda: locked() or qemu.poll() is not None, HANG)
    return qemu


def held_job():
    name = "a qcow2 disk QEMU holds"

    def job():
        if QEMU is None:
            return
        with tempfile.TemporaryDirectory() as top:
            disk = os.path.join(top, "disk.qcow2")
            qemu_img("convert", "-O", "qcow2", raw_floppy(top)[0], disk)
            tmp = scratch(top)
            qemu = attached(disk)
            try:
                check(name, "QEMU holds the disk", qemu.poll(), None)
                with open(disk, "rb") as f:
                    before = f.read()
                p = vdisk(["d"], {"D": disk}, tmp)
                with open(disk, "rb") as f:
                    check(name, "disk unchanged", f.read() == before, True)
            finally:
                qemu.kill()
                qemu.wait()
            check(name, "run", (p.returncode, p.stdout, p.stderr),
                  (1, CANNOT_CREATE + said("image_in_use").encode(), b""))
            check_nothing_left(name, tmp)
    return job


def unserved_job():
    """A qcow2 disk whose backing file is gone: the daemon cannot open it,
    its words go to standard error, the run says so and changes nothing."""
    name = "a qcow2 disk whose backing file is missing"

    def job():
        with tempfile.TemporaryDirectory() as top:
            base = os.path.join(top, "base.qcow2")
            disk = os.path.join(top, "over.qcow2")
            qemu_img("convert", "-O", "qcow2", raw_floppy(top)[0], base)
            qemu_img("create", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", disk)
            os.unlink(base)
            with open(disk, "rb") as f:
                before = f.read()
            tmp = scratch(top)
            p = vdisk(["d"], {"D": disk}, tmp)
            check(name, "run", (p.returncode, p.stdout, b"Could not open backing file" in p.stderr),
                  (1, CANNOT_CREATE + b"qemu-storage-daemon cannot serve the image of drive D: "
                   b"see its own words on standard error.\n", True))
            with open(disk, "rb") as f:
                check(name, "disk unchanged", f.read() == before, True)
            check_nothing_left(name, tmp)
    return job


def hostile_name_job():
    """A disk whose name holds what QEMU's options and the shell could take
    otherwise: commas, blanks, a dash first, a line feed last."""
    name = "a disk of a hostile name"

    def job():
        with tempfile.TemporaryDirectory() as top:
            volume = raw_disk(top, floppy(1440))
            folder = os.path.join(top, "a,b c")
            os.mkdir(folder)
            disk = os.path.join(folder, "-d,driver=raw,x $(x)\n")
            qemu_img("convert", "-O", "qcow2", volume.path, disk)
            tmp = scratch(top)
            p = vdisk(["d"], {"D": disk}, tmp)
            check(name, "run", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
            check_nothing_left(name, tmp)
            check(name, "files", read_back(top, disk, volume, "qcow2").files(),
                  {"CONFIG.SYS": NEW, OTHER_FILE[0]: OTHER_FILE[1]})
    return job


def closed_job(title, closing, output_open):
    """The script started with standard descriptors closed: bootmend's
    prompt ends as on an ended input, and the disk is fixed."""
    name = f"{title} at the start"

    def job():
        with tempfile.TemporaryDirectory() as top:
            volume, disk = converted_floppy(top, "vhdx")
            tmp = scratch(top)
            p = vdisk(None, {"A": disk}, tmp, command=["sh", "-c", f'exec "$0" a {closing}', SCRIPT])
            check(name, "run", (p.returncode, p.stdout, p.stderr),
                  (0, PROMPT_A.encode() if output_open else b"", b""))
            check_nothing_left(name, tmp)
            check(name, "files", read_back(top, disk, volume).files(),
                  {"CONFIG.SYS": NEW, OTHER_FILE[0]: OTHER_FILE[1]})
    return job


def failing_job():
    """bootmend fails on the served disk (a read-only config.sys): its lines
    and its status come through, and the disk is closed sound."""
    name = "a run of bootmend that fails"

    def job():
        with tempfile.TemporaryDirectory() as top:
            volume, disk = converted_floppy(top, "qcow2", attributes="r")
            tmp = scratch(top)
            p = vdisk(["d"], {"D": disk}, tmp)
            check(name, "run", (p.returncode, p.stdout, p.stderr),
                  (1, (NOT_REMOVED + reason("read-only config.sys", "image")).encode(), b""))
            check_nothing_left(name, tmp)
            check(name, "qemu-img check", qemu_check(disk), (0, True))
            check(name, "files", read_back(top, disk, volume).files(),
                  {"CONFIG.SYS": OLD, "CONFIG.TMP": NEW, OTHER_FILE[0]: OTHER_FILE[1]})
    return job


def session_processes(session):
    """The processes of that session."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session:
            found.append(int(pid))
    return found


# Signals while the prompt waits: a title, the signal, whether it goes to
# the whole process group (as the terminal's Ctrl-C does) or to the script
# alone, and the status the run ends with.
SIGNALS = [
    ("Ctrl-C", signal.SIGINT, True, 130),
    ("a kill", signal.SIGTERM, False, 143),
    ("a hang-up", signal.SIGHUP, False, 129),
]


def default_signals():
    for _, number, _, _ in SIGNALS:
        signal.signal(number, signal.SIG_DFL)


def signal_job(title, number, group, status):
    name = f"{title} at the prompt"

    def job():
        with tempfile.TemporaryDirectory() as top:
            volume, disk = converted_floppy(top, "vhdx")
            tmp = scratch(top)
            env = clean_env(A=disk)
            env["TMPDIR"] = tmp
            # A shell that starts with a signal ignored cannot trap it: the
            # run gets the terminal's defaults, whatever ran the test.
            p = subprocess.Popen([SCRIPT, "a"], env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True, preexec_fn=default_signals)
            try:
                if not read_line(name, p, PROMPT_A.encode(), within=HANG):
                    return
                # The export stands while the prompt waits.
                check(name, "mounted at the prompt", len(mounts_under(tmp)), 1)
                check(name, "daemon at the prompt", len(processes_naming(tmp + "/")), 1)
                if group:
                    os.killpg(p.pid, number)
                else:
                    p.send_signal(number)
                # Its input stays open until it has ended: an input that
                # ended would end the prompt's wait.
                p.wait(timeout=HANG)
                err = p.stderr.read()
            finally:
                p.stdin.close()
                if p.poll() is None:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
            check(name, "status and standard error", (p.returncode, err), (status, b""))
            check(name, "processes of its session left", session_processes(p.pid), [])
            check_nothing_left(name, tmp)
            check(name, "qemu-img check", qemu_check(disk), (0, True))
            check(name, "files", read_back(top, disk, volume).files(),
                  {"CONFIG.SYS": OLD, OTHER_FILE[0]: OTHER_FILE[1]})
    return job


def missing_job(name, expected, prefix=(), hide=(), user=None):
    """A run where a tool is missing: the line, status 1, the disk and the
    temporary folder untouched."""
    def job():
        with tempfile.TemporaryDirectory() as top:
            disk = os.path.join(top, "disk.qcow2")
            qemu_img("convert", "-O", "qcow2", raw_floppy(top)[0], disk)
            tmp = scratch(top)
            script_prefix = list(prefix)
            if user is not None:
                os.chmod(top, 0o755)
                os.chown(disk, user, -1)
                os.chown(tmp, user, -1)
                script_prefix += ["setpriv", f"--reuid={user}", f"--regid={user}",
                                  "--clear-groups", "--"]
            with open(disk, "rb") as f:
                before = f.read()
            p = vdisk(["d"], {"D": disk}, tmp, path=path_without(top, *hide),
                      prefix=script_prefix)
            check(name, "run", (p.returncode, p.stdout, p.stderr), (1, expected, b""))
            with open(disk, "rb") as f:
                check(name, "disk unchanged", f.read() == before, True)
            check_nothing_left(name, tmp)
    return job


# /dev/fuse hidden in a mount namespace of its own: a plain file bound over it.
NO_DEV_FUSE = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount --bind "$0" /dev/fuse && exec "$@"', "/etc/hostname"]


def user_job(uid):
    """A user other than root, served through fusermount3."""
    name = "a disk of a user other than root"

    def job():
        with tempfile.TemporaryDirectory() as top:
            os.chmod(top, 0o755)
            programs = os.path.join(top, "programs")
            os.mkdir(programs)
            for source in (PROGRAM, SCRIPT):
                shutil.copy(source, programs)
            volume, disk = converted_floppy(top, "vdi")
            tmp = scratch(top)
            os.chown(disk, uid, -1)
            os.chown(tmp, uid, -1)
            env = clean_env(D=disk)
            env["TMPDIR"] = tmp
            p = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                                "--", os.path.join(programs, "bootmend-vdisk"), "d"], env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
            check(name, "run", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
            check_nothing_left(name, tmp)
            check(name, "files", read_back(top, disk, volume).files(),
                  {"CONFIG.SYS": NEW, OTHER_FILE[0]: OTHER_FILE[1]})
    return job


def manual_blocks():
    """The manual page's examples that run bootmend-vdisk or qemu-img: each
    the lines between .EX and .EE, in the text they render as."""
    with open(MANUAL, encoding="utf-8") as f:
        source = f.read()
    blocks = []
    for block in re.findall(r"^\.EX\n(.*?)^\.EE$", source, flags=re.S | re.M):
        text = block.replace("\\%", "").replace("\\-", "-").replace("\\e", "\\")
        if re.search(r"\b(bootmend-vdisk|qemu-img)\b", text):
            blocks.append(text.splitlines())
    return blocks


# The disks the manual page's examples name, each made from the raw image of
# a kind: its file name, qemu-img's format and the volume's maker.
EXAMPLE_DISKS = [
    ("dos.qcow2", "qcow2", image_kind("HardDisk")),
    ("floppy.vdi", "vdi", image_kind("MformatFloppy144M")),
]


def example_job(index, lines):
    """One example block, run as it stands from a folder holding the disks it
    may name: with a "$ " prompt, the commands after it and the output the
    lines between show; else every line a command and no output."""
    name = f"the manual page's example {index + 1}: {lines[0].lstrip('$ ')}"

    def job():
        with tempfile.TemporaryDirectory() as top:
            volumes = {}
            for file_name, fmt, make in EXAMPLE_DISKS:
                os.mkdir(os.path.join(top, file_name + ".raw"))
                volume = raw_disk(os.path.join(top, file_name + ".raw"), make)
                qemu_img("convert", "-O", fmt, volume.path, os.path.join(top, file_name))
                volumes[file_name] = (fmt, volume)
            prompted = any(line.startswith("$ ") for line in lines)
            commands = [line[2:] for line in lines if line.startswith("$ ")] if prompted else lines
            shown = "".join(line + "\n" for line in lines if not line.startswith("$ "))
            tmp = scratch(top)
            env = clean_env()
            env.update(TMPDIR=tmp, PATH=os.path.dirname(PROGRAM) + ":" + env["PATH"])
            p = subprocess.run(["sh", "-e", "-c", "\n".join(commands)], cwd=top, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
            check(name, "run", (p.returncode, p.stdout.decode(errors="replace"), p.stderr),
                  (0, shown if prompted else "", b""))
            check_nothing_left(name, tmp)
            named = [n for n in volumes if any(n in command for command in commands)]
            check(name, "names a disk", bool(named), True)
            for file_name in named:
                fmt, volume = volumes[file_name]
                back = read_back(top, os.path.join(top, file_name), volume, fmt)
                check(name, f"{file_name}'s config.sys", back.files().get("CONFIG.SYS"), NEW)
                check(name, f"{file_name}'s fsck.fat", back.fsck(), "")
    return job


def main():
    need_volume_tools()
    need_tools(("qemu-img", "qemu-storage-daemon"), "qemu-utils, qemu-system-common")
    if not os.path.exists(SCRIPT):
        check("bootmend-vdisk", "beside the program", SCRIPT, "a file")
        return report_cases("linux bootmend-vdisk", skipped)
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        missing_tool("bootmend-vdisk's export needs FUSE (/dev/fuse) and root")
    jobs = [served_job(*disk, *fmt) for disk in DISKS for fmt in FORMATS]
    jobs += [backing_job(), unserved_job(), failing_job(), held_job(), hostile_name_job()]
    jobs += [closed_job(*closing) for closing in CLOSINGS]
    jobs += [passed_on_job(*case) for case in PASSED_ON]
    jobs += [signal_job(*case) for case in SIGNALS]
    jobs += [missing_job("no qemu-storage-daemon", NEEDS_DAEMON, hide=["qemu-storage-daemon"]),
             missing_job("no /dev/fuse", NEEDS_FUSE, prefix=NO_DEV_FUSE)]
    jobs += [example_job(i, lines) for i, lines in enumerate(manual_blocks())]
    if QEMU is None:
        skipped.append("a disk QEMU holds: missing qemu-system-i386 (qemu-system-x86)")
    try:
        nobody = pwd.getpwnam("nobody").pw_uid
    except KeyError:
        nobody = None
    if nobody is None or shutil.which("fusermount3") is None:
        skipped.append("a user other than root: " + ("no user nobody" if nobody is None
                                                     else "missing fusermount3 (fuse3)"))
    else:
        jobs += [user_job(nobody),
                 missing_job("no fusermount3 for a user other than root", NEEDS_FUSE,
                             hide=["fusermount3"], user=nobody)]
    run_jobs(jobs, workers=4)
    return report_cases("linux bootmend-vdisk", skipped)


if __name__ == "__main__":
    sys.exit(main())
