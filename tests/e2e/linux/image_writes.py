#!/usr/bin/env python3
"""How many writes and flushes the Linux program's runs make on a 1.44 MB
floppy, a FAT16 and a FAT32 image, read from their system calls under
strace: a rewrite of a three-line config.sys, the same beside a
config.tmp that a cut-off run left (of several clusters, of one, empty), a
create, and the finish of a run cut off between its delete and its rename
each take the least that their safe order needs (support/image_writes.py
names it), in its groups, and end as they should.  A flush or a write
more, or one less, fails.  Outside CI, without strace or the FAT tools
the runner is skipped."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import disks  # noqa: E402
from support.image_writes import LEAST, counts, groups, parts, traced_run  # noqa: E402
from support.runner import check, missing_tool, report  # noqa: E402
from support.strace import strace_missing  # noqa: E402
from support.volumes import Volume, need_volume_tools  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
OLD = b"device=c:\\dos\\himem.sys\r\nfiles=10\r\nbuffers=20\r\n"
NEW = b"DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\n"
CREATED = b"FILES=15\r\n"
STALE = b"stale " * 900

KINDS = ("Floppy144M", "Fat16", "Fat32")
# What the run finds: the files laid on the image, and what it leaves.
RUNS = [
    ("rewrite", {"CONFIG.SYS": OLD}, {"CONFIG.SYS": NEW}),
    ("create", {}, {"CONFIG.SYS": CREATED}),
    ("finish", {"CONFIG.TMP": NEW}, {"CONFIG.SYS": NEW}),
    # A config.tmp a cut-off run left beside config.sys: of several
    # clusters, of one, and empty, with no chain.
    ("stale", {"CONFIG.SYS": OLD, "CONFIG.TMP": STALE}, {"CONFIG.SYS": NEW}),
    ("stale", {"CONFIG.SYS": OLD, "CONFIG.TMP": b"STALE\r\n"}, {"CONFIG.SYS": NEW}),
    ("stale", {"CONFIG.SYS": OLD, "CONFIG.TMP": b""}, {"CONFIG.SYS": NEW}),
]


def main():
    need_volume_tools()
    why = strace_missing()
    if why is not None:
        missing_tool(f"{why} (tools/packages/robust.txt)")
    for kind in KINDS:
        for run, laid, left in RUNS:
            name = f"{kind}, {run}, {' '.join(f'{f} {len(d)}' for f, d in laid.items())}"
            with tempfile.TemporaryDirectory() as top:
                image = os.path.join(top, "drive.img")
                volume = Volume.at(image, disks.make(kind, image))
                for file, data in laid.items():
                    volume.put(file, data)
                bits, found = parts(image, volume.offset)
                trace = os.path.join(top, "trace")
                p = traced_run(PROGRAM, image, trace)
                check(name, "run", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
                check(name, "files", volume.files(), left)
                check(name, "fsck.fat", volume.fsck(), "")
                told = groups(trace, image, found)
                check(name, "writes and flushes", (counts(told), told),
                      (counts(LEAST[bits, run]), LEAST[bits, run]))
    return report("linux image writes")


sys.exit(main())
