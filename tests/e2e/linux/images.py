#!/usr/bin/env python3
"""Runs the Linux program on drives that are FAT disk images.

The images are made by mkfs.fat and mformat, files are laid on them by
mcopy and mattrib, and what the program left is read back by mdir, mtype
and mattrib, the independent view of the image; fsck.fat -n must find the
file system clean after every run.  The shared cases run on floppies,
FAT16, FAT32, volumes of 4096-byte sectors and partitioned hard disks;
further cases cover the read-only attribute, full disks and root folders,
long names, two runs at once, images the program cannot use, which must
come back unchanged byte for byte, and disks whose layout misleads: a table
over an old whole-disk volume, a fixed VHD, a table that reads in two sizes
of sector, each fixed with no byte changed but what the run may change, or
refused with nothing changed."""
import fcntl
import os
import platform
import pwd
import stat
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD, scenarios_for, stdout_of  # noqa: E402
from support import disks  # noqa: E402
from support.disks import mkfs, sparse_file, write_mbr  # noqa: E402
from support.lines import said  # noqa: E402
from support.runner import (as_user, check, clean_env, copy_for_all, HANG,  # noqa: E402
                            missing_tool, need_tools, one_waited, read_line, report, run_jobs,
                            wait_for, waiting)
from support.strace import STRACE, strace  # noqa: E402
from support.volumes import (changed_entries_stamped, check_layout_run,  # noqa: E402
                             damaged_image, DAMAGED_IMAGES, DAMAGED_LINE, floppy,
                             floppy_with_config, hard_disk, image_kind, LAYOUTS, longer,
                             LAID, need_volume_tools, no_fat, read_only_floppy, stamp_now,
                             whole)

PROGRAM = os.path.abspath(sys.argv[1])
IS_ROOT = os.geteuid() == 0
CANNOT_CREATE = "Unable to create config.sys\n"
CANNOT_CREATE_OR_TEMP = {"create": CANNOT_CREATE, "temp": "Unable ot open Temp file\n"}


KINDS = [
    ("FAT12 floppy of 1.44M", image_kind("MformatFloppy144M")),
    ("FAT12 floppy of 360K", image_kind("Floppy360K")),
    ("FAT16", image_kind("Fat16")),
    ("FAT32", image_kind("Fat32Of40M")),
    ("FAT16 of 4096-byte sectors", image_kind("Fat16Sectors4096Of40M")),
    ("hard disk, the active partition", image_kind("HardDisk")),
    ("hard disk of 4096-byte sectors, the active partition", image_kind("HardDisk4096")),
]


def run(image, letter="D", args=None, stdin=b"", prefix=(), program=PROGRAM):
    command = list(prefix) + [program] + (args if args is not None else [letter.lower()])
    return subprocess.run(command, input=stdin, env=clean_env(**{letter: image}),
                          capture_output=True, timeout=HANG)


def scenario_job(kind, make, s):
    title = f"{s['name']} ({kind})"

    def job():
        with tempfile.TemporaryDirectory() as top:
            volume = make(os.path.join(top, "disk.img"))
            for file_name, data in s["before"].items():
                volume.put(file_name, data, "r" if file_name in s["read_only"] else "", LAID)
            laid = volume.entries()
            outside = volume.outside()
            start = stamp_now()
            p = run(volume.path, s["drive"], [a.encode("latin-1") for a in s["args"]],
                    s["stdin"])
            end = stamp_now()
            check(title, "stdout", p.stdout, stdout_of(s, "image").encode("latin-1"))
            check(title, "stderr", p.stderr, b"")
            check(title, "status", p.returncode, s["status"])
            entries = volume.entries()
            check(title, "files", {name: entry["bytes"] for name, entry in entries.items()},
                  {k.upper(): v for k, v in s["after"].items()})
            check(title, "fsck.fat", volume.fsck(), "")
            check(title, "outside the volume", volume.outside() == outside, True)
            changed_entries_stamped(title, entries, laid, start, end)
    return job


def floppy_case(name, lay, stdout, status, after, attributes=None, long_names=None):
    """A case on a 1.44M floppy: what lay puts there, and what the run must
    give; attributes and long names by 8.3 name, where they are checked."""
    def job():
        with tempfile.TemporaryDirectory() as top:
            volume = floppy(1440)(os.path.join(top, "floppy.img"))
            lay(volume)
            before = volume.files()
            damage = volume.fsck()
            p = run(volume.path)
            check(name, "stdout", p.stdout, stdout.encode())
            check(name, "status", p.returncode, status)
            files = volume.files()
            want = dict(before) if after is None else after(before)
            check(name, "files", files, want)
            # Clean, or as damaged as the case laid it.
            check(name, "fsck.fat", volume.fsck(), damage)
            entries = volume.entries()
            for file_name, flags in (attributes or {}).items():
                check(name, f"{file_name} attributes", entries[file_name].get("attributes"), flags)
            for file_name, long_name in (long_names or {}).items():
                check(name, f"{file_name} long name", entries[file_name]["long"], long_name)
    return job


def fill_disk(volume):
    volume.put("FILL.BIN", b"\xf6" * volume.free_bytes())


def fill_root(volume, used):
    """Fills the root folder of 224 entries of a 1.44M floppy, used of
    which are taken already."""
    with tempfile.TemporaryDirectory() as top:
        names = []
        for i in range(224 - used):
            names.append(os.path.join(top, "F%03d" % i))
            with open(names[-1], "wb"):
                pass
        volume.put_files(names)


def with_config(data, attributes=""):
    return lambda volume: volume.put("CONFIG.SYS", data, attributes)


def changed(**files):
    return lambda before: dict(before, **files)


def chain_cut_short(volume):
    """A config.sys of one cluster whose entry claims three."""
    volume.put("CONFIG.SYS", OLD)
    with open(volume.path, "r+b") as f:
        image = f.read()
        at = image.index(b"CONFIG  SYS")
        f.seek(at + 28)
        f.write(struct.pack("<I", 1500))


KEPT = ("Error in removing old file. \nError in renaming temp file. \n" +
        said("image_kept_read_only", "D", "CONFIG.SYS"))
FLOPPY_CASES = [
    ("read-only config.sys is neither deleted nor created over",
     with_config(OLD, "r"), KEPT, 1, changed(**{"CONFIG.TMP": NEW}), {"CONFIG.SYS": "AR"}),
    ("hidden and system attributes kept", with_config(OLD, "hs"), "", 0,
     changed(**{"CONFIG.SYS": NEW}), {"CONFIG.SYS": "AHS"}),
    ("the new content beside a read-only config.sys keeps hidden and system, not read-only",
     with_config(OLD, "rhs"), KEPT, 1,
     changed(**{"CONFIG.TMP": NEW}), {"CONFIG.SYS": "AHRS", "CONFIG.TMP": "AHS"}),
    ("full floppy: config.sys kept",
     lambda v: (v.put("CONFIG.SYS", OLD), fill_disk(v)),
     "Error in writing temp file. \n" + said("image_full"), 1, None),
    ("full floppy: nothing created", fill_disk, CANNOT_CREATE + said("image_full"), 1, None),
    ("full root folder: config.sys kept",
     lambda v: (v.put("CONFIG.SYS", OLD), fill_root(v, 1)),
     "Unable ot open Temp file\n" + said("root_full"), 1, None),
    ("full root folder: nothing created", lambda v: fill_root(v, 0),
     CANNOT_CREATE + said("root_full"), 1, None),
    ("config.sys with a long name loses it, another file keeps its own",
     lambda v: (v.put("Config.Sys", OLD), v.put("A long name.txt", b"kept\r\n")), "", 0,
     changed(**{"CONFIG.SYS": NEW}), None, {"CONFIG.SYS": "", "ALONGN~1.TXT": "A long name.txt"}),
    ("config.sys whose chain ends before its size", chain_cut_short,
     "Error in reading old file. \n" + said("damaged"), 1, None),
    ("config.sys a folder", lambda v: v.make_folder("CONFIG.SYS"),
     CANNOT_CREATE + said("not_plain", "D", "CONFIG.SYS", "folder"), 1, None),
    ("config.tmp a folder",
     lambda v: (v.put("CONFIG.SYS", OLD), v.make_folder("CONFIG.TMP")),
     "Unable ot open Temp file\n" + said("not_plain", "D", "CONFIG.TMP", "folder"), 1, None),
]


def patched_floppy(offset, value):
    def make(path):
        floppy(1440)(path).put("CONFIG.SYS", OLD)
        with open(path, "r+b") as f:
            f.seek(offset)
            f.write(value)
    return make


def cut_fat16(path):
    whole(16384, "-F", "16")(path).put("CONFIG.SYS", OLD)
    os.truncate(path, 64 * 1024)


def linux_partition_only(path):
    sparse_file(path, 4 * 1024 * 1024)
    write_mbr(path, 512, [(True, 0x83, 2048, 4096)])
    mkfs(path, 1024, "-F", "12", offset_sectors=2048)


def unusable(line):
    return CANNOT_CREATE + line


def made_by_disks(kind):
    return lambda path: disks.make(kind, path)


def made_by_mkfs(tool):
    """A volume of 8 MiB made by mkfs.ext2, mkfs.ext3 or mkfs.ext4 itself."""
    def make(path):
        sparse_file(path, 8 << 20)
        subprocess.run([tool, "-q", "-F", path], check=True, capture_output=True, timeout=HANG)
    return make


# Images the program cannot use: the output, status 1, the image unchanged.
UNUSABLE = [
    ("no FAT at all", no_fat, unusable(said("no_fat"))),
    ("an empty file", lambda p: open(p, "wb").close(),
     unusable(said("no_fat"))),
    ("a partition table of no FAT partition", linux_partition_only,
     unusable(said("no_fat"))),
    ("a boot sector of 3-byte sectors", patched_floppy(11, b"\x03\x00"),
     unusable(said("bad_volume"))),
    ("a boot sector of no FAT copies", patched_floppy(16, b"\x00"),
     unusable(said("bad_volume"))),
    ("an image cut short", cut_fat16,
     unusable(said("cut_short"))),
    ("an image without write permission", read_only_floppy,
     unusable(said("image_read_only"))),
]

# The disks of disks.py that hold no FAT the program may use, each named.
NO_USABLE_FAT = [
    ("Gpt", "gpt"), ("GptGrubMbr", "gpt"), ("LogicalDrivesOnly", "logical_only"),
    ("Ntfs", "ntfs"), ("Exfat", "exfat"), ("Ext2", "ext2"), ("Ext3", "ext3"), ("Ext4", "ext4"),
    ("Iso9660", "iso9660"), ("Luks", "luks"), ("NtfsPartition", "ntfs"),
    ("ExfatPartition", "exfat"), ("Ext4Partition", "ext4"), ("LuksPartition", "luks"),
]
UNUSABLE += [(f"{disks.KINDS[kind][0]} ({kind})", made_by_disks(kind), unusable(said(line)))
             for kind, line in NO_USABLE_FAT]
# And volumes mke2fs made, which the disks above lay the signatures of.
UNUSABLE += [(f"a volume made by {tool}", made_by_mkfs(tool), unusable(said(tool[5:])))
             for tool in ("mkfs.ext2", "mkfs.ext3", "mkfs.ext4")]


# The damaged images of support/volumes.py, and a disk whose chosen partition
# overlaps the next one: the line, status 1, the image unchanged.
DAMAGED = [(name, make, CANNOT_CREATE_OR_TEMP[then] + DAMAGED_LINE)
           for name, make, then in DAMAGED_IMAGES] + [
    ("the chosen partition overlapping the next one",
     damaged_image(hard_disk(512, (True, False), 1), [("CONFIG.SYS", OLD)],
                   lambda i, e, f: longer(i, 1)),
     unusable(said("bad_table"))),
]


def unusable_job(name, make, stdout, injection=None):
    def job():
        with tempfile.TemporaryDirectory() as top:
            path = os.path.join(top, "disk.img")
            make(path)
            prefix = []
            if injection is not None:
                # The traced run works on the image; the one to check comes after.
                fault = injection
                if "FIRST" in fault:
                    fault = fault.replace("FIRST", str(first_read_of(path)))
                prefix = strace(fault)
            with open(path, "rb") as f:
                before = f.read()
            p = run(path, prefix=prefix)
            check(name, "stdout", p.stdout, stdout.encode())
            check(name, "status", p.returncode, 1)
            with open(path, "rb") as f:
                check(name, "image unchanged", f.read() == before, True)
    return job


def layout_job(name, make, line):
    """A disk of support/volumes.py's LAYOUTS: fixed, or refused with its
    line, as the case says."""
    def job():
        with tempfile.TemporaryDirectory() as top:
            volume = make(os.path.join(top, "disk.img"))
            files = volume.files() if line is None else None
            with open(volume.path, "rb") as f:
                before = f.read()
            p = run(volume.path)
            check(name, "stderr", p.stderr, b"")
            check_layout_run(name, volume, before, files, (p.stdout, p.returncode), line)
    return job


def first_read_of(path):
    """The count of pread64 calls of a run up to its first one of the image,
    as a trace of a run shows them: the loader reads with it too."""
    with tempfile.NamedTemporaryFile() as trace:
        subprocess.run(strace(trace=trace.name, calls="openat,pread64") + [PROGRAM, "d"],
                       env=clean_env(D=path), capture_output=True, timeout=HANG)
        lines = trace.read().decode(errors="replace").splitlines()
    opened = next(i for i, line in enumerate(lines) if "openat(" in line and path in line)
    return 1 + sum(1 for line in lines[:opened] if "pread64(" in line)


# The same for an image the host cannot read or lock, failed by strace
# (FIRST: the run's first read of the image).
UNUSABLE_HOSTS = [
    ("an image that cannot be read", floppy_with_config,
     unusable(said("unreadable")), "pread64:error=EIO:when=FIRST"),
    ("an image that takes no lock", floppy_with_config,
     unusable(said("image_not_locked")), "flock:error=ENOLCK"),
]


def not_an_image():
    """A drive variable naming a device or nothing reaches no drive."""
    with tempfile.TemporaryDirectory() as top:
        for name, path in [("a device", "/dev/null"), ("nothing", os.path.join(top, "none"))]:
            p = run(path)
            check(f"drive names {name}", "stdout", p.stdout,
                  unusable(said("names_nothing")).encode())
            check(f"drive names {name}", "status", p.returncode, 1)
        check("drive names nothing", "nothing made", os.listdir(top), [])


def partition_chosen(name, make):
    """Of the FAT partitions of the disk make makes the program works on the
    one chosen; the others, and every byte outside the partition, are not
    touched."""
    def job():
        with tempfile.TemporaryDirectory() as top:
            volume = make(os.path.join(top, "disk.img"))
            for each in [volume] + volume.others:
                each.put("CONFIG.SYS", OLD)
            outside = volume.outside()
            p = run(volume.path, "C")
            check(name, "run", (p.returncode, p.stdout), (0, b""))
            check(name, "files", volume.files(), {"CONFIG.SYS": NEW})
            check(name, "outside the partition", volume.outside() == outside, True)
            check(name, "fsck.fat", volume.fsck(), "")
    return job


FLOCK_CALLS = {"x86_64": 73, "aarch64": 32, "i686": 143, "i386": 143}


def in_flock(pid):
    """Whether the process is in flock, as the kernel says."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            return f.read().split()[0] == str(FLOCK_CALLS[platform.machine()])
    except (OSError, IndexError):
        return False


def later_run_waits():
    """A run started while another holds the image waits for it, then does
    its own run on the image as the first one left it."""
    name = "a run waits for the one on the image"
    if platform.machine() not in FLOCK_CALLS:
        check(name, "machine known", platform.machine(), "one of " + ", ".join(FLOCK_CALLS))
        return
    with tempfile.TemporaryDirectory() as top:
        volume = floppy(1440)(os.path.join(top, "floppy.img"))
        volume.put("CONFIG.SYS", OLD)
        # What the holder writes meanwhile is what the waiting run finds.
        meanwhile = floppy(1440)(os.path.join(top, "meanwhile.img"))
        meanwhile.put("CONFIG.SYS", b"buffers=9\r\nfiles=3\r\n")
        with open(meanwhile.path, "rb") as f:
            written = f.read()
        holder = os.open(volume.path, os.O_RDWR)
        fcntl.flock(holder, fcntl.LOCK_EX)
        later = subprocess.Popen([PROGRAM, "d"], env=clean_env(D=volume.path),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        # The line comes before the wait ends: the holder lets go only after it.
        read_line(name, later, waiting("D").encode())
        check(name, "waits in flock", wait_for(lambda: in_flock(later.pid), HANG), True)
        os.pwrite(holder, written, 0)
        os.close(holder)
        out, _ = later.communicate(timeout=HANG)
        check(name, "run", (later.returncode, out), (0, b""))
        check(name, "files", volume.files(), {"CONFIG.SYS": b"BUFFERS=9\r\nFILES=15\r\n"})
        check(name, "fsck.fat", volume.fsck(), "")


def race_job(kind, make, data, expected):
    """Two runs started at once on one image: both end with status 0 and
    the complete new config.sys, and the volume is clean."""
    def job():
        with tempfile.TemporaryDirectory() as top:
            volume = make(os.path.join(top, "disk.img"))
            volume.put("CONFIG.SYS", data)
            runs = [subprocess.Popen([PROGRAM, "d"], env=clean_env(D=volume.path),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                    for _ in range(2)]
            results = [(r.communicate(timeout=HANG)[0], r.returncode) for r in runs]
            check(f"two runs at once ({kind})", "statuses", [s for _, s in results], [0, 0])
            check(f"two runs at once ({kind})", "outputs",
                  one_waited([out for out, _ in results], b"", "D"), True)
            check(f"two runs at once ({kind})", "files", volume.files(), {"CONFIG.SYS": expected})
            check(f"two runs at once ({kind})", "fsck.fat", volume.fsck(), "")
    return job


def as_nobody():
    """Another user fixes an image of theirs, and cannot write one of root's."""
    nobody = pwd.getpwnam("nobody")
    prefix = as_user(nobody)
    with tempfile.TemporaryDirectory() as top:
        program = copy_for_all(PROGRAM, top)
        volume = floppy(1440)(os.path.join(top, "floppy.img"))
        volume.put("CONFIG.SYS", OLD)
        # Root's to write and the others' to read, whatever the umask made.
        os.chmod(volume.path, 0o644)
        with open(volume.path, "rb") as f:
            before = f.read()
        p = run(volume.path, prefix=prefix, program=program)
        check("root's image as nobody", "run", (p.returncode, p.stdout.decode()),
              (1, unusable(said("image_read_only"))))
        with open(volume.path, "rb") as f:
            check("root's image as nobody", "unchanged", f.read() == before, True)
        os.chown(volume.path, nobody.pw_uid, nobody.pw_gid)
        p = run(volume.path, prefix=prefix, program=program)
        check("nobody's image as nobody", "run", (p.returncode, p.stdout), (0, b""))
        check("nobody's image as nobody", "files", volume.files(), {"CONFIG.SYS": NEW})
        check("nobody's image as nobody", "owner kept",
              os.stat(volume.path)[stat.ST_UID], nobody.pw_uid)


def main():
    need_volume_tools()
    need_tools(("mkfs.ext2", "mkfs.ext3", "mkfs.ext4"), "e2fsprogs")
    jobs = [scenario_job(kind, make, s) for kind, make in KINDS for s in scenarios_for("linux")]
    jobs += [floppy_case(*c) for c in FLOPPY_CASES]
    jobs += [unusable_job(*c) for c in UNUSABLE]
    jobs += [unusable_job(*c) for c in DAMAGED]
    jobs += [layout_job(*c) for c in LAYOUTS]
    if STRACE is None:
        missing_tool("missing strace")
    jobs += [unusable_job(*c) for c in UNUSABLE_HOSTS]
    jobs += [partition_chosen("the first FAT partition when none is active",
                              hard_disk(512, (False, False), 1)),
             partition_chosen("the active FAT partition, not the first",
                              hard_disk(512, (False, True), 2)),
             # A GPT disk whose hybrid MBR names its FAT partition is an MBR
             # disk; the GPT and its copies at the disk's end stay as they are.
             partition_chosen("a hybrid MBR's FAT partition", image_kind("HybridMbr"))]
    big = b"rem " + b"x" * 70 + b"\r\n"
    for kind, make, data, expected in [
            ("floppy", floppy(1440), OLD, NEW),
            ("FAT32", image_kind("Fat32Of40M"), OLD, NEW),
            ("FAT16, 1 MB config.sys", image_kind("Fat16"), big * 14000 + OLD,
             big.upper() * 14000 + NEW)]:
        jobs += [race_job(kind, make, data, expected)] * (5 if "1 MB" in kind else 15)
    jobs += [later_run_waits, not_an_image]
    if IS_ROOT:
        jobs.append(as_nobody)
    run_jobs(jobs, max(2, min(16, len(os.sched_getaffinity(0)))), chunksize=4)
    if not IS_ROOT:
        print("as another user: not root, not run")
    return report("linux images")


sys.exit(main())
