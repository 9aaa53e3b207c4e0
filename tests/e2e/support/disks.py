#!/usr/bin/env python3
"""The one maker of the tests' disk images: FAT volumes made by mkfs.fat and
mformat, partition tables, and the image kinds the FAT tests, the fuzz
seeds and the runners share, each by its id.

A maker takes the path of the image file and returns the extent of the
volume the program is to work on: its offset and length in bytes, and the
extents of the image's other FAT volumes.

Run as a program by the C++ FAT tests and the fuzz seeds' script:
  disks.py make KIND IMAGE        makes IMAGE, prints "OFFSET LENGTH"
  disks.py kinds                  lists the kinds, one id and name a line"""
import collections
import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.mtools import tool  # noqa: E402

Extent = collections.namedtuple("Extent", "offset length others", defaults=((),))
# The cylinder, head and sector of a partition's ends that disks of logical
# block addresses carry; the program reads only the table's sector numbers.
NO_CHS = b"\xfe\xff\xff"


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def mkfs(path, size_kib, *options, offset_sectors=0):
    """mkfs.fat: a new image file, or a volume at a sector of one."""
    args = ["mkfs.fat", *options]
    if offset_sectors:
        args += ["--offset", str(offset_sectors), "-h", str(offset_sectors)]
    else:
        args += ["-C"]
    tool(*args, path, str(size_kib))


def write_mbr(path, sector, partitions):
    """A partition table of (active, type, first sector, sectors), in
    sectors of that size, written over the image's first sector."""
    mbr = bytearray(sector)
    for i, (active, kind, first, count) in enumerate(partitions):
        mbr[446 + 16 * i:462 + 16 * i] = struct.pack(
            "<B3sB3sII", 0x80 if active else 0, NO_CHS, kind, NO_CHS, first, count)
    mbr[510:512] = b"\x55\xaa"
    with open(path, "r+b" if os.path.exists(path) else "wb") as f:
        f.write(mbr)


def floppy(kib):
    """A floppy of that size made by mformat."""
    def make(path):
        tool("mformat", "-C", "-f", str(kib), "-i", path, "::")
        return Extent(0, kib * 1024)
    return make


def whole(size_kib, *options):
    """A volume the whole image long, made by mkfs.fat with those options."""
    def make(path):
        mkfs(path, size_kib, *options)
        return Extent(0, size_kib * 1024)
    return make


def tiny(sector=None):
    """The fuzzer's volume: FAT12 of 16 sectors, one a cluster, one of them
    the root folder's, made by mformat."""
    def make(path):
        if os.path.exists(path):
            os.remove(path)
        tool("mformat", "-C", "-i", path, "-t", "1", "-h", "1", "-s", "16", "-r", "1", "-c", "1",
             *(("-M", str(sector)) if sector else ()), "::")
        return Extent(0, 16 * (sector or 512))
    return make


def fill_pattern(path, offset, length):
    """Bytes of a pattern where the image's partition of another system
    lies, which no run may touch."""
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(bytes(range(256)) * (length // 256))


def linux_then_fat16(path):
    """A disk of 512-byte sectors: a Linux partition filled with a pattern,
    then an active FAT16 partition of 4 MiB, then a few bytes more."""
    first, linux, size = 2048, 128, 8192
    sparse_file(path, (first + linux + size) * 512 + 4096)
    fill_pattern(path, first * 512, linux * 512)
    write_mbr(path, 512, [(False, 0x83, first, linux), (True, 0x06, first + linux, size)])
    mkfs(path, size // 2, "-F", "16", "-s", "1", offset_sectors=first + linux)
    return Extent((first + linux) * 512, size * 512)


def hard_disk(sector, actives, chosen):
    """A disk of a Linux partition filled with a pattern, and two FAT
    partitions of 4 MiB (FAT16, or FAT12 in sectors of 4096 bytes), active
    as actives says; the extent is that of the FAT partition chosen (1 or
    2), the other one is in its others."""
    size = 4 * 1024 * 1024 // sector
    first = 1024 * 1024 // sector
    linux = 64 * 1024 // sector
    starts = [first + linux, first + linux + size]
    bits, kind = (16, 0x06) if sector == 512 else (12, 0x01)

    def make(path):
        sparse_file(path, (starts[1] + size) * sector + 4096)
        fill_pattern(path, first * sector, linux * sector)
        write_mbr(path, sector, [(False, 0x83, first, starts[0] - first),
                                 (actives[0], kind, starts[0], size),
                                 (actives[1], kind, starts[1], size)])
        for start in starts:
            mkfs(path, 4096, "-F", str(bits), "-S", str(sector), "-s", "1", offset_sectors=start)
        extents = [Extent(start * sector, size * sector) for start in starts]
        return extents[chosen - 1]._replace(others=(extents[2 - chosen],))
    return make


def three_partitions(path):
    """12 MiB: a Linux partition first, then a FAT16 partition marked
    active at 2 MiB, then an inactive FAT12 one at 10 MiB."""
    sparse_file(path, 12 << 20)
    mkfs(path, 8192, "-F", "16", "-s", "1", offset_sectors=4096)
    mkfs(path, 2048, "-F", "12", offset_sectors=20480)
    write_mbr(path, 512, [(False, 0x83, 2048, 2048), (True, 0x06, 4096, 16384),
                          (False, 0x01, 20480, 4096)])
    return Extent(2 << 20, 8 << 20, (Extent(10 << 20, 2 << 20),))


def behind_table(make):
    """The volume make makes, from the second sector of a disk whose table
    holds it as its one partition, active, of type 01."""
    def made(path):
        volume = make(path + ".volume")
        with open(path + ".volume", "rb") as f:
            data = f.read()
        os.remove(path + ".volume")
        with open(path, "wb") as f:
            f.write(bytes(512) + data)
        write_mbr(path, 512, [(True, 0x01, 1, len(data) // 512)])
        return Extent(512, volume.length)
    return made


# The kinds by id: what a test calls it, and its maker.
KINDS = {
    "Floppy360K": ("FAT12 360K floppy", floppy(360)),
    "MformatFloppy144M": ("FAT12 1.44M floppy made by mformat", floppy(1440)),
    "Floppy144M": ("FAT12 1.44M floppy", whole(1440)),
    "Sectors1024": ("FAT12 1024-byte sectors", whole(1440, "-S", "1024")),
    "Sectors2048": ("FAT12 2048-byte sectors", whole(2880, "-S", "2048", "-r", "256")),
    "Fat16": ("FAT16 16 MiB", whole(16384, "-F", "16")),
    "Fat16Sectors4096": ("FAT16 4096-byte sectors", whole(18432, "-F", "16", "-S", "4096", "-s", "1")),
    "Fat16Sectors4096Of40M": ("FAT16 of 4096-byte sectors, 40 MB",
                              whole(40000, "-F", "16", "-S", "4096", "-s", "1")),
    "Fat32": ("FAT32 34 MiB", whole(34816, "-F", "32", "-s", "1")),
    "Fat32Of40M": ("FAT32 40 MB", whole(40000, "-F", "32", "-s", "1")),
    "Partitioned": ("partitioned disk, second partition active", three_partitions),
    "HardDisk": ("hard disk, the active partition", hard_disk(512, (False, True), 2)),
    "HardDisk4096": ("hard disk of 4096-byte sectors, the active partition",
                     hard_disk(4096, (False, True), 2)),
    "Tiny": ("FAT12 of 16 sectors", tiny()),
    "TinySectors2048": ("FAT12 of 16 sectors of 2048 bytes", tiny(2048)),
    "TinyBehindTable": ("FAT12 of 16 sectors behind a partition table", behind_table(tiny())),
}


def make(kind, path):
    return KINDS[kind][1](path)


def main(args):
    if args[:1] == ["kinds"] and len(args) == 1:
        for kind, (name, _) in KINDS.items():
            print(kind, name)
    elif args[:1] == ["make"] and len(args) == 3 and args[1] in KINDS:
        extent = make(args[1], args[2])
        print(extent.offset, extent.length)
    else:
        print("usage:\n" + __doc__.split("script:\n", 1)[1], file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except RuntimeError as e:
        print(e, file=sys.stderr)
        sys.exit(1)
