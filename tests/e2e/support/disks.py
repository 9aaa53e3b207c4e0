#!/usr/bin/env python3
"""The one maker of the tests' disk images: FAT volumes made by mkfs.fat and
mformat, partition tables, and the image kinds the FAT tests, the fuzz
seeds and the runners share, each by its id.

The layouts of disks that hold no FAT the program may use (a GPT disk, FAT
logical drives only, NTFS, exFAT, ext2, ext3, ext4, ISO 9660 and LUKS
volumes, whole or in a partition) are laid here by hand: mkfs.ntfs,
mkfs.exfat, xorriso and cryptsetup need not be installed, and what the
program reads of such a disk is no more than these few bytes of each
signature, which are laid as those tools lay them.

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
import uuid
import zlib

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


def put_bytes(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


# The GPT type of a FAT partition, Microsoft's basic data, and of Linux's.
BASIC_DATA = uuid.UUID("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7")
LINUX_DATA = uuid.UUID("0fc63daf-8483-4772-8e79-3d69d8477de4")
# The boot code GRUB puts in an MBR, which starts with a short jump as a
# FAT boot sector does.
GRUB_START = b"\xeb\x63\x90"


def write_gpt(path, sectors, partitions, boot_code=b""):
    """A GPT of disk of that many 512-byte sectors, as sgdisk lays one: a
    protective MBR of one partition of type EE over the whole disk (after
    boot_code), the header in sector 1 and its copy in the last, and the
    entries of (type, first sector, last sector) in sectors 2 to 33 and
    their copy before the last header."""
    entries = bytearray(128 * 128)
    for i, (kind, first, last) in enumerate(partitions):
        entries[128 * i:128 * i + 56] = struct.pack(
            "<16s16sQQQ", kind.bytes_le, uuid.UUID(int=i + 1).bytes_le, first, last, 0)
    entries_crc = zlib.crc32(entries)

    def header(at, other, entries_at):
        fields = struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, at, other,
                             34, sectors - 34, uuid.UUID(int=7).bytes_le, entries_at, 128, 128,
                             entries_crc)
        fields = fields[:16] + struct.pack("<I", zlib.crc32(fields)) + fields[20:]
        return fields + bytes(512 - len(fields))

    put_bytes(path, 512, header(1, sectors - 1, 2) + entries)
    put_bytes(path, (sectors - 33) * 512, entries + header(sectors - 1, 1, sectors - 33))
    write_mbr(path, 512, [(False, 0xee, 1, min(sectors - 1, 0xffffffff))])
    put_bytes(path, 0, boot_code)


def gpt_disk(hybrid=False, boot_code=b""):
    """A GPT disk of 12 MiB whose one partition, from sector 2048, holds a
    FAT16 volume of 8 MiB.  A hybrid MBR names it too, as the gdisk's hybrid
    MBR does: the protective partition before it, then the FAT one."""
    sectors, first, size = 24576, 2048, 16384

    def make(path):
        sparse_file(path, sectors * 512)
        mkfs(path, size // 2, "-F", "16", "-s", "1", offset_sectors=first)
        write_gpt(path, sectors, [(BASIC_DATA, first, first + size - 1)], boot_code)
        if hybrid:
            write_mbr(path, 512, [(False, 0xee, 1, first - 1), (True, 0x06, first, size)])
            put_bytes(path, 0, boot_code)
        return Extent(first * 512, size * 512)
    return make


def logical_drives_only(path):
    """An MBR disk of 12 MiB: one extended partition from sector 2048, whose
    first logical drive is a Linux one filled with a pattern and whose
    second holds a FAT16 volume of 8 MiB."""
    extended, linux, second, size = 2048, 1024, 4096, 16384
    sparse_file(path, 24576 * 512)
    fill_pattern(path, (extended + 63) * 512, linux * 512)
    mkfs(path, size // 2, "-F", "16", "-s", "1", offset_sectors=second + 63)
    write_mbr(path, 512, [(False, 0x05, extended, 24576 - extended)])
    # Each link of the chain: its logical drive, from its own sector, and
    # the next link, from the extended partition's first sector.
    first_link = bytearray(512)
    first_link[446:478] = struct.pack("<B3sB3sII", 0, NO_CHS, 0x83, NO_CHS, 63, linux) + \
        struct.pack("<B3sB3sII", 0, NO_CHS, 0x05, NO_CHS, second - extended, size + 63)
    first_link[510:512] = b"\x55\xaa"
    second_link = bytearray(512)
    second_link[446:462] = struct.pack("<B3sB3sII", 0, NO_CHS, 0x06, NO_CHS, 63, size)
    second_link[510:512] = b"\x55\xaa"
    put_bytes(path, extended * 512, bytes(first_link))
    put_bytes(path, second * 512, bytes(second_link))
    return Extent((second + 63) * 512, size * 512)


def boot_sector_named(name, jump):
    """The boot sector NTFS and exFAT start with: a jump, their name where
    FAT keeps its OEM name, the sector size where FAT's BPB has it (NTFS),
    and the signature at its end."""
    sector = bytearray(512)
    sector[0:3] = jump
    sector[3:11] = name
    if name == b"NTFS    ":
        sector[11:14] = struct.pack("<HB", 512, 8)
        sector[21] = 0xf8
        sector[40:48] = struct.pack("<Q", 2047)
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


# The ext superblock's magic number and feature flags as mke2fs sets them:
# compatible (ext_attr, resize_inode, dir_index, and has_journal for ext3
# and ext4), incompatible (filetype; extents, 64bit and flex_bg for ext4)
# and read-only (sparse_super, large_file; huge_file, dir_nlink,
# extra_isize and metadata_csum for ext4).
EXT_FEATURES = {"ext2": (0x38, 0x2, 0x3), "ext3": (0x3c, 0x2, 0x3), "ext4": (0x3c, 0x2c2, 0x46b)}


def other_volume(kind):
    """The first bytes of a volume of another file system: those its tools
    write and blkid and the program tell it by."""
    if kind == "ntfs":
        return {0: boot_sector_named(b"NTFS    ", b"\xeb\x52\x90")}
    if kind == "exfat":
        return {0: boot_sector_named(b"EXFAT   ", b"\xeb\x76\x90")}
    if kind == "luks":
        return {0: b"LUKS\xba\xbe\x00\x02" + bytes(8) + b"luks-test"}
    if kind == "iso9660":
        # The primary volume descriptor and the set's terminator, in the
        # 2048-byte sectors 16 and 17.
        return {16 * 2048: b"\x01CD001\x01", 17 * 2048: b"\xffCD001\x01"}
    compat, incompat, ro_compat = EXT_FEATURES[kind]
    superblock = bytearray(1024)
    struct.pack_into("<IIII", superblock, 0, 2048, 8192, 0, 1000)
    struct.pack_into("<H", superblock, 56, 0xef53)
    struct.pack_into("<I", superblock, 76, 1)  # dynamic revision
    struct.pack_into("<III", superblock, 92, compat, incompat, ro_compat)
    return {1024: bytes(superblock)}


def whole_other(kind):
    """A 4 MiB image that is one volume of another file system."""
    def make(path):
        sparse_file(path, 4 << 20)
        for at, data in other_volume(kind).items():
            put_bytes(path, at, data)
        return Extent(0, 4 << 20)
    return make


def partition_of_other(kind, partition_type):
    """An MBR disk of 4 MiB, its MBR's code that of Windows (no jump), whose
    one partition, from sector 2048, is a volume of another file system."""
    def make(path):
        sparse_file(path, 4 << 20)
        write_mbr(path, 512, [(True, partition_type, 2048, 6144)])
        put_bytes(path, 0, b"\x33\xc0\x8e\xd0")
        for at, data in other_volume(kind).items():
            put_bytes(path, 2048 * 512 + at, data)
        return Extent(2048 * 512, 6144 * 512)
    return make


def put_on(path, name, data):
    """A file laid by mcopy in the root of the volume at the start of path."""
    tool("mcopy", "-o", "-i", path, "-", "::" + name, stdin=data)


def over_stale_volume(path):
    """8 MiB formatted whole (FAT16), a config.sys and 1.5 MB of a file laid
    there, then partitioned by sfdisk, which keeps the old boot sector's
    bytes before the table: one active FAT16 partition from 1 MiB, of 6
    MiB, formatted.  The old volume's free clusters lie inside the
    partition, where the files laid on it go."""
    mkfs(path, 8192, "-F", "16", "-s", "1")
    put_on(path, "FILL.BIN", b"\xa5" * 1500000)
    put_on(path, "CONFIG.SYS", b"files=3\r\nrem the whole disk's\r\n")
    tool("sfdisk", "--no-reread", "--no-tell-kernel", path,
         stdin=b"label: dos\nstart=2048, size=12288, type=6, bootable\n")
    mkfs(path, 6144, "-F", "16", "-s", "1", offset_sectors=2048)
    return Extent(1 << 20, 6 << 20)


def tiny_over_stale_volume(path):
    """The fuzzer's disk over an old volume: 32 sectors formatted whole
    (FAT12, one sector a cluster) with a file of 12 clusters and a
    config.sys, then partitioned by sfdisk: one active partition of type 01
    from sector 16, formatted as the fuzzer's volume.  The old volume's
    first free cluster is the partition's boot sector."""
    if os.path.exists(path):
        os.remove(path)
    tool("mformat", "-C", "-i", path, "-t", "1", "-h", "1", "-s", "32", "-r", "1", "-c", "1",
         "::")
    put_on(path, "FILL.BIN", b"\xa5" * 6144)
    put_on(path, "CONFIG.SYS", b"files=3\r\n")
    tool("sfdisk", "--no-reread", "--no-tell-kernel", path,
         stdin=b"label: dos\nstart=16, size=16, type=1, bootable\n")
    tool("mformat", "-i", f"{path}@@8192", "-t", "1", "-h", "1", "-s", "16", "-r", "1", "-c", "1",
         "::")
    return Extent(8192, 8192)


def table_in_two_units(path):
    """A disk of 4096-byte sectors, 16 MiB: a Linux partition at 1 MiB of
    1 MiB holding a FAT12 volume of 512-byte sectors, and an active FAT12
    partition of 4096-byte sectors from 8 MiB, 8 MiB long.  Counted in
    512-byte sectors, the table puts the FAT partition where the Linux one
    begins, just as long as the volume there, whose boot sector gives that
    start as its hidden sectors: both counts find a volume that agrees."""
    sparse_file(path, 16 << 20)
    write_mbr(path, 4096, [(False, 0x83, 256, 256), (True, 0x01, 2048, 2048)])
    mkfs(path, 1024, "-F", "12", offset_sectors=2048)
    mkfs(path, 8192, "-F", "12", "-S", "4096", "-s", "1", offset_sectors=2048)
    return Extent(8 << 20, 8 << 20, (Extent(1 << 20, 1 << 20),))


def vhd_footer(size):
    """A fixed VHD's footer for a disk of size bytes, as Hyper-V writes it
    (whose size, not the geometry, tells readers the disk's length):
    big-endian fields, the checksum the ones' complement of the sum of its
    other bytes."""
    cylinders, heads, sectors = min(size // 512 // (16 * 63), 65535), 16, 63
    footer = bytearray(struct.pack(
        ">8sIIQI4sI4sQQHBBII16sB", b"conectix", 2, 0x00010000, 0xffffffffffffffff, 0,
        b"win ", 0x00010000, b"Wi2k", size, size, cylinders, heads, sectors, 2, 0,
        bytes(range(16)), 0))
    footer += bytes(512 - len(footer))
    struct.pack_into(">I", footer, 64, ~sum(footer) & 0xffffffff)
    return bytes(footer)


def fixed_vhd(make):
    """The disk make makes as a fixed VHD: its bytes, then the footer."""
    def made(path):
        extent = make(path)
        size = os.path.getsize(path)
        with open(path, "ab") as f:
            f.write(vhd_footer(size))
        return extent
    return made


def counted_fat(bits, clusters, sector=512, per_cluster=1, fats=2, reserved=None,
                root_entries=512, hidden=0, free=None, next_free=2, oem=b"HANDMADE",
                volume_id=0x12345678):
    """A FAT volume of exactly that many clusters (one 512-byte sector
    each), laid out by hand as the FAT rules have it: mkfs.fat keeps away
    from the counts that tell the types apart.  1 reserved sector (32 on
    FAT32, with FSInfo at 1, its search from cluster 2, and the boot
    sector's copy at 6), two FATs as long as the clusters need, a root
    folder of 512 entries (FAT32: cluster 2).  The keywords lay other
    geometries: sectors of another size, more sectors a cluster, other
    counts of FATs, reserved sectors and root entries, hidden sectors, and
    FSInfo's free count (None: right) and its hint."""
    def make(path):
        res = reserved if reserved is not None else 32 if bits == 32 else 1
        entries = 0 if bits == 32 else root_entries
        fat_sectors = -(-(clusters + 2) * bits // 8 // sector)
        total = res + fats * fat_sectors + entries * 32 // sector + clusters * per_cluster
        small = total < 65536 and bits != 32
        boot = bytearray(sector)
        boot[0:3] = b"\xeb\x58\x90" if bits == 32 else b"\xeb\x3c\x90"
        struct.pack_into("<8sHBHBHHBHHHII", boot, 3, oem, sector, per_cluster, res, fats,
                         entries, total if small else 0, 0xf8,
                         0 if bits == 32 else fat_sectors, 32, 64, hidden,
                         0 if small else total)
        label = struct.pack("<BBBI11s8s", 0x80, 0, 0x29, volume_id, b"NO NAME    ",
                            b"FAT%d   " % bits)
        if bits == 32:
            struct.pack_into("<IHHIHH12x", boot, 36, fat_sectors, 0, 0, 2, 1, 6)
            boot[64:64 + len(label)] = label
        else:
            boot[36:36 + len(label)] = label
        boot[510:512] = b"\x55\xaa"
        fat = {12: b"\xf8\xff\xff", 16: b"\xf8\xff\xff\xff",
               32: struct.pack("<III", 0x0ffffff8, 0x0fffffff, 0x0fffffff)}[bits]
        sparse_file(path, total * sector)
        with open(path, "r+b") as f:
            f.write(boot)
            if bits == 32:
                fsinfo = bytearray(sector)
                struct.pack_into("<I480xIII12xI", fsinfo, 0, 0x41615252, 0x61417272,
                                 clusters - 1 if free is None else free, next_free,
                                 0xaa550000)
                for at, data in [(1, fsinfo), (6, boot), (7, fsinfo)]:
                    f.seek(at * sector)
                    f.write(data)
            for copy in range(fats):
                f.seek((res + copy * fat_sectors) * sector)
                f.write(fat)
        return Extent(0, total * sector)
    return make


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
    # Disks of no FAT the program may use, but the hybrid MBR's, which is an
    # MBR disk.
    "Gpt": ("GPT disk of a FAT partition", gpt_disk()),
    "GptGrubMbr": ("GPT disk of a FAT partition, GRUB in its protective MBR",
                   gpt_disk(boot_code=GRUB_START)),
    "HybridMbr": ("GPT disk of a FAT partition its hybrid MBR names", gpt_disk(hybrid=True)),
    "LogicalDrivesOnly": ("MBR disk of FAT logical drives only", logical_drives_only),
    "Ntfs": ("NTFS volume", whole_other("ntfs")),
    "Exfat": ("exFAT volume", whole_other("exfat")),
    "Ext2": ("ext2 volume", whole_other("ext2")),
    "Ext3": ("ext3 volume", whole_other("ext3")),
    "Ext4": ("ext4 volume", whole_other("ext4")),
    "Iso9660": ("ISO 9660 volume", whole_other("iso9660")),
    "Luks": ("LUKS volume", whole_other("luks")),
    "NtfsPartition": ("MBR disk of an NTFS partition", partition_of_other("ntfs", 0x07)),
    "ExfatPartition": ("MBR disk of an exFAT partition", partition_of_other("exfat", 0x07)),
    "Ext4Partition": ("MBR disk of an ext4 partition", partition_of_other("ext4", 0x83)),
    "LuksPartition": ("MBR disk of a LUKS partition", partition_of_other("luks", 0x83)),
    "TinyOverStaleVolume": ("FAT12 of 16 sectors partitioned over an old whole-disk volume",
                            tiny_over_stale_volume),
    "OverStaleVolume": ("partitioned disk over an old whole-disk volume", over_stale_volume),
    "TableInTwoUnits": ("disk of 4096-byte sectors whose table also reads in 512-byte ones",
                        table_in_two_units),
    "FixedVhd": ("FAT12 1.44M floppy as a fixed VHD", fixed_vhd(whole(1440))),
    "Fat12Of4084Clusters": ("FAT12 of 4084 clusters", counted_fat(12, 4084)),
    "Fat16Of4085Clusters": ("FAT16 of 4085 clusters", counted_fat(16, 4085)),
    "Fat16Of65524Clusters": ("FAT16 of 65524 clusters", counted_fat(16, 65524)),
    "Fat32Of65525Clusters": ("FAT32 of 65525 clusters", counted_fat(32, 65525)),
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
