#!/usr/bin/env python3
"""The bytes of a FAT volume that a run may change, read from the volume
itself as the FAT rules lay it out: its FAT copies, FSInfo, and the root
entries of CONFIG.SYS and CONFIG.TMP with the clusters of their chains,
before the run or after it.  Every other byte of the image, inside the
volume or outside it, must stay as it was.

Run as a program by the C++ FAT tests:
  regions.py BEFORE AFTER OFFSET   prints each stretch of bytes changed
                                   where no run may change them; status 1
                                   when there is one"""
import sys

NAMES = (b"CONFIG  SYS", b"CONFIG  TMP")
BLOCK = 4096


def number(image, at, width):
    return int.from_bytes(image[at:at + width], "little")


class Layout:
    """Where the parts of the volume at offset lie, from its boot sector."""

    def __init__(self, image, offset):
        self.image, self.offset = image, offset
        self.sector = number(image, offset + 11, 2)
        per_cluster = image[offset + 13]
        reserved = number(image, offset + 14, 2)
        copies = image[offset + 16]
        root_sectors = number(image, offset + 17, 2) * 32 // self.sector
        total = number(image, offset + 19, 2) or number(image, offset + 32, 4)
        fat_sectors = number(image, offset + 22, 2) or number(image, offset + 36, 4)
        self.fats = (offset + reserved * self.sector,
                     offset + (reserved + copies * fat_sectors) * self.sector)
        self.root = (self.fats[1], self.fats[1] + root_sectors * self.sector)
        self.cluster_bytes = per_cluster * self.sector
        self.clusters = (total - reserved - copies * fat_sectors - root_sectors) // per_cluster
        self.bits = 12 if self.clusters < 4085 else 16 if self.clusters < 65525 else 32
        self.fsinfo = None
        if self.bits == 32:
            at = offset + number(image, offset + 48, 2) * self.sector
            self.fsinfo = (at, at + self.sector)

    def next(self, cluster):
        fat = self.fats[0]
        if self.bits == 12:
            pair = number(self.image, fat + cluster * 3 // 2, 2)
            return pair >> 4 if cluster % 2 else pair & 0xfff
        if self.bits == 16:
            return number(self.image, fat + cluster * 2, 2)
        return number(self.image, fat + cluster * 4, 4) & 0x0fffffff

    def cluster(self, n):
        at = self.root[1] + (n - 2) * self.cluster_bytes
        return (at, at + self.cluster_bytes)

    def chain(self, first):
        """The clusters of a chain, in order, as far as they are the
        volume's and do not repeat."""
        seen = {}
        cluster = first
        while 2 <= cluster <= self.clusters + 1 and cluster not in seen:
            seen[cluster] = True
            cluster = self.next(cluster)
        return list(seen)

    def root_entries(self):
        """Where the entries of the root folder lie."""
        if self.bits != 32:
            stretches = [self.root]
        else:
            stretches = [self.cluster(c) for c in self.chain(number(self.image,
                                                                    self.offset + 44, 4))]
        return [at for start, end in stretches for at in range(start, end, 32)]

    def may_change(self):
        """The stretches (start, end) a run may change."""
        stretches = [self.fats] + ([self.fsinfo] if self.fsinfo else [])
        for at in self.root_entries():
            if bytes(self.image[at:at + 11]) in NAMES:
                stretches.append((at, at + 32))
                first = number(self.image, at + 26, 2) | number(self.image, at + 20, 2) << 16
                stretches += [self.cluster(c) for c in self.chain(first)]
        return stretches


def changed_outside(before, after, offset):
    """The stretches of bytes that differ between the two images where a
    run on the volume at offset may change none."""
    if len(before) != len(after):
        return [(min(len(before), len(after)), max(len(before), len(after)))]
    allowed = sorted(Layout(before, offset).may_change() + Layout(after, offset).may_change())
    return changed_within(before, after, [(0, len(before))], allowed)


def changed_within(before, after, spans, allowed):
    """The stretches of bytes inside spans ((start, end) pairs) that differ
    between the two images outside the allowed stretches, which are sorted;
    a block of the same bytes, or one inside an allowed stretch, is passed
    over whole."""
    found = []
    for start, end in spans:
        for block in range(start, end, BLOCK):
            stop = min(block + BLOCK, end)
            if before[block:stop] == after[block:stop] or any(s <= block and stop <= e
                                                              for s, e in allowed):
                continue
            for at in range(block, stop):
                if before[at] != after[at] and not any(s <= at < e for s, e in allowed):
                    if found and found[-1][1] == at:
                        found[-1] = (found[-1][0], at + 1)
                    else:
                        found.append((at, at + 1))
    return found


def described(stretches):
    return "; ".join(f"bytes {s} to {e - 1} changed" for s, e in stretches[:8])


def main(args):
    if len(args) != 3:
        print("usage:\n" + __doc__.split("FAT tests:\n", 1)[1], file=sys.stderr)
        return 2
    images = []
    for path in args[:2]:
        with open(path, "rb") as f:
            images.append(f.read())
    found = changed_outside(images[0], images[1], int(args[2]))
    if found:
        print(described(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
