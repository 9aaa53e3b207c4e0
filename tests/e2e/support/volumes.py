"""FAT volumes in image files for the end-to-end tests: made by the makers
of disks.py, files laid on them by mcopy and mattrib, and read back by
mdir, mtype and mattrib, the independent view of the image; fsck.fat -n
tells whether the file system is clean."""
import datetime
import math
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time

from support import disks, regions
from support.cases import NEW, OLD
from support.lines import said
from support.mtools import MTOOLS_ENV, TIMEOUT, tool
from support.runner import check, folder_files, lay, need_tools

QEMU = shutil.which("qemu-system-i386")
TOOLS = ("mkfs.fat", "fsck.fat", "mformat", "mcopy", "mtype", "mdir", "mattrib")


def qemu_attached(path, stderr=subprocess.DEVNULL):
    """QEMU with the image attached as its floppy, and so held as QEMU holds
    it, stopped before its first instruction: no guest is needed."""
    return subprocess.Popen([QEMU, "-S", "-display", "none", "-nodefaults", "-drive",
                             f"file={path},format=raw,if=floppy"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)


def qemu_img(*args, timeout=60):
    """What qemu-img printed; an error that quotes it when it failed."""
    p = subprocess.run(["qemu-img", *args], capture_output=True, timeout=timeout)
    if p.returncode != 0:
        raise RuntimeError(f"qemu-img {' '.join(args)}: {p.stderr.decode(errors='replace')}")
    return p.stdout


def need_volume_tools():
    """Skips the runner (or fails it under CI) without the tools of volumes."""
    need_tools(TOOLS, "dosfstools, mtools")


class Volume:
    """A FAT volume in an image file: at offset, length bytes long, read and
    written by mtools in the environment env (mtools_env's settings)."""

    def __init__(self, path, offset, length, others=(), env=MTOOLS_ENV):
        self.path, self.offset, self.length, self.env = path, offset, length, env
        # What mtools takes for it after -i.
        self.target = path if offset == 0 else f"{path}@@{offset}"
        # The other FAT volumes of a partitioned disk.
        self.others = list(others)

    @classmethod
    def at(cls, path, extent):
        """The volume of a disks.py maker's extent, with its others."""
        return cls(path, extent.offset, extent.length,
                   [cls(path, other.offset, other.length) for other in extent.others])

    def put(self, name, data, attributes="", stamp=None):
        """Lays a file, stamped now, or at stamp (seconds since 1970)."""
        if stamp is None:
            tool("mcopy", "-o", "-i", self.target, "-", "::" + name, stdin=data, env=self.env)
        else:
            with tempfile.TemporaryDirectory() as top:
                laid = os.path.join(top, "laid")
                with open(laid, "wb") as f:
                    f.write(data)
                os.utime(laid, (stamp, stamp))
                tool("mcopy", "-o", "-m", "-i", self.target, laid, "::" + name, env=self.env)
        if attributes:
            tool("mattrib", "-i", self.target, *("+" + a for a in attributes), "::" + name,
                 env=self.env)

    def entries(self):
        """Every entry of the root folder by its upper-case 8.3 name: its
        bytes (None for a folder), attributes, long name and time stamp."""
        result = {}
        pattern = re.compile(
            r"^(\S.{7}) (.{3}) +(\d+|<DIR>) +(\d{4})-(\d\d)-(\d\d) +(\d+):(\d\d) ?(.*)$")
        listing = tool("mdir", "-a", "-i", self.target, "::", env=self.env).decode("latin-1")
        for line in listing.splitlines():
            m = pattern.match(line)
            if m is None:
                continue
            name = m.group(1).rstrip() + ("." + m.group(2).rstrip() if m.group(2).strip() else "")
            size = m.group(3)
            data = (None if size == "<DIR>" else b"" if size == "0"
                    else tool("mtype", "-i", self.target, "::" + name, env=self.env))
            try:
                stamp = datetime.datetime(*(int(m.group(i)) for i in range(4, 9)))
            except ValueError:  # a day no calendar has, as DOSBox's DOS may write
                stamp = "{}-{}-{} {}:{}".format(*m.group(4, 5, 6, 7, 8))
            result[name.upper()] = {"long": m.group(9).strip(), "bytes": data, "stamp": stamp}
        listing = tool("mattrib", "-i", self.target, "::/*", env=self.env) if result else b""
        for line in listing.decode("latin-1").splitlines():
            at = line.find("::/")
            flags, path = line[:at], line[at:].strip()
            for name, entry in result.items():
                if path.upper() in ("::/" + name, "::/" + entry["long"].upper()):
                    entry["attributes"] = "".join(sorted(flags.replace(" ", "")))
        return result

    def files(self):
        return {name: entry["bytes"] for name, entry in self.entries().items()}

    def free_bytes(self):
        """The room left on the volume, as mdir counts it."""
        for line in tool("mdir", "-i", self.target, "::", env=self.env).decode().splitlines():
            if "bytes free" in line:
                return int(line.split("bytes free")[0].replace(" ", "").replace(",", ""))
        raise RuntimeError("mdir gave no free space")

    def put_files(self, paths):
        """Copies files of the host into the root folder, in one mcopy."""
        tool("mcopy", "-i", self.target, *paths, "::", env=self.env)

    def make_folder(self, name):
        tool("mmd", "-i", self.target, "::" + name, env=self.env)

    def fsck(self):
        """What fsck.fat -n finds wrong with the volume; empty when clean.
        fsck.fat takes no offset: a partition is checked in a copy."""
        if self.offset == 0 and self.length == os.path.getsize(self.path):
            p = subprocess.run(["fsck.fat", "-n", self.path], env=self.env, capture_output=True,
                               timeout=TIMEOUT)
        else:
            with tempfile.NamedTemporaryFile(dir=os.path.dirname(self.path)) as copy:
                with open(self.path, "rb") as image:
                    image.seek(self.offset)
                    copy.write(image.read(self.length))
                copy.flush()
                p = subprocess.run(["fsck.fat", "-n", copy.name], env=self.env,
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


def check_left(name, drive, before, after):
    """What a run left on a drive (a FolderDrive or a FloppyDrive): the
    drive byte for byte as before (drive.whole()) when after is None, else
    the files after on a sound file system."""
    if after is None:
        check(name, "drive unchanged", drive.whole() == before, True)
    else:
        check(name, "files", drive.files(), after)
        check(name, "sound", drive.sound(), "")


class FolderDrive:
    """A folder that a case runs a program on, as FloppyDrive is an image:
    its files laid ("!" before a name: read-only), given to owner (uid,
    gid) when one is named, and what the run left read back.  Its file
    system is the host's, which no run can break."""

    def __init__(self, path, files, owner=None):
        self.path = path
        lay(path, {name.lstrip("!"): data for name, data in files.items()},
            [name.lstrip("!") for name in files if name.startswith("!")], owner)

    def whole(self):
        return self.files()

    def files(self):
        return folder_files(self.path)

    def sound(self):
        return ""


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


def volume_of(make):
    """The maker of a Volume from a maker of disks.py, which gives an extent."""
    def made(path):
        return Volume.at(path, make(path))
    return made


def floppy(kib):
    return volume_of(disks.floppy(kib))


def whole(size_kib, *options):
    return volume_of(disks.whole(size_kib, *options))


def hard_disk(sector, actives, chosen):
    return volume_of(disks.hard_disk(sector, actives, chosen))


def image_kind(name):
    """The volume maker of an image kind of disks.py, by its id."""
    return volume_of(disks.KINDS[name][1])


def stamp_now():
    """This moment, for the start or the end of a run: seconds since 1970."""
    return time.time()


# The first and the last moment a FAT time stamp can hold; a clock outside
# them stamps the nearer one.
FAT_FIRST = datetime.datetime(1980, 1, 1, 0, 0, 0)
FAT_LAST = datetime.datetime(2107, 12, 31, 23, 59, 58)


# The moment the scenarios' files are laid at, long before any run: an
# entry a run wrote but did not stamp keeps it, and a file it only renamed
# is told by it, whatever the clock did between the lay and the run.
LAID = 981173106  # 2001-02-03 04:05:06 UTC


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


def shown_stamp(stamp):
    return stamp if isinstance(stamp, str) else f"{stamp:%Y-%m-%d %H:%M}"


def changed_entries_stamped(name, entries, laid, start, end):
    """Files the run wrote carry the archive attribute and a time of the
    run; laid is the entries before it.  A laid file the run only renamed
    (gone from its own name, its bytes under this one) keeps its own stamp,
    as a rename does on DOS: its time is the lay's, not the run's."""
    stamps = run_stamps(start, end)
    for entry_name, entry in entries.items():
        if entry["bytes"] is None or laid.get(entry_name, {}).get("bytes") == entry["bytes"]:
            continue
        check(name, f"{entry_name} attributes", "A" in entry.get("attributes", ""), True)
        renamed = {other["stamp"] for other_name, other in laid.items()
                   if other_name not in entries and other["bytes"] == entry["bytes"]}
        if entry["stamp"] not in stamps | renamed:
            check(name, f"{entry_name} stamp", shown_stamp(entry["stamp"]),
                  "a time of the run: " + ", ".join(sorted(shown_stamp(s) for s in stamps)) +
                  "".join(f", or {s}, a renamed file's" for s in sorted(map(shown_stamp, renamed))))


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


def no_fat(path):
    """An image of a pattern, where no FAT file system lies."""
    with open(path, "wb") as f:
        f.write(bytes(range(256)) * 5760)


def floppy_with_config(path):
    floppy(1440)(path).put("CONFIG.SYS", OLD)


def read_only_floppy(path):
    """A floppy with a config.sys, its file without write permission."""
    floppy_with_config(path)
    os.chmod(path, 0o444)


DAMAGED_LINE = "The image of drive D is damaged: repair it with fsck.fat or CHKDSK first.\n"
THREE_CLUSTERS = b"rem " + b"o" * 1200 + b"\r\n"
FAT32 = image_kind("Fat32Of40M")

# Images whose config.sys or config.tmp holds a cluster of another chain,
# or whose root holds one of the names twice.  A run on one prints the line
# of a config.sys that could not be made ("create") or of a config.tmp
# ("temp"), then DAMAGED_LINE, and changes nothing.
DAMAGED_IMAGES = [
    ("FAT32, config.sys on the root folder's cluster",
     damaged_image(FAT32, [("CONFIG.SYS", OLD)],
                   lambda i, e, f: set_first(i, e(b"CONFIG  SYS"), root_cluster(i))),
     "create"),
    ("a stale config.tmp on io.sys's cluster",
     damaged_image(floppy(1440), [("IO.SYS", b"i" * 600), ("CONFIG.SYS", OLD),
                                  ("CONFIG.TMP", b"stale")],
                   lambda i, e, f: set_first(i, e(b"CONFIG  TMP"), f(b"IO      SYS"))),
     "temp"),
    ("config.sys inside another file's chain",
     damaged_image(floppy(1440), [("OTHER.TXT", THREE_CLUSTERS), ("CONFIG.SYS", OLD)],
                   lambda i, e, f: set_first(i, e(b"CONFIG  SYS"), f(b"OTHER   TXT") + 1)),
     "create"),
    ("config.sys twice",
     damaged_image(floppy(1440), [("CONFIG.SYS", OLD), ("CONFIG.SYX", b"files=6\r\n")],
                   lambda i, e, f: rename(i, e(b"CONFIG  SYX"), b"CONFIG  SYS")),
     "create"),
    ("config.tmp twice beside config.sys",
     damaged_image(floppy(1440), [("CONFIG.SYS", OLD), ("CONFIG.TMP", b"one"),
                                  ("CONFIG.TMX", b"two")],
                   lambda i, e, f: rename(i, e(b"CONFIG  TMX"), b"CONFIG  TMP")),
     "temp"),
]


def laid_layout(kind, files, patch=lambda image: None):
    """A disk of a disks.py kind with files put on its volume and on each
    of its others by mcopy, then its image changed in place by patch."""
    def made(path):
        volume = image_kind(kind)(path)
        for each in [volume] + volume.others:
            for name, data in files:
                each.put(name, data)
        with open(path, "r+b") as f:
            image = bytearray(f.read())
            patch(image)
            f.seek(0)
            f.write(image)
        return volume
    return made


def set_number(at, width, value):
    return lambda image: image.__setitem__(slice(at, at + width), value.to_bytes(width, "little"))


# 2 MB, laid on the partition before config.sys: where the old volume's free
# clusters lie.
OVER_OLD_FREE = ("OTHER.BIN", bytes(range(256)) * 7813)
KEPT = ("OTHER.TXT", b"kept\r\n")
# Disks whose layout misleads a run: the key of support/lines.py of the
# line the run must print after "Unable to create config.sys" (None: it
# fixes the volume, status 0).
LAYOUTS = [
    ("a disk partitioned over an old whole-disk volume",
     laid_layout("OverStaleVolume", [OVER_OLD_FREE, ("CONFIG.SYS", OLD)]), None),
    ("an old whole-disk volume under a table of no FAT partition",
     laid_layout("OverStaleVolume", [OVER_OLD_FREE, ("CONFIG.SYS", OLD)],
                 set_number(446 + 4, 1, 0x83)),
     "table_over_volume"),
    ("a fixed VHD", laid_layout("FixedVhd", [("CONFIG.SYS", OLD), KEPT]), None),
    ("a fixed VHD whose volume claims its footer's sector",
     laid_layout("FixedVhd", [("CONFIG.SYS", OLD), KEPT], set_number(19, 2, 2881)),
     "into_vhd_footer"),
    ("a table of 4096-byte sectors that finds a volume in 512-byte ones too",
     laid_layout("TableInTwoUnits", [("CONFIG.SYS", OLD), KEPT]),
     "ambiguous_table"),
    ("a table of 4096-byte sectors whose volume in 512-byte ones does not agree with it",
     laid_layout("TableInTwoUnits", [("CONFIG.SYS", OLD), KEPT],
                 set_number((1 << 20) + 28, 4, 0)), None),
]


def check_layout_run(name, volume, before, files, ran, line, text=str.encode, medium="image"):
    """What a run on a disk of LAYOUTS left: ran is its output and status,
    before the image's bytes and files its volume's files before it, and
    medium what holds the volume, as the lines say it.  Where it fixes the
    volume, nothing changed but config.sys and config.tmp, their clusters,
    the FATs and FSInfo; else not a byte."""
    with open(volume.path, "rb") as f:
        after = f.read()
    if line is not None:
        check(name, "run", ran,
              (text("Unable to create config.sys\n" + said(line, medium=medium)), 1))
        check(name, "image unchanged", after == before, True)
        return
    check(name, "run", ran, (b"", 0))
    check(name, "files", volume.files(), dict(files, **{"CONFIG.SYS": NEW}))
    check(name, "fsck.fat", volume.fsck(), "")
    check(name, "bytes no run may change",
          regions.described(regions.changed_outside(before, after, volume.offset)), "")
