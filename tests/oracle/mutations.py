"""Hostile changes of the corpus's volumes, each a small change of one kind:
chains crossed, looped, cut short, led out of the volume or into free and
bad clusters, sizes that disagree with their chains, twin names, FAT copies
that disagree, a field of the boot sector off by one, a partition entry
over another or past the disk, FSInfo's counts past the clusters.

The base of each: the seed's geometry with a config.sys of several
clusters, another file, a stale config.tmp and a subfolder with a file;
each change is made to a copy of it, and says what a run must do: refuse
where it touches the clusters of config.sys, config.tmp or the root
folder, else either refuse or fix as a clean volume is fixed."""
import random
import struct

from oracle import corpus
from oracle.fat import BAD, END, Volume
from support.mtools import tool

SYS, TMP = b"CONFIG  SYS", b"CONFIG  TMP"
OTHER, SUB, INNER = b"OTHER   BIN", b"SUB        ", b"INNER   DAT"
# One seed of each geometry.
SEEDS = list(range(len(corpus.GEOMETRIES)))


def base(seed, path):
    """Lays the base of the seed's geometry; a Laid."""
    name, make = corpus.GEOMETRIES[seed % len(corpus.GEOMETRIES)]
    offset, length = make(path)
    target = corpus.target_of(path, offset)
    cluster = corpus.cluster_bytes(path, offset)
    corpus.put(target, "OTHER.BIN", bytes(range(256)) * (3 * cluster // 256 + 1))
    config = corpus.config_text(random.Random(seed), 3 * cluster + 5)
    corpus.put(target, "CONFIG.SYS", config)
    temp = b"stale " * (cluster // 6 + 2)
    corpus.put(target, "CONFIG.TMP", temp)
    tool("mmd", "-i", target, "::SUB")
    corpus.put(target, "SUB/INNER.DAT", b"i" * (cluster + 1))
    return corpus.Laid(path, offset, length, config, temp, "fix", name)


def link(v, first, hop, value):
    """The link after the hop-th cluster of the chain from first set."""
    v.set(v.chain(first)[hop], value)


def cross_second(v):
    link(v, v.first(v.entry(SYS)), 0, v.chain(v.first(v.entry(OTHER)))[1])
    return "config.sys cross-linked with another file", "refuse"


def inside_other(v):
    v.set_first(v.entry(SYS), v.chain(v.first(v.entry(OTHER)))[1])
    return "config.sys begins inside another file's chain", "refuse"


def on_inner(v):
    sub = v.first(v.entry(SUB))
    v.set_first(v.entry(SYS), v.first(v.entry(INNER, sub)))
    return "config.sys on a subfolder's file's cluster", "refuse"


def on_subfolder(v):
    v.set_first(v.entry(SYS), v.first(v.entry(SUB)))
    return "config.sys on a subfolder's cluster", "refuse"


def on_root(v):
    if v.bits != 32:
        return None
    v.set_first(v.entry(SYS), v.field(44, 4))
    return "config.sys on the root folder's cluster", "refuse"


def temp_cross(v):
    v.set_first(v.entry(TMP), v.first(v.entry(OTHER)))
    return "config.tmp on another file's cluster", "refuse"


def temp_into_sys(v):
    link(v, v.first(v.entry(TMP)), -1, v.chain(v.first(v.entry(SYS)))[2])
    return "config.tmp's chain runs into config.sys's", "refuse"


def loop(v):
    chain = v.chain(v.first(v.entry(SYS)))
    v.set(chain[-1], chain[1])
    return "config.sys's chain loops", "refuse"


def second_link(what, value):
    """config.sys's second link set to value(volume)."""
    def change(v):
        link(v, v.first(v.entry(SYS)), 1, value(v))
        return f"config.sys's second link {what}", "refuse"
    return change


def past_last_ended(v):
    """config.sys's last cluster swapped for the one past the volume's
    last, whose entry in the FAT's slack ends the chain there, so that the
    chain is as long as the size says; None without such slack."""
    past = v.layout.clusters + 2
    if (past * v.bits + v.bits - 1) // 8 >= v.fat_bytes:
        return None
    chain = v.chain(v.first(v.entry(SYS)))
    v.set(chain[-2], past)
    v.set(chain[-1], 0)
    v.set(past, END[v.bits])
    return "config.sys's last cluster one past the volume's, ended there in the FAT", "refuse"


SECOND_LINKS = [
    second_link("one past the last cluster", lambda v: v.layout.clusters + 2),
    second_link("to cluster 1", lambda v: 1),
    second_link("to cluster 0", lambda v: 0),
    second_link("into a free cluster", lambda v: v.free_cluster()),
    second_link("a bad-cluster mark", lambda v: BAD[v.bits]),
    second_link("an end mark: the chain ends early", lambda v: END[v.bits]),
]


def size_long(v):
    at = v.entry(SYS)
    v.set_size(at, v.size(at) + v.layout.cluster_bytes)
    return "config.sys's size past its chain", "refuse"


def size_short(v):
    at = v.entry(SYS)
    v.set_size(at, v.size(at) - v.layout.cluster_bytes)
    # The clusters past the size are config.sys's alone: freed with it.
    return "config.sys's size a cluster short of its chain", "either"


def no_first(v):
    v.set_first(v.entry(SYS), 0)
    return "config.sys of a size and no cluster", "refuse"


def twins(v):
    v.image[v.entry(OTHER):v.entry(OTHER) + 11] = SYS
    return "config.sys twice", "refuse"


def temp_twins(v):
    v.image[v.entry(OTHER):v.entry(OTHER) + 11] = TMP
    return "config.tmp twice", "refuse"


def copies_disagree(v):
    if v.copies < 2:
        return None
    first = v.first(v.entry(SYS))
    v.set(v.chain(first)[1], v.free_cluster(), copies=range(1, v.copies))
    # The first copy is the one DOS and fsck.fat go by.
    return "the FAT copies disagree on config.sys's chain", "either"


def copies_disagree_elsewhere(v):
    if v.copies < 2:
        return None
    chain = v.chain(v.first(v.entry(OTHER)))
    v.set(chain[1], END[v.bits], copies=range(1, v.copies))
    return "the FAT copies disagree on another file's chain", "either"


def other_loops(v):
    chain = v.chain(v.first(v.entry(OTHER)))
    v.set(chain[-1], chain[0])
    return "another file's chain loops", "either"


def other_cross(v):
    sub = v.first(v.entry(SUB))
    v.set_first(v.entry(INNER, sub), v.first(v.entry(OTHER)))
    return "a subfolder's file cross-linked with another file", "either"


def root_loops(v):
    if v.bits != 32:
        return None
    chain = v.chain(v.field(44, 4))
    v.set(chain[-1], chain[0])
    return "the root folder's chain loops", "refuse"


def root_cross(v):
    if v.bits != 32:
        return None
    chain = v.chain(v.field(44, 4))
    v.set(chain[-1], v.first(v.entry(OTHER)))
    return "the root folder's chain runs into another file's", "refuse"


def sub_into_sys(v):
    sub = v.first(v.entry(SUB))
    v.set(v.chain(sub)[-1], v.chain(v.first(v.entry(SYS)))[1])
    return "a subfolder's chain runs into config.sys's", "refuse"


def bpb(at, width, delta, what):
    def change(v):
        old = v.field(at, width)
        if old == 0 or old + delta < 0:
            return None
        v.field(at, width, old + delta)
        return f"the boot sector's {what} {'+' if delta > 0 else ''}{delta}", "either"
    return change


def total_sectors(delta):
    def change(v):
        at, width = (19, 2) if v.field(19, 2) else (32, 4)
        done = bpb(at, width, delta, "count of sectors")(v)
        whole = v.offset == 0 and v.field(at, width) * v.field(11, 2) > len(v.image)
        # A volume that claims more than its image holds is cut short.
        return done and (done[0], "refuse" if whole else done[1])
    return change


def fat_sectors(delta):
    def change(v):
        at, width = (22, 2) if v.field(22, 2) else (36, 4)
        return bpb(at, width, delta, "sectors of a FAT")(v)
    return change


def table_entry(what):
    def change(v):
        if v.offset == 0:
            return None
        size = len(v.image)
        entries = [446 + 16 * i for i in range(4)]
        mine = next(at for at in entries if struct.unpack_from("<I", v.image, at + 8)[0] * 512
                    == v.offset)
        first, count = struct.unpack_from("<II", v.image, mine + 8)
        if what == "past":
            struct.pack_into("<I", v.image, mine + 12, size // 512 - first + 8)
            return "the FAT partition's entry runs past the disk", "either"
        free = next((at for at in entries if v.image[at + 4] == 0), None)
        if free is None:
            free = next(at for at in entries if at != mine)
        struct.pack_into("<B3sB3sII", v.image, free, 0, b"\xfe\xff\xff", 0x83,
                         b"\xfe\xff\xff", first + count // 2, count)
        return "a partition over the FAT partition's second half", "either"
    return change


def fsinfo(at, value, what):
    def change(v):
        if v.bits != 32:
            return None
        where = v.offset + v.field(48, 2) * v.field(11, 2) + at
        struct.pack_into("<I", v.image, where, v.layout.clusters + value)
        return f"FSInfo's {what} past the clusters", "either"
    return change


CHANGES = [cross_second, inside_other, on_inner, on_subfolder, on_root, temp_cross,
           temp_into_sys, loop, *SECOND_LINKS, size_long, size_short, no_first, twins,
           temp_twins, copies_disagree, copies_disagree_elsewhere, other_loops, other_cross, root_loops, root_cross,
           sub_into_sys, bpb(14, 2, 1, "reserved sectors"), bpb(14, 2, -1, "reserved sectors"),
           bpb(16, 1, 1, "count of FATs"), bpb(17, 2, 16, "root entries"),
           bpb(13, 1, 1, "sectors a cluster"), total_sectors(1), total_sectors(-1),
           fat_sectors(-1), fat_sectors(1), table_entry("past"), table_entry("over"),
           fsinfo(488, 1, "free count"), fsinfo(492, 3, "next free cluster"), past_last_ended]


def apply(change, laid):
    """Makes the change to the image; what it is and what a run must do,
    or None where it does not apply to this volume (and changed nothing)."""
    v = Volume(laid.path, laid.offset)
    try:
        return change(v)
    finally:
        v.close()


def chosen(seed):
    """The changes made to the seed's base: about a third of them, a
    different third for each seed, so every change meets many geometries."""
    return [c for n, c in enumerate(CHANGES) if (n + seed) % 3 == 0]
