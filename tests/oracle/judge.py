"""The oracle's account of a run, from outside the program: what the volume
holds as mtools reads it (every file and folder, recursively, and the
listing), what fsck.fat -n finds wrong with it, which bytes a run may
change (read from the volume as the FAT rules lay it out), and the lines a
refusal may print (the manual's)."""
import mmap
import os
import re
import subprocess
import tempfile

from support import regions
from support.lines import LINES
from support.mtools import MTOOLS_ENV, TIMEOUT, tool

CORE_LINES = ["Unable to create config.sys", "Unable ot open Temp file",
              "Error in reading old file. ", "Error in writing temp file. ",
              "Error in removing old file. ", "Error in renaming temp file. "]


def line_pattern(text):
    parts = re.split(r"(\{l\}|\{m\}|\{0\}|\{1\})", text)
    table = {"{l}": "D", "{m}": "(?:image|device)", "{0}": ".+", "{1}": ".+"}
    return "".join(table[p] if p in table else re.escape(p) for p in parts)


REFUSAL = re.compile("|".join(["(?:%s)" % re.escape(c) for c in CORE_LINES] +
                              ["(?:%s)" % line_pattern(t) for t in LINES.values()]))


def refusal_lines_known(stdout):
    """Whether every line printed is one of the manual's, and one of them
    the core's."""
    lines = stdout.decode("latin-1").split("\n")
    if not stdout or lines[-1] != "":
        return False
    return all(REFUSAL.fullmatch(line) for line in lines[:-1]) and any(
        line in CORE_LINES for line in lines[:-1])


def target_of(path, offset):
    return path if offset == 0 else f"{path}@@{offset}"


def files_of(path, offset):
    """Every file below the root by its path (folders end in "/"), as
    mcopy copies them out, what mcopy could not copy but of config.sys and
    config.tmp, and the recursive listing without the lines of config.sys
    and config.tmp and the counts; or the error of mdir."""
    target = target_of(path, offset)
    with tempfile.TemporaryDirectory() as top:
        out = os.path.join(top, "out")
        os.mkdir(out)
        try:
            listing = tool("mdir", "-/", "-a", "-i", target, "::").decode("latin-1")
        except RuntimeError as e:
            return {"error": str(e).replace(path, "IMAGE")}
        found = {}
        if tool("mdir", "-b", "-a", "-i", target, "::").strip():
            p = subprocess.run(["mcopy", "-s", "-n", "-i", target, "::*", out], env=MTOOLS_ENV,
                               capture_output=True, timeout=TIMEOUT)
            errors = [line for line in p.stderr.decode("latin-1").replace(path, "IMAGE")
                      .splitlines() if not re.search(r"(?i)config\.(sys|tmp)", line)]
            if errors:
                found["errors"] = "\n".join(errors)
        for folder, subs, names in os.walk(out):
            rel = os.path.relpath(folder, out)
            for sub in subs:
                found[os.path.normpath(os.path.join(rel, sub)) + "/"] = None
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.normpath(os.path.join(rel, name))] = f.read()
    kept = [line for line in listing.splitlines()
            if not re.match(r"(?i)config +(sys|tmp)\b", line) and "bytes" not in line
            and "file" not in line]
    found["listing"] = "\n".join(kept)
    return found


def config_files(found):
    """config.sys and config.tmp of files_of (None: absent), by any
    spelling of their names in the root."""
    sys_, tmp = None, None
    for name, data in found.items():
        if name.upper() == "CONFIG.SYS":
            sys_ = data
        if name.upper() == "CONFIG.TMP":
            tmp = data
    return sys_, tmp


def others(found):
    return {name: data for name, data in found.items()
            if name.upper() not in ("CONFIG.SYS", "CONFIG.TMP")}


FREE_COUNT = "Free cluster summary "


def listed(path, offset):
    """Whether mtools can list the volume's folders at all."""
    try:
        tool("mdir", "-/", "-a", "-i", target_of(path, offset), "::")
        return True
    except RuntimeError:
        return False


def fsck(path, offset, length):
    """What fsck.fat -n finds wrong with the volume, one line each, numbers
    taken out (a count that changes with the run is the same complaint)."""
    def check(name):
        return subprocess.run(["fsck.fat", "-n", name], env=MTOOLS_ENV, capture_output=True,
                              timeout=TIMEOUT)
    if offset == 0 and length == os.path.getsize(path):
        p = check(path)
    else:
        with tempfile.NamedTemporaryFile(dir=os.path.dirname(path)) as copy:
            with open(path, "rb") as image:
                image.seek(offset)
                copy.write(image.read(length))
            copy.flush()
            p = check(copy.name)
    lines = p.stdout.decode(errors="replace").splitlines()[1:]
    # FSInfo's free count unknown is as FAT32 allows, where it was wrong.
    lines = [FREE_COUNT if line.startswith(FREE_COUNT) else line for line in lines]
    return sorted({re.sub(r"\d+", "#", line) for line in lines
                   if " files, " not in line and line.strip()
                   and line != "Leaving filesystem unchanged."}), p.stdout.decode(
                       errors="replace")


def only_lost_clusters(report):
    """Whether an fsck.fat -n report finds no more than a DOS cut off
    leaves: lost clusters, FAT copies apart (the first one right), and a
    free count that counts them."""
    reclaimed, counted, really, wrong = 0, 0, 0, False
    for line in report.splitlines()[1:]:
        if (not line or line.startswith(("fsck.fat ", "/")) or " files, " in line or
                line in ("Leaving filesystem unchanged.", "  Auto-correcting.",
                         "FATs differ but appear to be intact.", "  Using first FAT.") or
                line.startswith("Free cluster summary uninitialized")):
            continue
        m = re.match(r"Reclaimed (\d+) unused clusters?", line)
        if m:
            reclaimed += int(m.group(1))
            continue
        m = re.match(r"Free cluster summary wrong \((\d+) vs\. really (\d+)\)", line)
        if m:
            counted, really, wrong = int(m.group(1)), int(m.group(2)), True
            continue
        return False
    return not wrong or counted + reclaimed == really


class Mapped:
    """An image file mapped for reading: bytes by slice, as regions reads."""

    def __init__(self, path):
        self.file = open(path, "rb")
        size = os.path.getsize(path)
        self.map = mmap.mmap(self.file.fileno(), size, access=mmap.ACCESS_READ) if size else b""

    def __getitem__(self, at):
        return self.map[at]

    def __len__(self):
        return len(self.map)

    def close(self):
        if self.map:
            self.map.close()
        self.file.close()


def may_change(layout):
    """What regions allows, and more that a run may change: the long-name
    entries before an entry of config.sys or config.tmp, and on FAT32 the
    clusters of the root folder (which may grow)."""
    stretches = layout.may_change()
    slots = layout.root_entries()
    image = layout.image
    for n, at in enumerate(slots):
        name = bytes(image[at:at + 11])
        if name[:1] == b"\xe5" and b"C" + name[1:] in regions.NAMES:
            # A config.sys or config.tmp deleted: the entry, not its clusters.
            stretches.append((at, at + 32))
        if name in regions.NAMES:
            back = n - 1
            while back >= 0 and image[slots[back] + 11] == 0x0F and image[slots[back]] != 0xE5:
                stretches.append((slots[back], slots[back] + 32))
                back -= 1
    if layout.bits == 32:
        first = regions.number(image, layout.offset + 44, 4)
        stretches += [layout.cluster(c) for c in layout.chain(first)]
    return stretches


def changed_outside(before, after, offset, also=(), free_too=False):
    """The stretches of bytes that differ between two image files where no
    run may change them (also: more stretches that may change; free_too:
    clusters free before and after, where a run that failed on its way
    wrote config.tmp and freed it again)."""
    if os.path.getsize(before) != os.path.getsize(after):
        return [(0, 0)]
    a, b = Mapped(before), Mapped(after)
    try:
        allowed = sorted(may_change(regions.Layout(a, offset)) +
                         may_change(regions.Layout(b, offset)) + list(also))
        found = regions.changed_within(a, b, differing(before, after), allowed)
        if free_too:
            layouts = (regions.Layout(a, offset), regions.Layout(b, offset))
            found = [(s, e) for s, e in found if not all(
                free_between(layout, s, e) for layout in layouts)]
        return found
    finally:
        a.close()
        b.close()


def data_extents(f):
    """The stretches of a file that hold data, as the file system keeps
    them (its holes read as zeros and need not be read)."""
    size = os.fstat(f.fileno()).st_size
    found, at = [], 0
    while at < size:
        try:
            start = os.lseek(f.fileno(), at, os.SEEK_DATA)
        except OSError:
            break
        end = os.lseek(f.fileno(), start, os.SEEK_HOLE)
        found.append((start, end))
        at = end
    return found


def differing(one, two):
    """The stretches of 64 KiB, or less at the end, in which two files of
    one size differ."""
    step = 1 << 16
    with open(one, "rb") as f, open(two, "rb") as g:
        blocks = sorted({b for s, e in data_extents(f) + data_extents(g)
                         for b in range(s // step * step, e, step)})
        found = []
        for block in blocks:
            f.seek(block)
            g.seek(block)
            a, b = f.read(step), g.read(step)
            if a != b:
                found.append((block, block + max(len(a), len(b))))
        return found


def hint_fits(path, offset):
    """Whether FSInfo's hint of where a free cluster is to be looked for
    (FAT32) is unknown or names a cluster of the volume."""
    mapped = Mapped(path)
    try:
        layout = regions.Layout(mapped, offset)
        if layout.fsinfo is None:
            return True
        hint = regions.number(mapped, layout.fsinfo[0] + 492, 4)
        return hint == 0xFFFFFFFF or 2 <= hint <= layout.clusters + 1
    finally:
        mapped.close()


def free_between(layout, start, end):
    """Whether the bytes from start to end lie in clusters the FAT holds as
    free."""
    data = layout.root[1] if layout.bits != 32 else layout.cluster(2)[0]
    if start < data:
        return False
    first = 2 + (start - data) // layout.cluster_bytes
    last = 2 + (end - 1 - data) // layout.cluster_bytes
    return last <= layout.clusters + 1 and all(layout.next(c) == 0
                                               for c in range(first, last + 1))


def same_bytes(one, two):
    return os.path.getsize(one) == os.path.getsize(two) and not differing(one, two)


def copy(path, to):
    """A copy of an image file, as sparse as it was."""
    subprocess.run(["cp", "--sparse=always", path, to], check=True, timeout=TIMEOUT)
