#!/usr/bin/env python3
"""Measures the Linux program on FAT32 disk images of every size and state
against the same run on a 1.44 MB floppy, and against the job done by hand
with mtools; and a large config.sys on an image against the same in a
folder.

The volumes are sparse files that mkfs.fat makes: fresh, 90 % full, and
with the free count of FSInfo unknown, at 32 GiB and 120 GiB.  The full one
is filled in its FAT alone (clusters marked taken, each its own chain, no
data written), so it needs no room on the disk.  Each figure is the median
of the ratios of paired, interleaved rounds (the two sides in turns first),
with the quartiles.

    bench/image_volumes.py PROGRAM      (ROUNDS=21, RUNS=10 a side a round)

Targets: a run at most 1.25 times the floppy's and at most the job by hand;
the 4 MiB config.sys on an image at most 1.25 times the same in a folder.
Ends with status 1 when one is not met.
"""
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


def fat32(path, size, state):
    disks.sparse_file(path, size)
    tool("mkfs.fat", "-F", "32", path)
    if state == "90 % full":
        fill(path, 0.9)
    elif state == "free count unknown":
        set_fsinfo(path, free=0xFFFFFFFF)
    return path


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
        print("%-10s %-20s %-30s %s" % ("volume", "state", "run / floppy's (at most 1.25)",
                                        "run / mtools by hand (at most 1)"))
        for size in (32 * GIB, 120 * GIB):
            for state in ("fresh", "90 % full", "free count unknown"):
                image = fat32(os.path.join(top, "volume.img"), size, state)
                Volume(image, 0, size).put("CONFIG.SYS", CONFIG)
                # A run that counts the free clusters leaves the count known:
                # each run of that state gets it unknown again first, and
                # every other run opens its image as that does, to time alike.
                again = (lambda: set_fsinfo(image, free=0xFFFFFFFF)) \
                    if state == "free count unknown" else (lambda: set_fsinfo(small))
                to_floppy = paired(lambda: run_program(image, again),
                                   lambda: run_program(small, lambda: set_fsinfo(small)))
                scratch = os.path.join(top, "by-hand.sys")
                to_hand = paired(lambda: run_program(image, again),
                                 lambda: (again(), by_hand(image, scratch)))
                name = "%d GiB %s" % (size // GIB, state)
                print("%-10s %-20s %-30s %s" % ("%d GiB" % (size // GIB), state,
                                                judged(name, to_floppy, 1.25),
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
