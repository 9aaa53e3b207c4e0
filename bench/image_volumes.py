#!/usr/bin/env python3
"""Measures the Linux program on FAT32 disk images of every size and state
against the same run on a 1.44 MB floppy, against that run and one read of
the image's FAT, and against the job done by hand with mtools; and a large
config.sys on an image against the same in a folder.

The volumes are sparse files that mkfs.fat makes: fresh, 90 % full, with
the free count of FSInfo unknown, and 90 % held by files in the root folder
(a USB stick of big images), at 32 GiB and 120 GiB.  The full ones are
filled in the FAT and the root folder alone (no data written), so they need
no room on the disk: 90 % full marks clusters taken, each its own chain,
with no root entries; the root files are files of 1 GiB, each one chain of
clusters in a row.  Each figure is the median of the ratios of paired,
interleaved rounds (the two sides in turns first), with the quartiles.

    bench/image_volumes.py PROGRAM      (ROUNDS=21, RUNS=10 a side a round)

Targets: every run at most 1.25 times the floppy's with one sequential read
of the volume's FAT (in pieces of 1 MiB, as the program reads it), and at
most the job by hand; a run whose checks need not read the whole FAT (every
state but the root files) at most 1.25 times the floppy's alone; the 4 MiB
config.sys on an image at most 1.25 times the same in a folder.  Ends with
status 1 when one is not met.
"""
import array
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from support import disks  # noqa: E402
from support.mtools import tool  # noqa: E402
from support.runner import clean_env  # noqa: E402
from support.volumes import Volume  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
ROUNDS = int(os.environ.get("ROUNDS", "21"))
RUNS = int(os.environ.get("RUNS", "10"))
GIB = 1 << 30
CONFIG = b"".join(b"device=c:\\dos\\driver%02d.sys\r\n" % i for i in range(10))  # 300 bytes
ENV = clean_env()


def fat32_layout(path):
    with open(path, "rb") as f:
        boot = f.read(512)
    sector, per_cluster, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
    total, fat_sectors = struct.unpack_from("<II", boot, 32)
    fsinfo = struct.unpack_from("<H", boot, 48)[0]
    clusters = (total - reserved - fats * fat_sectors) // per_cluster
    return sector, reserved, fats, fat_sectors, fsinfo, clusters


def cluster_bytes(path):
    with open(path, "rb") as f:
        boot = f.read(512)
    sector, per_cluster = struct.unpack_from("<HB", boot, 11)
    return sector * per_cluster


def set_fsinfo(path, free=None, next_free=None):
    sector, _, _, _, fsinfo, _ = fat32_layout(path)
    with open(path, "r+b") as f:
        if free is not None:
            f.seek(fsinfo * sector + 488)
            f.write(struct.pack("<I", free))
        if next_free is not None:
            f.seek(fsinfo * sector + 492)
            f.write(struct.pack("<I", next_free))


def fill(path, share):
    """Marks share of the clusters after the root folder's as taken."""
    sector, reserved, fats, fat_sectors, _, clusters = fat32_layout(path)
    taken = int(clusters * share)
    entries = struct.pack("<I", 0x0FFFFFFF) * taken
    with open(path, "r+b") as f:
        for copy in range(fats):
            f.seek((reserved + copy * fat_sectors) * sector + 3 * 4)
            f.write(entries)
    set_fsinfo(path, free=clusters - 1 - taken, next_free=3 + taken)


def fill_root(path, share):
    """Files of 1 GiB in the root folder, each one chain of clusters in a
    row, holding share of the clusters after those already taken (the root
    folder's and config.sys's)."""
    sector, reserved, fats, fat_sectors, _, clusters = fat32_layout(path)
    size = cluster_bytes(path)
    per_file = (1 << 30) // size
    fat = reserved * sector
    data = (reserved + fats * fat_sectors) * sector
    with open(path, "r+b") as f:
        f.seek(fat)
        entries = array.array("I", f.read(4 * (clusters + 2)))
        first = next(c for c in range(2, clusters + 2) if entries[c] == 0)
        f.seek(data)  # the root folder's cluster, 2: its entries in use
        root = f.read(size)
        at = next(i for i in range(0, size, 32) if root[i] == 0)
        taken = int(clusters * share)
        files = []
        while taken > 0 and at + 32 <= size:
            count = min(per_file, taken)
            files.append((first, count))
            entry = struct.pack("<11sB8xHHHHI", b"IMAGE%03dIMG" % len(files), 0x20,
                                first >> 16, 0, 0, first & 0xFFFF, count * size)
            f.seek(data + at)
            f.write(entry)
            at += 32
            first += count
            taken -= count
        for copy in range(fats):
            for start, count in files:
                links = array.array("I", range(start + 1, start + count))
                links.append(0x0FFFFFFF)
                f.seek(fat + copy * fat_sectors * sector + 4 * start)
                f.write(links.tobytes())
    used = sum(count for _, count in files)
    free = sum(1 for c in range(2, clusters + 2) if entries[c] == 0) - used
    set_fsinfo(path, free=free, next_free=first)


def fat32(path, size, state):
    disks.sparse_file(path, size)
    tool("mkfs.fat", "-F", "32", path)
    if state == "90 % full":
        fill(path, 0.9)
    elif state == "free count unknown":
        set_fsinfo(path, free=0xFFFFFFFF)
    return path


def read_fat(path):
    """The volume's first FAT read from start to end, as the program reads
    it when its checks count the FAT's links."""
    sector, reserved, _, fat_sectors, _, _ = fat32_layout(path)
    with open(path, "rb", buffering=0) as f:
        offset, end = reserved * sector, (reserved + fat_sectors) * sector
        while offset < end:
            offset += len(os.pread(f.fileno(), min(1 << 20, end - offset), offset))


def floppy(path):
    disks.floppy(1440)(path)
    return path


def run_program(drive, before=None):
    """One run on the drive; before puts the volume back in its state."""
    if before is not None:
        before()
    subprocess.run([PROGRAM, "d"], env=dict(ENV, BOOTMEND_DRIVE_D=drive), check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def by_hand(image, scratch):
    """The job with mtools: config.sys out, upper-cased, back in its place."""
    text = tool("mtype", "-i", image, "::CONFIG.SYS")
    with open(scratch, "wb") as f:
        f.write(text.upper())
    tool("mcopy", "-o", "-i", image, scratch, "::CONFIG.SYS")


def timed(work):
    start = time.perf_counter()
    for _ in range(RUNS):
        work()
    return time.perf_counter() - start


def paired(one, other):
    """The median, first and third quartiles of one's time over other's."""
    ratios = []
    for i in range(ROUNDS):
        if i % 2 == 0:
            a, b = timed(one), timed(other)
        else:
            b, a = timed(other), timed(one)
        ratios.append(a / b)
    q1, median, q3 = statistics.quantiles(ratios, n=4)
    return median, q1, q3


def shown(figure):
    return "%.2f [%.2f, %.2f]" % figure


# The figures' medians that missed their targets.
MISSED = []


def judged(name, figure, target):
    if figure[0] > target:
        MISSED.append(name)
    return shown(figure) + ("" if figure[0] <= target else " NOT MET")


def main():
    missing = [t for t in ("mkfs.fat", "mformat", "mcopy", "mtype") if shutil.which(t) is None]
    if missing:
        sys.exit("missing " + " ".join(missing) + " (dosfstools, mtools)")
    room = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=room) as top:
        small = floppy(os.path.join(top, "floppy.img"))
        Volume(small, 0, 1440 * 1024).put("CONFIG.SYS", CONFIG)
        print("%-10s %-20s %-26s %-26s %s" % (
            "volume", "state", "run / floppy's (1.25)", "/ floppy + FAT read (1.25)",
            "/ mtools by hand (1)"))
        for size in (32 * GIB, 120 * GIB):
            for state in ("fresh", "90 % full", "free count unknown", "90 % root files"):
                image = fat32(os.path.join(top, "volume.img"), size, state)
                Volume(image, 0, size).put("CONFIG.SYS", CONFIG)
                if state == "90 % root files":
                    fill_root(image, 0.9)
                # A run that counts the free clusters leaves the count known:
                # each run of that state gets it unknown again first, and
                # every other run opens its image as that does, to time alike.
                again = (lambda: set_fsinfo(image, free=0xFFFFFFFF)) \
                    if state == "free count unknown" else (lambda: set_fsinfo(small))
                to_floppy = paired(lambda: run_program(image, again),
                                   lambda: run_program(small, lambda: set_fsinfo(small)))
                to_floor = paired(lambda: run_program(image, again),
                                  lambda: (run_program(small, lambda: set_fsinfo(small)),
                                           read_fat(image)))
                scratch = os.path.join(top, "by-hand.sys")
                to_hand = paired(lambda: run_program(image, again),
                                 lambda: (again(), by_hand(image, scratch)))
                name = "%d GiB %s" % (size // GIB, state)
                print("%-10s %-20s %-26s %-26s %s" % (
                    "%d GiB" % (size // GIB), state,
                    shown(to_floppy) if state == "90 % root files"
                    else judged(name, to_floppy, 1.25),
                    judged(name + " with a FAT read", to_floor, 1.25),
                    judged(name + " by hand", to_hand, 1.0)))
                os.unlink(image)
        # A large config.sys on an image and in a folder.
        big = CONFIG * (4 * 1024 * 1024 // len(CONFIG))
        image = fat32(os.path.join(top, "volume.img"), 32 * GIB, "fresh")
        Volume(image, 0, 32 * GIB).put("CONFIG.SYS", big)
        folder = os.path.join(top, "folder")
        os.mkdir(folder)
        with open(os.path.join(folder, "CONFIG.SYS"), "wb") as f:
            f.write(big)
        print("4 MiB config.sys, image of 32 GiB / folder (at most 1.25):",
              judged("4 MiB", paired(lambda: run_program(image), lambda: run_program(folder)),
                     1.25))
    return 1 if MISSED else 0


if __name__ == "__main__":
    sys.exit(main())
