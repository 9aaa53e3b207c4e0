#!/usr/bin/env python3
"""Runs the Windows program under Wine on drives that are FAT disk images:
usage: windows/images.py BOOTMEND.EXE HOLD_DRIVE.EXE

BOOTMEND_DRIVE_<LETTER> names the image by its Windows path (Z:\\...); the
real drive of that letter, a folder with a config.sys of its own, must stay
as it is.  The shared cases run on a 1.44M floppy and on a FAT32 volume,
read back with mdir, mtype and mattrib and checked clean by fsck.fat -n
after each case; further cases cover the read-only attribute, an image that
holds no FAT (or one of the disks of disks.py that hold no FAT the program
may use, each named), disks whose layout misleads (a table over an old
whole-disk volume, a fixed VHD, a table that reads in two sizes of
sector), a variable naming a folder or nothing, a run that waits for the
one holding its drive, and two runs at once on one image.  Wine is run
as tests/e2e/support/wine.py says."""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import disks  # noqa: E402
from support.cases import crlf, NEW, OLD, scenarios_for, stdout_of  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import (check, folder_files, lay, one_waited, read_line, report,  # noqa: E402
                            run_jobs, waiting)
from support.volumes import (changed_entries_stamped, check_layout_run,  # noqa: E402
                             DAMAGED_IMAGES, DAMAGED_LINE, floppy, image_kind, LAYOUTS,
                             LAID, need_volume_tools, no_fat, read_only_floppy, stamp_now)
from support.wine import built_programs, windows_path, Wine  # noqa: E402

PROGRAMS = built_programs()
need_volume_tools()
WINE = Wine(PROGRAMS)

CANNOT_CREATE = "Unable to create config.sys\n"
KINDS = [
    ("floppy of 1.44M", image_kind("MformatFloppy144M")),
    ("FAT32", image_kind("Fat32Of40M")),
]
# The real drives of the letters the cases use, which no run may touch.
REAL_DRIVES = "ABD"
REAL_FILES = {"CONFIG.SYS": b"files=1\r\n"}


def start(path, letter="D", args=None, program="bootmend.exe"):
    variable = {"BOOTMEND_DRIVE_" + letter: windows_path(path)}
    return WINE.start(program, args if args is not None else [letter.lower()], env=variable)


def without_wait(stdout, letter):
    """What a run printed, less the line that says it waited for its drive:
    the lock goes by letter, and the cases that run at once on other images
    of the same letter take it in turn."""
    line = crlf(waiting(letter))
    return stdout.replace(line, b"", 1) if stdout.count(line) == 1 else stdout


def run(name, path, letter="D", args=None, stdin=b""):
    """A run among those that go at once: what it printed comes back less
    the line that says it waited for its drive (see without_wait)."""
    ran = WINE.finish(name, start(path, letter, args), stdin)
    return None if ran is None else (without_wait(ran[0], letter), ran[1])


def new_image(make):
    """A fresh volume in a folder of its own, both the user's of the runs."""
    top = WINE.new_folder("image")
    volume = make(os.path.join(top, "disk.img"))
    WINE.own(volume.path)
    return volume


def scenario_job(kind, make, s):
    name = f"{s['name']} ({kind})"

    def job():
        volume = new_image(make)
        for file_name, data in s["before"].items():
            volume.put(file_name, data, "r" if file_name in s["read_only"] else "", LAID)
        laid = volume.entries()
        started = stamp_now()
        ran = run(name, volume.path, s["drive"], s["args"], s["stdin"])
        ended = stamp_now()
        if ran is not None:
            check(name, "stdout", ran[0], crlf(stdout_of(s, "image")))
            check(name, "status", ran[1], s["status"])
        entries = volume.entries()
        check(name, "files", {n: entry["bytes"] for n, entry in entries.items()},
              {k.upper(): v for k, v in s["after"].items()})
        check(name, "fsck.fat", volume.fsck(), "")
        changed_entries_stamped(name, entries, laid, started, ended)
    return job


def read_only_kept():
    name = "read-only config.sys keeps its attribute"
    volume = new_image(floppy(1440))
    volume.put("CONFIG.SYS", OLD, "r")
    ran = run(name, volume.path)
    check(name, "run", ran,
          (crlf("Error in removing old file. \nError in renaming temp file. \n" +
                said("image_kept_read_only", "D", "CONFIG.SYS")), 1))
    entries = volume.entries()
    check(name, "config.sys", (entries["CONFIG.SYS"]["bytes"],
                               entries["CONFIG.SYS"].get("attributes")), (OLD, "AR"))
    check(name, "config.tmp", entries["CONFIG.TMP"]["bytes"], NEW)
    check(name, "fsck.fat", volume.fsck(), "")


def cut_fat32(path):
    volume = image_kind("Fat32Of40M")(path)
    volume.put("CONFIG.SYS", OLD)
    os.truncate(path, 256 * 1024)


def qcow2_header(path):
    """What the program reads of a qcow2 disk: its signature and version
    first (the Linux program's test takes disks qemu-img made)."""
    with open(path, "wb") as f:
        f.write(b"QFI\xfb\x00\x00\x00\x03".ljust(65536, b"\x00"))


def vhd_header(disk_type):
    """What the program reads of a VHD that is not fixed: the copy of its
    footer at its start, "conectix" and the disk type (big-endian) at
    offset 60."""
    def make(path):
        head = bytearray(65536)
        head[0:8] = b"conectix"
        head[60:64] = disk_type.to_bytes(4, "big")
        with open(path, "wb") as f:
            f.write(head)
    return make


def vhdx_header(path):
    with open(path, "wb") as f:
        f.write(b"vhdxfile".ljust(65536, b"\x00"))


def unusable(line):
    return crlf(CANNOT_CREATE + line)


def made_by_disks(kind):
    return lambda path: disks.make(kind, path)


# Images the program cannot use: the output and status 1, the image
# unchanged byte for byte; the disks that hold no FAT it may use are those
# of disks.py, each said as the Linux program says it.
UNUSABLE = [
    ("an image of no FAT", no_fat, said("no_fat")),
    ("a qcow2 disk", qcow2_header, said("not_raw", "D", "qcow2")),
    ("a VHDX disk", vhdx_header, said("to_mount", "D", "VHDX")),
    ("a dynamic VHD disk", vhd_header(3), said("to_mount", "D", "dynamic VHD")),
    ("a differencing VHD disk", vhd_header(4), said("to_mount", "D", "differencing VHD")),
    ("an image cut short", cut_fat32, said("cut_short")),
    ("an image without write permission", read_only_floppy, said("image_read_only")),
    ("a GPT disk", made_by_disks("Gpt"), said("gpt")),
    ("FAT logical drives only", made_by_disks("LogicalDrivesOnly"), said("logical_only")),
    ("an NTFS volume", made_by_disks("Ntfs"), said("ntfs")),
    ("an exFAT partition", made_by_disks("ExfatPartition"), said("exfat")),
    ("an ext4 volume", made_by_disks("Ext4"), said("ext4")),
    ("an ISO 9660 volume", made_by_disks("Iso9660"), said("iso9660")),
    ("a LUKS partition", made_by_disks("LuksPartition"), said("luks")),
]


def unusable_job(name, make, line):
    return refused_job(name, make, unusable(line))


def damaged_job(name, make, then):
    core = CANNOT_CREATE if then == "create" else "Unable ot open Temp file\n"
    return refused_job(name, make, crlf(core + DAMAGED_LINE))


def refused_job(name, make, stdout):
    """A run on the image made prints stdout, ends with status 1 and leaves
    the image as it was, byte for byte."""
    def job():
        top = WINE.new_folder("image")
        path = os.path.join(top, "disk.img")
        make(path)
        WINE.own(path)
        with open(path, "rb") as f:
            before = f.read()
        check(name, "run", run(name, path), (stdout, 1))
        with open(path, "rb") as f:
            check(name, "image unchanged", f.read() == before, True)
    return job


def layout_job(name, make, line):
    """A disk of support/volumes.py's LAYOUTS: fixed, or refused with its
    line, as the case says."""
    def job():
        volume = new_image(make)
        files = volume.files() if line is None else None
        with open(volume.path, "rb") as f:
            before = f.read()
        ran = run(name, volume.path)
        if ran is not None:
            check_layout_run(name, volume, before, files, ran, line, crlf)
    return job


def not_an_image():
    """A variable naming a folder, a device or nothing reaches no drive, and
    makes nothing in the folder.  Windows' own device names are told by
    their names, never opened: the console, its input and output, a serial
    port that Wine maps to one of the host's."""
    folder = WINE.new_folder("folder")
    devices = ["NUL", "CON", "CONIN$", "CONOUT$", "\\\\.\\CON", "COM1", "AUX"]
    for what, path in [("a folder", windows_path(folder)),
                       *((f"the device {name}", name) for name in devices),
                       ("a Unix device", windows_path("/dev/zero")),
                       ("nothing", windows_path(os.path.join(folder, "none.img")))]:
        name = f"drive names {what}"
        ran = WINE.finish(name, WINE.start("bootmend.exe", ["d"], env={"BOOTMEND_DRIVE_D": path}))
        if ran is not None:
            ran = (without_wait(ran[0], "D"), ran[1])
        check(name, "run", ran, (unusable(said("names_no_image")), 1))
    check("drive names a folder", "nothing made", os.listdir(folder), [])


def later_run_waits():
    """A run on an image whose drive another run holds waits for it, and
    leaves the image as it was meanwhile."""
    name = "a run waits for the one holding its drive"
    volume = new_image(floppy(1440))
    volume.put("CONFIG.SYS", OLD)
    with open(volume.path, "rb") as f:
        before = f.read()
    holder = start(volume.path, "E", program="hold_drive.exe")
    if not read_line(name, holder, b"held\r\n"):
        holder.kill()
        WINE.finish(name + " (holder)", holder)
        return
    later = start(volume.path, "E")
    # It says so before it waits.
    read_line(name, later, crlf(waiting("E")), within=WINE.timeout)
    try:
        later.wait(timeout=1.0)
        check(name, "still waiting", False, True)
    except subprocess.TimeoutExpired:
        pass
    with open(volume.path, "rb") as f:
        check(name, "image while waiting", f.read() == before, True)
    check(name, "holder", WINE.finish(name + " (holder)", holder), (b"", 0))
    check(name, "run", WINE.finish(name, later), (b"", 0))
    check(name, "files", volume.files(), {"CONFIG.SYS": NEW})
    check(name, "fsck.fat", volume.fsck(), "")


def race_job(kind, make, letter):
    """Two runs started at once on one image: both end with status 0 and
    the complete new config.sys, and the volume is clean."""
    def job():
        name = f"two runs at once ({kind})"
        volume = new_image(make)
        volume.put("CONFIG.SYS", OLD)
        runs = [start(volume.path, letter) for _ in range(2)]
        ends = [WINE.finish(name, p) for p in runs]
        check(name, "statuses", [end and end[1] for end in ends], [0, 0])
        if None not in ends:
            check(name, "outputs", one_waited([end[0] for end in ends], b"", letter, crlf), True)
        check(name, "files", volume.files(), {"CONFIG.SYS": NEW})
        check(name, "fsck.fat", volume.fsck(), "")
    return job


def point_real_drives():
    """Each letter the cases use is also a real drive, a folder with files
    of its own; returns the folders."""
    folders = {}
    for letter in REAL_DRIVES:
        folder = WINE.new_folder("real-" + letter.lower())
        lay(folder, REAL_FILES, owner=WINE.owner)
        WINE.point_drive(letter, folder)
        folders[letter] = folder
    return folders


def main():
    try:
        WINE.make_prefix()
        real = point_real_drives()
        jobs = [scenario_job(kind, make, s)
                for kind, make in KINDS for s in scenarios_for("windows")]
        jobs += [unusable_job(*c) for c in UNUSABLE]
        jobs += [damaged_job(*c) for c in DAMAGED_IMAGES]
        jobs += [layout_job(*c) for c in LAYOUTS]
        jobs += [read_only_kept, not_an_image, later_run_waits]
        # Letters of their own for each kind: the lock goes by letter, and
        # a pair waits only for itself.
        for (kind, make), letters in zip(KINDS, ["FGHI", "JKLM"]):
            jobs += [race_job(kind, make, letter) for letter in letters]
        run_jobs(jobs, max(2, len(os.sched_getaffinity(0))))
        for letter, folder in real.items():
            check(f"real drive {letter}", "files", folder_files(folder), REAL_FILES)
    finally:
        WINE.close()
    return report("windows images")


sys.exit(main())
