"""FAT volumes in image files for the end-to-end tests: made by mkfs.fat and
mformat, files laid on them by mcopy and mattrib, and read back by mdir,
mtype and mattrib, the independent view of the image; fsck.fat -n tells
whether the file system is clean."""
import datetime
import math
import os
import re
import struct
import subprocess
import tempfile
import time

from scenarios import check

TOOLS = ("mkfs.fat", "fsck.fat", "mformat", "mcopy", "mtype", "mdir", "mattrib")
MTOOLS_CONF = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                           "mtools.conf")


def mtools_env(**settings):
    """The environment the tests run mtools and fsck.fat in: the caller's,
    less its own mtools settings and locale, with the tests' settings file
    (tests/mtools.conf), the C locale and the given settings."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("MTOOLS", "LC_")) and k not in ("LANG", "LANGUAGE")}
    env.update(MTOOLSRC=MTOOLS_CONF, LC_ALL="C", **settings)
    return env


MTOOLS_ENV = mtools_env()
# A tool that waits for ever is cut off after this long.
TIMEOUT = 20


def tool(*args, stdin=None):
    p = subprocess.run(args, input=stdin, env=MTOOLS_ENV, capture_output=True, timeout=TIMEOUT)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(args)}: {p.stderr.decode(errors='replace').strip()}")
    return p.stdout


class Volume:
    """A FAT volume in an image file: at offset, length bytes long."""

    def __init__(self, path, offset, length):
        self.path, self.offset, self.length = path, offset, length
        # What mtools takes for it after -i.
        self.target = path if offset == 0 else f"{path}@@{offset}"
        # The other FAT volumes of a partitioned disk.
        self.others = []

    def put(self, name, data, attributes=""):
        tool("mcopy", "-o", "-i", self.target, "-", "::" + name, stdin=data)
        if attributes:
            tool("mattrib", "-i", self.target, *("+" + a for a in attributes), "::" + name)

    def entries(self):
        """Every entry of the root folder by its upper-case 8.3 name: its
        bytes (None for a folder), attributes, long name and time stamp."""
        result = {}
        pattern = re.compile(
            r"^(\S.{7}) (.{3}) +(\d+|<DIR>) +(\d{4})-(\d\d)-(\d\d) +(\d+):(\d\d) ?(.*)$")
        for line in tool("mdir", "-a", "-i", self.target, "::").decode("latin-1").splitlines():
            m = pattern.match(line)
            if m is None:
                continue
            name = m.group(1).rstrip() + ("." + m.group(2).rstrip() if m.group(2).strip() else "")
            size = m.group(3)
            data = (None if size == "<DIR>" else b"" if size == "0"
                    else tool("mtype", "-i", self.target, "::" + name))
            stamp = datetime.datetime(*(int(m.group(i)) for i in range(4, 9)))
            result[name.upper()] = {"long": m.group(9).strip(), "bytes": data, "stamp": stamp}
        listing = tool("mattrib", "-i", self.target, "::/*") if result else b""
        for line in listing.decode("latin-1").splitlines():
            at = line.find("::/")
            flags, path = line[:at], line[at:].strip()
            for name, entry in result.items():
                if path.upper() in ("::/" + name, "::/" + entry["long"].upper()):
                    entry["attributes"] = "".join(sorted(flags.replace(" ", "")))
        return result

    def files(self):
        return {name: entry["bytes"] for name, entry in self.entries().items()}

    def fsck(self):
        """What fsck.fat -n finds wrong with the volume; empty when clean.
        fsck.fat takes no offset: a partition is checked in a copy."""
        if self.offset == 0 and self.length == os.path.getsize(self.path):
            p = subprocess.run(["fsck.fat", "-n", self.path], env=MTOOLS_ENV, capture_output=True,
                               timeout=TIMEOUT)
        else:
            with tempfile.NamedTemporaryFile(dir=os.path.dirname(self.path)) as copy:
                with open(self.path, "rb") as image:
                    image.seek(self.offset)
                    copy.write(image.read(self.length))
                copy.flush()
                p = subprocess.run(["fsck.fat", "-n", copy.name], env=MTOOLS_ENV,
                                   capture_output=True, timeout=TIMEOUT)
        lines = p.stdout.decode(errors="replace").splitlines()[1:]
        if p.returncode == 0 and len(lines) == 1 and " files, " in lines[0]:
            return ""
        return f"status {p.returncode}: " + " / ".join(lines)

    def outside(self):
        """The bytes of the image file outside the volume."""
        with open(self.path, "rb") as image:
            before = image.read(self.offset)
            image.seek(self.offset + self.length)
            return before + image.read()


class FloppyDrive:
    """A 1.44M floppy image that a case runs a program on: its files laid
    by mcopy ("!" before a name: read-only), what the run left read back,
    and what the run broke."""

    def __init__(self, path, files):
        self.volume = floppy(1440)(path)
        self.path = path
        for name, data in files.items():
            self.volume.put(name.lstrip("!"), data, "r" if name.startswith("!") else "")
        self.boot = self.whole()[:512]

    def whole(self):
        with open(self.path, "rb") as f:
            return f.read()

    def files(self):
        try:
            return self.volume.files()
        except RuntimeError as e:  # a wrecked image is what the case catches
            return f"no volume: {e}"

    def sound(self):
        """What is wrong: a boot sector that changed, or what fsck.fat finds."""
        if self.whole()[:512] != self.boot:
            return f"boot sector changed: {self.whole()[:80]!r}"
        return self.volume.fsck()


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def mkfs(path, size_kib, *options, offset_sectors=0):
    args = ["mkfs.fat", *options]
    if offset_sectors:
        args += ["--offset", str(offset_sectors), "-h", str(offset_sectors)]
    else:
        args += ["-C"]
    tool(*args, path, str(size_kib))


def write_mbr(path, sector, partitions):
    """A partition table of (active, type, first sector, sectors), in
    sectors of that size."""
    mbr = bytearray(sector)
    for i, (active, kind, first, count) in enumerate(partitions):
        mbr[446 + 16 * i:462 + 16 * i] = struct.pack(
            "<B3sB3sII", 0x80 if active else 0, b"\xfe\xff\xff", kind, b"\xfe\xff\xff", first,
            count)
    mbr[510:512] = b"\x55\xaa"
    with open(path, "r+b") as f:
        f.write(mbr)


def floppy(kib):
    def make(path):
        tool("mformat", "-C", "-f", str(kib), "-i", path, "::")
        return Volume(path, 0, kib * 1024)
    return make


def whole(size_kib, *options):
    def make(path):
        mkfs(path, size_kib, *options)
        return Volume(path, 0, size_kib * 1024)
    return make


def stamp_now():
    """This moment, for the start or the end of a run: seconds since 1970."""
    return time.time()


# The first and the last moment a FAT time stamp can hold; a clock outside
# them stamps the nearer one.
FAT_FIRST = datetime.datetime(1980, 1, 1, 0, 0, 0)
FAT_LAST = datetime.datetime(2107, 12, 31, 23, 59, 58)


def run_stamps(start, end):
    """Every stamp mdir can show (to the minute) for a file written between
    start and end (from stamp_now), in local time as the program saw it: a
    run may cross a minute, midnight, a year or a change of daylight saving
    time, where local time jumps or goes back, so each second is asked."""
    stamps = set()
    for second in range(math.floor(start), math.ceil(end) + 1):
        local = datetime.datetime(*time.localtime(second)[:6])
        local = min(max(local, FAT_FIRST), FAT_LAST)
        stamps.add(local.replace(second=0))
    return stamps


def changed_entries_stamped(name, entries, before, start, end):
    """Files the run wrote carry the archive attribute and a time of the run."""
    stamps = run_stamps(start, end)
    for entry_name, entry in entries.items():
        if entry["bytes"] is None or before.get(entry_name) == entry["bytes"]:
            continue
        check(name, f"{entry_name} attributes", "A" in entry.get("attributes", ""), True)
        if entry["stamp"] not in stamps:
            check(name, f"{entry_name} stamp", f"{entry['stamp']:%Y-%m-%d %H:%M}",
                  "a time of the run: " + ", ".join(sorted(f"{s:%Y-%m-%d %H:%M}" for s in stamps)))


def damaged_image(make, files, patch):
    """An image made by make with files put by mcopy, then changed in place
    by patch(image bytes, where entries of 8.3 names lie, their first
    clusters)."""
    def made(path):
        volume = make(path)
        for name, data in files:
            volume.put(name, data)
        with open(path, "r+b") as f:
            image = bytearray(f.read())
            entry = image.index
            first = lambda name: struct.unpack_from("<H", image, entry(name) + 26)[0]
            patch(image, entry, first)
            f.seek(0)
            f.write(image)
    return made


def set_first(image, at, cluster):
    struct.pack_into("<H", image, at + 26, cluster & 0xffff)
    struct.pack_into("<H", image, at + 20, cluster >> 16)


def rename(image, at, name):
    image[at:at + 11] = name


def longer(image, partition):
    """The table's entry of that partition one sector longer."""
    at = 446 + 16 * partition + 12
    struct.pack_into("<I", image, at, struct.unpack_from("<I", image, at)[0] + 1)


def root_cluster(image):
    return struct.unpack_from("<I", image, 44)[0]


DAMAGED_LINE = "The image of drive D is damaged: repair it with fsck.fat or CHKDSK first.\n"
THREE_CLUSTERS = b"rem " + b"o" * 1200 + b"\r\n"
FAT32 = whole(40000, "-F", "32", "-s", "1")

CONFIG = b"files=5\r\n"
# Images whose config.sys or config.tmp holds a cluster of another chain,
# or whose root holds one of the names twice.  A run on one prints
# DAMAGED_LINE, then the line of a config.sys that could not be made
# ("create") or of a config.tmp ("temp"), and changes nothing.
DAMAGED_IMAGES = [
    ("FAT32, config.sys on the root folder's cluster",
     damaged_image(FAT32, [("CONFIG.SYS", CONFIG)],
                   lambda i, e, f: set_first(i, e(b"CONFIG  SYS"), root_cluster(i))),
     "create"),
    ("a stale config.tmp on io.sys's cluster",
     damaged_image(floppy(1440), [("IO.SYS", b"i" * 600), ("CONFIG.SYS", CONFIG),
                                  ("CONFIG.TMP", b"stale")],
                   lambda i, e, f: set_first(i, e(b"CONFIG  TMP"), f(b"IO      SYS"))),
     "temp"),
    ("config.sys inside another file's chain",
     damaged_image(floppy(1440), [("OTHER.TXT", THREE_CLUSTERS), ("CONFIG.SYS", CONFIG)],
                   lambda i, e, f: set_first(i, e(b"CONFIG  SYS"), f(b"OTHER   TXT") + 1)),
     "create"),
    ("config.sys twice",
     damaged_image(floppy(1440), [("CONFIG.SYS", CONFIG), ("CONFIG.SYX", b"files=6\r\n")],
                   lambda i, e, f: rename(i, e(b"CONFIG  SYX"), b"CONFIG  SYS")),
     "create"),
    ("config.tmp twice beside config.sys",
     damaged_image(floppy(1440), [("CONFIG.SYS", CONFIG), ("CONFIG.TMP", b"one"),
                                  ("CONFIG.TMX", b"two")],
                   lambda i, e, f: rename(i, e(b"CONFIG  TMX"), b"CONFIG  TMP")),
     "temp"),
]
