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

Then the same table cold, on the disk of the build folder (DISK=): before
each run, and before each job by hand, the image's pages are dropped from
the page cache (POSIX_FADV_DONTNEED, that file's alone), so that the run
reads it from the disk; the KiB a cold run reads from the disk beside it.
And the writes and flushes a run makes on the image of a 1.44 MB floppy,
of FAT16 and of FAT32 (a rewrite of a three-line config.sys, the same
beside a config.tmp that a cut-off run left, a create),
counted under strace, against the least their safe order needs
(tests/e2e/support/image_writes.py); AGAINST= names another build of the
program, whose counts stand beside them and whose runs on those images,
warm and cold, this one's are timed against, as they are, warm, on the
floppy and the volumes of root files.

    bench/image_volumes.py PROGRAM      (ROUNDS=21, RUNS=10 a side a round)
    PART=cold, PART=writes              one part alone

Targets: every run at most 1.25 times the floppy's with one sequential read
of the volume's FAT (in pieces of 1 MiB), and at most the job by hand; a
run whose checks need not read the whole FAT (every state but the root
files, which are timed warm alone) at most 1.25 times the floppy's alone,
warm and cold; the 4 MiB config.sys on an image at most 1.25 times the same in a
folder; the writes and flushes of a run at most the least.  Ends with
status 1 when one is not met.
"""
import array
import os
import resource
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
from support.image_writes import LEAST, counts, groups, parts, traced_run  # noqa: E402
from support.mtools import tool  # noqa: E402
from support.runner import clean_env  # noqa: E402
from support.volumes import Volume  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
ROUNDS = int(os.environ.get("ROUNDS", "21"))
RUNS = int(os.environ.get("RUNS", "10"))
GIB = 1 << 30
CONFIG = b"".join(b"device=c:\\dos\\driver%02d.sys\r\n" % i for i in range(10))  # 300 bytes
ENV = clean_env()
PART = os.environ.get("PART", "")
# Where the cold runs' images lie: a disk, not tmpfs.
DISK = os.environ.get("DISK", os.path.dirname(PROGRAM))
AGAINST = os.environ.get("AGAINST")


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


def paired(one, other, timer=timed):
    """The median, first and third quartiles of one's time over other's."""
    ratios = []
    for i in range(ROUNDS):
        if i % 2 == 0:
            a, b = timer(one), timer(other)
        else:
            b, a = timer(other), timer(one)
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


# -------------------------------------------------------------- the volumes

def floppy_with_config(top):
    """The 1.44 MB floppy with config.sys that the volumes are set against."""
    small = floppy(os.path.join(top, "floppy.img"))
    Volume(small, 0, 1440 * 1024).put("CONFIG.SYS", CONFIG)
    return small


ROOT_FILES = "90 % root files"
STATES = ("fresh", "90 % full", "free count unknown", ROOT_FILES)


def each_volume(top, small, states=STATES):
    """Each FAT32 volume of the table in turn, in top, with config.sys: its
    size, its state, the image, and what puts it back in its state before a
    run.  A run that counts the free clusters leaves the count known: each
    run of that state gets it unknown again first, and every other run
    opens its image as that does (the floppy's), to time alike."""
    for size in (32 * GIB, 120 * GIB):
        for state in states:
            image = fat32(os.path.join(top, "volume.img"), size, state)
            Volume(image, 0, size).put("CONFIG.SYS", CONFIG)
            if state == ROOT_FILES:
                fill_root(image, 0.9)
            again = (lambda: set_fsinfo(image, free=0xFFFFFFFF)) \
                if state == "free count unknown" else (lambda: set_fsinfo(small))
            yield size, state, image, again
            os.unlink(image)


# ---------------------------------------------------------------- cold runs

def dropped(*paths):
    """Puts each image's changed pages on the disk and drops all its pages
    from the page cache, that file's alone: the next run reads it cold."""
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def timed_cold(side):
    """The time of RUNS of a side's work (side: images, put back in their
    state by before, then work), each after its images were dropped from
    the page cache; the putting back and dropping are not timed."""
    images, before, work = side
    total = 0.0
    for _ in range(RUNS):
        before()
        dropped(*images)
        start = time.perf_counter()
        work()
        total += time.perf_counter() - start
    return total


def read_cold(side):
    """The KiB one cold run of the side reads from the disk."""
    images, before, work = side
    before()
    dropped(*images)
    inputs = resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock
    work()
    return (resource.getrusage(resource.RUSAGE_CHILDREN).ru_inblock - inputs) / 2


def cold_runs():
    """The table of FAT32 volumes again, every run and job by hand cold."""
    print("\ncold, on %s: %-20s %-30s %-34s %s" % (
        DISK, "state", "run / floppy's (at most 1.25)", "run / mtools by hand (at most 1)",
        "KiB read: run, floppy's, by hand"))
    with tempfile.TemporaryDirectory(dir=DISK) as top:
        small = floppy_with_config(top)
        on_floppy = ([small], lambda: set_fsinfo(small), lambda: run_program(small))
        scratch = os.path.join(top, "by-hand.sys")
        # The root files, which a run reads the whole FAT of, are timed warm.
        for size, state, image, again in each_volume(top, small, STATES[:-1]):
            run = ([image], again, lambda: run_program(image))
            hand = ([image], again, lambda: by_hand(image, scratch))
            to_floppy = paired(run, on_floppy, timed_cold)
            to_hand = paired(run, hand, timed_cold)
            name = "cold %d GiB %s" % (size // GIB, state)
            print("%-10s %-20s %-30s %-34s %.0f, %.0f, %.0f" % (
                "%d GiB" % (size // GIB), state, judged(name, to_floppy, 1.25),
                judged(name + " by hand", to_hand, 1.0), read_cold(run),
                read_cold(on_floppy), read_cold(hand)))


# ------------------------------------------------------- writes and flushes

SMALL_CONFIG = b"device=c:\\dos\\himem.sys\r\nfiles=10\r\nbuffers=20\r\n"
STALE_TEMP = b"stale " * 900
COUNTED = (("floppy", "Floppy144M"), ("FAT16", "Fat16"), ("FAT32", "Fat32"))
RUNS_COUNTED = ("rewrite", "stale", "create")


def laid(kind, path, run):
    """An image of the kind with what the run finds on it: a rewrite's
    three-line config.sys, the same beside a config.tmp of 5400 bytes that
    a cut-off run left (stale), or nothing for a create."""
    extent = disks.make(kind, path)
    if run in ("rewrite", "stale"):
        Volume.at(path, extent).put("CONFIG.SYS", SMALL_CONFIG)
    if run == "stale":
        Volume.at(path, extent).put("CONFIG.TMP", STALE_TEMP)
    return extent


def put_back(path, saved):
    """Writes back the pieces of the image that differ from saved, and puts
    them on the disk: the next run finds the image as laid, with nothing of
    the putting back left for its flushes."""
    piece = 1 << 16
    fd = os.open(path, os.O_RDWR)
    try:
        for at in range(0, len(saved), piece):
            if os.pread(fd, piece, at) != saved[at:at + piece]:
                os.pwrite(fd, saved[at:at + piece], at)
        os.fsync(fd)
    finally:
        os.close(fd)


def timed_put_back(side):
    """The time of RUNS of a side's work, each after its images were put
    back in their state by before, which is not timed."""
    _, before, work = side
    total = 0.0
    for _ in range(RUNS):
        before()
        start = time.perf_counter()
        work()
        total += time.perf_counter() - start
    return total


def counted(program, kind, run, top):
    """The writes and flushes of one run of the program, and the FAT type."""
    image = os.path.join(top, "counted.img")
    extent = laid(kind, image, run)
    bits, found = parts(image, extent.offset)
    trace = os.path.join(top, "trace")
    traced_run(program, image, trace).check_returncode()
    told = groups(trace, image, found)
    os.unlink(image)
    return bits, told


def writes_and_flushes():
    """A run's writes and flushes on each image, and the least they need;
    with AGAINST, the other build's beside them."""
    if shutil.which("strace") is None:
        print("\nwrites and flushes: strace is missing (tools/packages/robust.txt), not counted")
        return
    print("\n%-7s %-8s %-26s %-12s %s" % ("image", "run", "writes, flushes (least)",
                                          "AGAINST's" if AGAINST else "", "the order"))
    with tempfile.TemporaryDirectory(dir=DISK) as top:
        for shown_as, kind in COUNTED:
            for run in RUNS_COUNTED:
                bits, told = counted(PROGRAM, kind, run, top)
                least = counts(LEAST[bits, run])
                got = counts(told)
                within = got[0] <= least[0] and got[1] <= least[1]
                if not within:
                    MISSED.append("%s %s writes and flushes" % (shown_as, run))
                other = "%d, %d" % counts(counted(AGAINST, kind, run, top)[1]) if AGAINST else ""
                print("%-7s %-8s %-26s %-12s %s" % (
                    shown_as, run, "%d, %d (%d, %d)%s" % (got + least + (
                        "" if within else " NOT MET",)), other, told))


def against_runs():
    """This build's runs / AGAINST's, on each image on the disk, warm and
    cold, for information: a rewrite, and one beside a stale config.tmp,
    the image put back as laid before each run."""
    if AGAINST is None:
        return
    print("\nthis build / AGAINST's, on %s: %-28s %s" % (DISK, "warm", "cold"))
    with tempfile.TemporaryDirectory(dir=DISK) as top:
        for shown_as, kind in COUNTED:
            for run in ("rewrite", "stale"):
                image = os.path.join(top, "timed.img")
                laid(kind, image, run)
                with open(image, "rb") as f:
                    saved = f.read()

                def again(image=image, saved=saved):
                    put_back(image, saved)

                this = ([image], again, lambda image=image: run_program(image))
                that = ([image], again,
                        lambda image=image: subprocess.run(
                            [AGAINST, "d"], env=dict(ENV, BOOTMEND_DRIVE_D=image), check=True,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL))
                warm = paired(this, that, timed_put_back)
                cold = paired(this, that, timed_cold)
                print("%-7s %-8s %-28s %s" % (shown_as, run, shown(warm), shown(cold)))
                os.unlink(image)


def against_warm(top, small):
    """This build's runs / AGAINST's, warm on tmpfs, paired: on the floppy
    and on the volumes of root files, whose checks read the whole FAT."""
    if AGAINST is None:
        return
    def other(image, before):
        before()
        subprocess.run([AGAINST, "d"], env=dict(ENV, BOOTMEND_DRIVE_D=image), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    print("\nthis build / AGAINST's, warm:")
    again = lambda: set_fsinfo(small)
    print("%-10s %-20s %s" % ("floppy", "", shown(paired(lambda: run_program(small, again),
                                                           lambda: other(small, again)))))
    for size, state, image, again in each_volume(top, small, (ROOT_FILES,)):
        print("%-10s %-20s %s" % ("%d GiB" % (size // GIB), state, shown(paired(
            lambda: run_program(image, again), lambda: other(image, again)))))


def main():
    missing = [t for t in ("mkfs.fat", "mformat", "mcopy", "mtype") if shutil.which(t) is None]
    if missing:
        sys.exit("missing " + " ".join(missing) + " (dosfstools, mtools)")
    if PART == "cold":
        cold_runs()
        return 1 if MISSED else 0
    if PART == "writes":
        writes_and_flushes()
        against_runs()
        return 1 if MISSED else 0
    room = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=room) as top:
        small = floppy_with_config(top)
        print("%-10s %-20s %-26s %-26s %s" % (
            "volume", "state", "run / floppy's (1.25)", "/ floppy + FAT read (1.25)",
            "/ mtools by hand (1)"))
        for size, state, image, again in each_volume(top, small):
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
                shown(to_floppy) if state == ROOT_FILES else judged(name, to_floppy, 1.25),
                judged(name + " with a FAT read", to_floor, 1.25),
                judged(name + " by hand", to_hand, 1.0)))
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
        against_warm(top, small)
    cold_runs()
    writes_and_flushes()
    against_runs()
    return 1 if MISSED else 0


if __name__ == "__main__":
    sys.exit(main())
