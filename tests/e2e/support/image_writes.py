"""The writes and flushes a run of the Linux program makes on a FAT image,
read from its system calls under strace (-y names the file of each
descriptor), and the order a run takes at the least: each write named by
the part of the volume it lands in, in the groups that the flushes part.

A run is told as a line such as "FAT1 FAT2 data | root | root | FAT1 FAT2
root |": the writes between two flushes, sorted by name (the disk may put
them in any order), each group ended by "|" where a flush ends it.  The
parts are "boot" (the reserved sectors), "FSInfo", "FAT1" and "FAT2" (the
FAT copies), "root" (the root folder; on FAT32 its first cluster) and
"data" (the files' clusters); a write at no offset (a plain write or
writev) is "?"."""
import os
import re
import struct
import subprocess

from support.strace import strace, traced_env

# What the runs below call to write or to flush.
WRITES = ("pwrite64", "pwritev", "pwritev2", "write", "writev")
FLUSHES = ("fsync", "fdatasync", "sync_file_range", "syncfs")
CALLS = ",".join(WRITES + FLUSHES + ("sync",))

# The least a run needs, by FAT type and what the run finds on the drive:
# a rewrite (config.sys there), a create (none), and the finish of a run
# cut off between its delete and its rename (config.tmp alone); "stale",
# a rewrite beside a config.tmp a cut-off run left.  The new
# file's data and chain come before the flush after which its entry points
# at them; its entry before the flush after which the old one goes; the
# old entry before the flush after which the new name lands and the old
# clusters are freed; the last flush puts the end of the run on the disk.
# FSInfo's count (FAT32) is marked unknown before the FAT changes and set
# right with the entry that points at the new clusters, and again around
# the freeing of the old ones.
LEAST = {
    (12, "rewrite"): "FAT1 FAT2 data | root | root | FAT1 FAT2 root |",
    (16, "rewrite"): "FAT1 FAT2 data | root | root | FAT1 FAT2 root |",
    (32, "rewrite"): "FAT1 FAT2 FSInfo data | FSInfo root | FSInfo root | FAT1 FAT2 FSInfo root |",
    (12, "create"): "FAT1 FAT2 data | root |",
    (16, "create"): "FAT1 FAT2 data | root |",
    (32, "create"): "FAT1 FAT2 FSInfo data | FSInfo root |",
    (12, "finish"): "root |",
    (16, "finish"): "root |",
    (32, "finish"): "root |",
}
# A rewrite beside a config.tmp that a cut-off run left takes no more: the
# new file goes to fresh clusters, its entry is the old config.tmp's,
# written in place over the chain it held (lost clusters at worst from
# then on), and that chain is freed with the old config.sys's, each FAT
# sector written once.
for bits in (12, 16, 32):
    LEAST[bits, "stale"] = LEAST[bits, "rewrite"]


def parts(path, offset=0):
    """The FAT type of the volume at offset in the image, and its parts as
    (start, end, name), in bytes of the image."""
    with open(path, "rb") as f:
        f.seek(offset)
        boot = f.read(512)
    sector, per_cluster, reserved, fats, root_entries, total16 = struct.unpack_from(
        "<HBHBHH", boot, 11)
    fat16, = struct.unpack_from("<H", boot, 22)
    total32, fat32 = struct.unpack_from("<II", boot, 32)
    fat_sectors = fat16 or fat32
    total = total16 or total32
    root_sectors = (root_entries * 32 + sector - 1) // sector
    before_data = reserved + fats * fat_sectors + root_sectors
    clusters = (total - before_data) // per_cluster
    bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
    at = lambda sectors: offset + sectors * sector  # noqa: E731
    found = [(offset, at(reserved), "boot")]
    for copy in range(fats):
        start = reserved + copy * fat_sectors
        found.append((at(start), at(start + fat_sectors), f"FAT{copy + 1}"))
    data = at(before_data)
    if bits == 32:
        fsinfo, = struct.unpack_from("<H", boot, 48)
        root_cluster, = struct.unpack_from("<I", boot, 44)
        found.insert(0, (at(fsinfo), at(fsinfo + 1), "FSInfo"))
        root = data + (root_cluster - 2) * per_cluster * sector
        found.append((root, root + per_cluster * sector, "root"))
    else:
        found.append((at(before_data - root_sectors), data, "root"))
    found.append((data, at(total), "data"))
    return bits, found


def part_of(found, offset):
    return next(name for start, end, name in found if start <= offset < end)


def traced_run(program, image, trace):
    """One run on drive D, the image, under strace: its calls that write or
    flush, each with the file of its descriptor, in trace."""
    return subprocess.run(strace(trace=trace, calls=CALLS) + ["-y", program, "d"],
                          env=traced_env(D=image), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)


def groups(trace, image, found):
    """The run's writes to the image and its flushes, as the module's
    docstring tells them."""
    line_of = re.compile(r"\d+\s+(\w+)\((\d+)<([^>]*)>(.*)\)\s+=\s+(-?\d+)")
    image = os.path.realpath(image)
    told = []
    group = []
    with open(trace, encoding="latin-1") as f:
        for line in f:
            if re.match(r"\d+\s+sync\(\)", line):
                told.append(" ".join(sorted(group)) + " |")
                group = []
                continue
            call = line_of.match(line.strip())
            if call is None or call.group(3) != image:
                continue
            name, _, _, args, result = call.groups()
            if name in FLUSHES and int(result) == 0:
                told.append(" ".join(sorted(group)) + " |")
                group = []
            elif name in ("pwrite64", "pwritev", "pwritev2") and int(result) > 0:
                # The offset is the last argument; pwritev2's flags follow it.
                offset = args.split(",")[-2 if name == "pwritev2" else -1]
                group.append(part_of(found, int(offset)))
            elif name in WRITES and int(result) > 0:
                group.append("?")
    if group:
        told.append(" ".join(sorted(group)))
    return " ".join(told).replace("  ", " ").strip()


def counts(told):
    """The writes and the flushes of a run so told."""
    words = told.split()
    return len([w for w in words if w != "|"]), words.count("|")
