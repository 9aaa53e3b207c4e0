"""A FAT volume in an image file, read and changed in place as the FAT
rules lay it out, for the oracle's changes: the FAT entries of every copy,
the root folder's entries and a subfolder's, and the boot sector's fields.
The layout is read by support/regions.py, the tests' own reading of it."""
import mmap
import struct

from support import regions

END = {12: 0xfff, 16: 0xffff, 32: 0x0fffffff}
BAD = {12: 0xff7, 16: 0xfff7, 32: 0x0ffffff7}


class Volume:
    def __init__(self, path, offset):
        self.path, self.offset = path, offset
        # Mapped, and changed in place: the image may be tens of MiB,
        # nearly all of them holes.
        self.file = open(path, "r+b")
        self.image = mmap.mmap(self.file.fileno(), 0)
        self.layout = regions.Layout(self.image, offset)
        copies = self.image[offset + 16]
        self.copies = copies
        self.fat_bytes = (self.layout.fats[1] - self.layout.fats[0]) // copies

    def close(self):
        self.image.close()
        self.file.close()

    @property
    def bits(self):
        return self.layout.bits

    def get(self, cluster, copy=0):
        at = self.layout.fats[0] + copy * self.fat_bytes
        if self.bits == 12:
            pair = regions.number(self.image, at + cluster * 3 // 2, 2)
            return pair >> 4 if cluster % 2 else pair & 0xfff
        if self.bits == 16:
            return regions.number(self.image, at + cluster * 2, 2)
        return regions.number(self.image, at + cluster * 4, 4) & 0x0fffffff

    def set(self, cluster, value, copies=None):
        for copy in range(self.copies) if copies is None else copies:
            at = self.layout.fats[0] + copy * self.fat_bytes
            if self.bits == 12:
                where = at + cluster * 3 // 2
                pair = regions.number(self.image, where, 2)
                pair = (pair & 0xf) | (value << 4) if cluster % 2 else (pair & 0xf000) | value
                struct.pack_into("<H", self.image, where, pair & 0xffff)
            elif self.bits == 16:
                struct.pack_into("<H", self.image, at + cluster * 2, value)
            else:
                old = regions.number(self.image, at + cluster * 4, 4)
                struct.pack_into("<I", self.image, at + cluster * 4,
                                 (old & 0xf0000000) | value)

    def chain(self, first):
        return self.layout.chain(first)

    def entry(self, name, folder=None):
        """Where the entry of that 8.3 name (11 bytes) lies, in the root or
        in the folder whose first cluster is given."""
        slots = self.layout.root_entries() if folder is None else [
            at for c in self.chain(folder) for at in range(*self.layout.cluster(c), 32)]
        for at in slots:
            if bytes(self.image[at:at + 11]) == name:
                return at
        raise KeyError(name)

    def first(self, at):
        return regions.number(self.image, at + 26, 2) | regions.number(self.image, at + 20, 2) << 16

    def set_first(self, at, cluster):
        struct.pack_into("<H", self.image, at + 26, cluster & 0xffff)
        struct.pack_into("<H", self.image, at + 20, cluster >> 16)

    def size(self, at):
        return regions.number(self.image, at + 28, 4)

    def set_size(self, at, size):
        struct.pack_into("<I", self.image, at + 28, size)

    def free_cluster(self):
        for c in range(self.layout.clusters + 1, 1, -1):
            if self.get(c) == 0:
                return c
        return None

    def field(self, at, width, value=None):
        """A field of the boot sector: its value, or set to value."""
        if value is None:
            return regions.number(self.image, self.offset + at, width)
        self.image[self.offset + at:self.offset + at + width] = value.to_bytes(width, "little")
        return value
