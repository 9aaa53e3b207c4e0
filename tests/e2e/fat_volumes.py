"""FAT volumes in image files for the end-to-end tests: made by mkfs.fat and
mformat, files laid on them by mcopy and mattrib, and read back by mdir,
mtype and mattrib, the independent view of the image; fsck.fat -n tells
whether the file system is clean."""
import os
import re
import subprocess
import tempfile
import time

from scenarios import check

TOOLS = ("mkfs.fat", "fsck.fat", "mformat", "mcopy", "mtype", "mdir", "mattrib")
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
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
        pattern = re.compile(r"^(\S.{7}) (.{3}) +(\d+|<DIR>) +(\d{4}-\d\d-\d\d) +(\d+:\d\d) ?(.*)$")
        for line in tool("mdir", "-a", "-i", self.target, "::").decode("latin-1").splitlines():
            m = pattern.match(line)
            if m is None:
                continue
            name = m.group(1).rstrip() + ("." + m.group(2).rstrip() if m.group(2).strip() else "")
            size = m.group(3)
            data = (None if size == "<DIR>" else b"" if size == "0"
                    else tool("mtype", "-i", self.target, "::" + name))
            result[name.upper()] = {"long": m.group(6).strip(), "bytes": data,
                                    "stamp": m.group(4) + " " + m.group(5).rjust(5, "0")}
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
            p = subprocess.run(["fsck.fat", "-n", self.path], capture_output=True, timeout=TIMEOUT)
        else:
            with tempfile.NamedTemporaryFile(dir=os.path.dirname(self.path)) as copy:
                with open(self.path, "rb") as image:
                    image.seek(self.offset)
                    copy.write(image.read(self.length))
                copy.flush()
                p = subprocess.run(["fsck.fat", "-n", copy.name], capture_output=True,
                                   timeout=TIMEOUT)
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
    return time.strftime("%Y-%m-%d %H:%M")


def changed_entries_stamped(name, entries, before, start, end):
    """Files the run wrote carry the archive attribute and a time of the run."""
    for entry_name, entry in entries.items():
        if entry["bytes"] is None or before.get(entry_name) == entry["bytes"]:
            continue
        check(name, f"{entry_name} attributes", "A" in entry.get("attributes", ""), True)
        check(name, f"{entry_name} stamped in the run", start <= entry["stamp"] <= end, True)
