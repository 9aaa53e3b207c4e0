"""The oracle's images: a fixed list of seeds, each of which lays one FAT
volume of its own geometry (made by mkfs.fat or mformat, or laid by hand
at the cluster counts where the FAT type changes) with files of its own
chosen from the seed, and the hostile changes of one kind each that are
made to such a volume.  Nothing depends on the clock or on chance at run
time: the same seed lays the same files, in the same clusters, every time.

An image is described by a Laid: the image file, the volume's offset and
length, the files laid in its root (by upper-case 8.3 name) and what a run
must do on it: "fix" (a clean volume), "refuse" (a volume that cannot take
the run, or a change that touches config.sys's, config.tmp's or the root
folder's clusters) or "either" (a change elsewhere, which the run may
refuse or work around, and is held to the same account if it works)."""
import collections
import os
import random
import struct
import tempfile

from oracle import fat, model
from support import disks
from support.mtools import tool
from support.volumes import LAID

Laid = collections.namedtuple("Laid", "path offset length config temp expect why")

# Geometries: (name, maker).  A maker lays an empty volume in the file and
# returns (offset, length).  mkfs.fat is given a volume id and --invariant,
# so that it writes the same bytes every time.
MKFS = ("--invariant", "-i", "1234abcd")


def made(size_kib, *options, offset_sectors=0, table=None):
    def make(path):
        if offset_sectors:
            disks.sparse_file(path, (offset_sectors * 512) + size_kib * 1024 + 8192)
            disks.write_mbr(path, 512, table)
            disks.mkfs(path, size_kib, *MKFS, *options, offset_sectors=offset_sectors)
            return offset_sectors * 512, size_kib * 1024
        if os.path.exists(path):
            os.remove(path)
        disks.mkfs(path, size_kib, *MKFS, *options)
        return 0, size_kib * 1024
    return make


def formatted(*options, size=None):
    """A volume made by mformat (a floppy by its size, or a geometry)."""
    def make(path):
        if os.path.exists(path):
            os.remove(path)
        tool("mformat", "-C", "-N", "1234abcd", *options, "-i", path, "::")
        return 0, os.path.getsize(path) if size is None else size
    return make


def by_hand(bits, clusters, **geometry):
    """A volume of exactly that many clusters, laid by hand (disks.py)."""
    def make(path):
        extent = disks.counted_fat(bits, clusters, **geometry)(path)
        return extent.offset, extent.length
    return make


def partitioned(make_volume, start, entries_before=(), entries_after=(), active=True,
                kind=0x06):
    """A disk whose table names the volume (laid at sector start, in
    512-byte sectors) among other entries, each (type, first, count), the
    others filled with a pattern."""
    def make(path):
        offset, length = make_volume(path)
        assert offset == start * 512
        table = list(entries_before) + [(active, kind, start, length // 512)]
        table += list(entries_after)
        table = [t if len(t) == 4 else (False, *t) for t in table]
        end = max(first + count for _, _, first, count in table)
        with open(path, "r+b") as f:
            f.truncate(max(os.path.getsize(path), end * 512))
        for _, other, first, count in table:
            if other != kind or first != start:
                disks.fill_pattern(path, first * 512, min(count, 64) * 512)
        disks.write_mbr(path, 512, table)
        return offset, length
    return make


def mkfs_at(size_kib, start, *options, unit=512):
    """mkfs.fat at a sector of 512 bytes (mkfs.fat counts its offset in
    the volume's own sectors, of unit bytes)."""
    def make(path):
        if os.path.exists(path):
            os.remove(path)
        disks.sparse_file(path, start * 512 + size_kib * 1024)
        disks.mkfs(path, size_kib, *MKFS, *options, offset_sectors=start * 512 // unit)
        return start * 512, size_kib * 1024
    return make


GEOMETRIES = [
    ("floppy 360K", formatted("-f", "360")),
    ("floppy 1.44M", formatted("-f", "1440")),
    ("floppy 2.88M", formatted("-f", "2880")),
    ("FAT12, 1 sector a cluster, 16 root entries", made(1024, "-F", "12", "-s", "1", "-r", "16")),
    ("FAT12, 1024-byte sectors, 4 a cluster", made(2048, "-F", "12", "-S", "1024", "-s", "4")),
    ("FAT12, 2048-byte sectors", made(4096, "-F", "12", "-S", "2048", "-s", "1", "-r", "128")),
    ("FAT12, 4096-byte sectors, 1 FAT", made(8192, "-F", "12", "-S", "4096", "-s", "1",
                                            "-f", "1")),
    ("FAT12, 64 sectors a cluster", made(8192, "-F", "12", "-s", "64")),
    ("FAT12, 3 FATs, 7 reserved sectors", made(1440, "-F", "12", "-f", "3", "-R", "7")),
    ("FAT12 of 4084 clusters", by_hand(12, 4084)),
    ("FAT12 of 4083 clusters, 2 sectors a cluster", by_hand(12, 4083, per_cluster=2)),
    ("FAT16 of 4085 clusters", by_hand(16, 4085)),
    ("FAT16 of 4086 clusters, 1024-byte sectors", by_hand(16, 4086, sector=1024,
                                                          root_entries=64)),
    ("FAT16 of 65524 clusters", by_hand(16, 65524)),
    ("FAT16, 4096-byte sectors", made(18432, "-F", "16", "-S", "4096", "-s", "1")),
    ("FAT16, 16 sectors a cluster, 1 FAT", made(40960, "-F", "16", "-s", "16", "-f", "1")),
    ("FAT16, 16 reserved sectors, 32 root entries", made(16384, "-F", "16", "-s", "2",
                                                        "-R", "16", "-r", "32")),
    ("FAT16 with hidden sectors", made(16384, "-F", "16", "-s", "4", "-h", "63")),
    ("FAT32 of 65525 clusters", by_hand(32, 65525)),
    ("FAT32 of 65526 clusters, free count unknown", by_hand(32, 65526, free=0xffffffff,
                                                            next_free=0xffffffff)),
    ("FAT32 of 65530 clusters, next free past the end", by_hand(32, 65530, next_free=70000)),
    ("FAT32, 1 FAT", made(34816, "-F", "32", "-s", "1", "-f", "1")),
    ("FAT32, 64 reserved sectors", made(34816, "-F", "32", "-s", "1", "-R", "64")),
    ("FAT32 with a label", made(34816, "-F", "32", "-s", "1", "-n", "BOOTDISK")),
    ("FAT16 partition behind a table of four", partitioned(
        mkfs_at(8192, 4096, "-F", "16", "-s", "2"), 4096,
        [(0x83, 2048, 2048)], [(0x82, 20480, 2048), (0x0c, 22528, 2048)])),
    ("FAT12 partition, the second of two", partitioned(
        mkfs_at(2048, 2048, "-F", "12"), 2048, [(0x83, 63, 1985)])),
    ("FAT32 partition, type 0C", partitioned(
        mkfs_at(34816, 2048, "-F", "32", "-s", "1"), 2048, kind=0x0c)),
    ("FAT16 partition of 4096-byte sectors in 512-byte units", partitioned(
        mkfs_at(16384, 2048, "-F", "16", "-S", "4096", "-s", "1", unit=4096), 2048, kind=0x06)),
]


def put(target, name, data, stamp=LAID):
    """Lays a file by mcopy with a fixed time stamp."""
    with tempfile.TemporaryDirectory() as top:
        laid = os.path.join(top, "laid")
        with open(laid, "wb") as f:
            f.write(data)
        os.utime(laid, (stamp, stamp))
        tool("mcopy", "-o", "-m", "-i", target, laid, "::" + name)


def delete(target, name):
    tool("mdel", "-i", target, "::" + name)


# The lines config.sys is made of.
WORDS = [b"files=%d", b"FILES = %d", b"buffers=%d", b"device=c:\\dos\\himem.sys",
         b"rem files are %d", b"shell=c:\\command.com /p", b"lastdrive=z", b"Files=\t%d",
         b"break=on", b"stacks=9,256", b"files=-%d", b"dos=high,umb", b"country=049"]


SHAPES = ["absent", "empty", "one byte", "small", "boundary", "many", "many"]


def config_text(rng, size, lf_only=False):
    """A config.sys of exactly size bytes: lines of WORDS with values of
    the seed, ends CR LF or LF, now and then a long line, a lone CR, a
    byte past 127 or a Ctrl-Z with bytes after it."""
    out = bytearray()
    while len(out) < size:
        word = rng.choice(WORDS)
        line = word % rng.choice([0, 3, 14, 15, 16, 40, 99]) if b"%d" in word else word
        roll = rng.random()
        if roll < 0.05:
            line += b" " + bytes(rng.choice(b"abcxyz") for _ in range(190))
        elif roll < 0.08:
            line += b"\rrem"
        elif roll < 0.10:
            line += b" \xe9\x81"
        elif roll < 0.11:
            line += b"\x1a" + b"after the end\r\n"
        out += line + (b"\n" if lf_only else b"\r\n")
    return bytes(out[:size])


def rename_entry(path, offset, old, new):
    """Gives an entry of the root folder another name, in place."""
    v = fat.Volume(path, offset)
    try:
        at = v.entry(old)
        v.image[at:at + 11] = new
    finally:
        v.close()


def last_slot(path, offset, name):
    """Swaps the entry of that 8.3 name, one without a long name, with the
    last entry of the root folder, itself one without; whether it did."""
    v = fat.Volume(path, offset)
    try:
        slots = v.layout.root_entries()
        at = v.entry(name)
        n = slots.index(at)
        last = slots[-1]
        long_before = n > 0 and v.image[slots[n - 1] + 11] == 0x0F
        if long_before or v.image[slots[-2] + 11] == 0x0F or v.image[last] in (0, 0xE5):
            return False
        mine, theirs = bytes(v.image[at:at + 32]), bytes(v.image[last:last + 32])
        v.image[at:at + 32] = theirs
        v.image[last:last + 32] = mine
        return True
    finally:
        v.close()


def room_at_end(path, offset, count):
    """Frees the last count clusters of FILL.BIN, which took every free
    cluster, where they are the volume's last: whether they were (else it
    frees them all the same)."""
    v = fat.Volume(path, offset)
    try:
        at = v.entry(b"FILL    BIN")
        chain = v.chain(v.first(at))
        if len(chain) <= count:
            return False
        for c in chain[-count:]:
            v.set(c, 0)
        v.set(chain[-count - 1], fat.END[v.bits])
        v.set_size(at, v.size(at) - count * v.layout.cluster_bytes)
        if v.layout.fsinfo is not None:
            # The free count, where FSInfo keeps one, counts them.
            free_at = v.layout.fsinfo[0] + 488
            known = v.field(free_at - offset, 4)
            if known != 0xFFFFFFFF:
                v.field(free_at - offset, 4, known + count)
        return chain[-1] == v.layout.clusters + 1 and chain[-count:] == sorted(chain[-count:])
    finally:
        v.close()


def cluster_bytes(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        boot = f.read(16)
    sector, per_cluster = struct.unpack_from("<HB", boot, 11)
    return sector * per_cluster


def free_bytes(target):
    for line in tool("mdir", "-i", target, "::").decode().splitlines():
        if "bytes free" in line:
            return int(line.split("bytes free")[0].replace(" ", "").replace(",", ""))
    raise RuntimeError("mdir gave no free space")


def target_of(path, offset):
    return path if offset == 0 else f"{path}@@{offset}"


def lay_seed(seed, path, roomy=False):
    """Lays the image of a seed at path: its geometry, then its files;
    roomy, never nearly full nor full."""
    rng = random.Random(seed)
    name, make = GEOMETRIES[seed % len(GEOMETRIES)]
    offset, length = make(path)
    target = target_of(path, offset)
    cluster = cluster_bytes(path, offset)
    why = [name]
    expect = "fix"
    # Other files and folders, some with long names, some deleted.
    for n in range(rng.randint(1, 4)):
        put(target, f"FILE{n}.TXT", bytes([65 + n]) * rng.randint(0, 3 * cluster))
    if rng.random() < 0.5:
        tool("mmd", "-i", target, "::SUB")
        for n in range(rng.randint(1, 3)):
            put(target, f"SUB/IN{n}.DAT", bytes([97 + n]) * rng.randint(1, 2 * cluster))
        why.append("a subfolder")
    if rng.random() < 0.4:
        put(target, "A long file name.text", b"long " * rng.randint(1, 40))
        why.append("a long name")
    if rng.random() < 0.4:
        put(target, "GONE.TXT", b"g" * rng.randint(1, cluster))
        delete(target, "GONE.TXT")
        why.append("a deleted entry")
    if "FAT32" in name and rng.random() < 0.5:
        # A root folder of several clusters, one of them after a file's.
        per = cluster // 32
        for n in range(per - 4):
            put(target, f"E{n}.TXT", b"")
        put(target, "APART.BIN", b"p" * 2 * cluster)
        for n in range(per + 2):
            put(target, f"F{n}.TXT", bytes([n]) * (n % 3))
        why.append("a root of several clusters, fragmented")
    if rng.random() < 0.3:
        # A file whose name begins with the byte 0xE5, which its entry
        # keeps as 0x05; it is no deleted entry.
        put(target, "E5NAME.TXT", b"kept " * rng.randint(1, 30))
        rename_entry(path, offset, b"E5NAME  TXT", b"\x055NAME  TXT")
        why.append("a name of 0xE5")
    if rng.random() < 0.2 and "FAT32" not in name:
        # A volume label spelled as config.sys: no file of that name.
        tool("mlabel", "-i", target, "::LABELCONFIG")
        rename_entry(path, offset, b"LABELCONFIG", b"CONFIG  SYS")
        with open(path, "r+b") as f:
            f.seek(offset + 43)
            f.write(b"CONFIG  SYS")
        why.append("a label CONFIG  SYS")
    fragment = rng.random() < 0.4
    if fragment:
        # Holes of one and two clusters for config.sys to fill.
        put(target, "HOLE1.BIN", b"1" * cluster)
        put(target, "KEEP1.BIN", b"k" * cluster)
        put(target, "HOLE2.BIN", b"2" * 2 * cluster)
        put(target, "KEEP2.BIN", b"K" * cluster)
        delete(target, "HOLE1.BIN")
        delete(target, "HOLE2.BIN")
        why.append("fragmented")
    # config.sys itself.
    shape = SHAPES[(seed + seed // len(GEOMETRIES)) % len(SHAPES)]
    sizes = {"absent": None, "empty": 0, "one byte": 1, "small": rng.randint(2, 300),
             "boundary": cluster * rng.randint(1, 3),
             "many": min(cluster * rng.randint(4, 9) + rng.randint(1, cluster - 1), 120000)}
    if fragment and shape in ("absent", "empty", "one byte", "small"):
        shape = "many"
        sizes["many"] = 3 * cluster + 7
    config = None
    if sizes[shape] is not None:
        config = config_text(rng, sizes[shape], lf_only=rng.random() < 0.2)
        put(target, "CONFIG.SYS" if rng.random() < 0.8 else "Config.Sys", config)
    why.append(f"config.sys {shape}")
    temp = None
    if config is not None and rng.random() < 0.35:
        temp = b"stale " * rng.randint(1, 2 * cluster // 6 + 1)
        put(target, "CONFIG.TMP", temp)
        why.append("a stale config.tmp")
    # Room: nearly full (room for the new file and no more) or full.
    room = rng.random()
    if (room < 0.16 or room > 0.94) and not roomy:
        free = free_bytes(target)
        need = -(-len(model.rewritten(config)) // cluster) * cluster
        if room < 0.16 and free > need:
            # Room for the new file and no more, or one cluster short of it;
            # for every other seed that room is the volume's last clusters.
            short = room >= 0.10
            left = need - cluster if short else need
            if seed % 2 == 0 and left > 0:
                put(target, "FILL.BIN", b"\xa5" * free)
                if room_at_end(path, offset, left // cluster):
                    why.append("its room at the end")
            else:
                put(target, "FILL.BIN", b"\xa5" * (free - left))
            why.append("a cluster short of room" if short else "nearly full")
            if short:
                expect = "refuse" if temp is None else "either"
        elif room > 0.94 and free > 0:
            put(target, "FILL.BIN", b"\x5a" * free)
            why.append("full")
            # A stale config.tmp's room may or may not hold the new file.
            expect = "refuse" if temp is None else "either"
    # The root folder of FAT12 and FAT16 filled to its last entry: with
    # config.sys in the last entry, or with the last entry or the first of
    # the fill deleted, the room a run needs.
    if "root entries" in name:
        n = 0
        while True:
            try:
                put(target, f"R{n}.TXT", b"")
            except RuntimeError:
                break
            n += 1
        variant = seed // len(GEOMETRIES) % 3
        if variant == 0:
            if config is not None and last_slot(path, offset, b"CONFIG  SYS"):
                why.append("config.sys in the root's last entry")
            if temp is None:
                expect = "refuse"
            why.append("a full root folder")
        elif n:
            gone = n - 1 if variant == 1 else 0
            delete(target, f"R{gone}.TXT")
            why.append(f"a full root folder but {'its last' if gone else 'one'} entry deleted")
    return Laid(path, offset, length, config, temp, expect, ", ".join(why))


SEEDS = list(range(1, 1 + 3 * len(GEOMETRIES)))
