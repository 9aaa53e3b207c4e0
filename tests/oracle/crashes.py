"""Runs cut short, over a sample of the corpus: a run of the Linux program
under strace gives every write to the image (its offset and bytes) and
every flush, in order; the image is then laid again as the power loss of
each moment leaves it: every write before a flush on the disk, and any set
of the writes since (so also the run cut at each write and each flush, the
disk keeping all it was given).  Each such image must hold config.sys with
its old or its new text, or, between the delete and the rename, config.tmp
with the new text alone; never config.sys twice, every other file as it
was, and fsck.fat finding no more than lost clusters; and a fresh run on it
must finish the job."""
import hashlib
import itertools
import os
import re
import subprocess
import tempfile

from oracle import corpus, judge, model
from support import regions
from support.runner import HANG, check, run_on
from support.strace import strace, traced_env

# The sample: FAT12, FAT16 and FAT32 of every kind of layout, rewrites with
# and without a stale config.tmp, over one cluster or many, fragmented,
# and creates; laid with room to spare, since the lost clusters a power
# loss leaves may take the room a fresh run needs.
SEEDS = [29, 11, 12, 18, 21, 26, 36, 44, 47, 48, 55, 76]
WRITES = ("pwrite64", "pwritev", "pwritev2", "write", "writev")
FLUSHES = ("fsync", "fdatasync")
CALL = re.compile(r"^\d+\s+(\w+)\((\d+)<([^>]*)>(.*)\)\s+=\s+(-?\d+)")
STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
# The most writes between two flushes whose every set is tried; of more,
# each prefix, each with one left out, and each alone.
EVERY_SET = 6


def unhex(text):
    return bytes.fromhex(text.replace("\\x", ""))


def recorded(program, image, trace):
    """The run's writes to the image and its flushes, in order: ("write",
    offset, bytes) and ("flush",); and the run itself."""
    ran = subprocess.run(strace(trace=trace, calls=",".join(WRITES + FLUSHES)) +
                         ["-xx", "-s", str(1 << 22), "-y", program, "d"],
                         env=traced_env(D=image), stdin=subprocess.DEVNULL,
                         capture_output=True, timeout=HANG * 3)
    events = []
    wanted = os.path.realpath(image).encode()
    with open(trace, encoding="latin-1") as f:
        for line in f:
            call = CALL.match(line.strip())
            if call is None or unhex(call.group(3)) != wanted:
                continue
            name, args, result = call.group(1), call.group(4), int(call.group(5))
            if result < 0:
                continue
            if name in FLUSHES:
                events.append(("flush",))
            elif name in ("pwrite64", "pwritev", "pwritev2"):
                data = b"".join(unhex(s) for s in STRING.findall(args))
                numbers = args.split(",")
                offset = int(numbers[-2 if name == "pwritev2" else -1])
                events.append(("write", offset, data[:result]))
            else:
                events.append(("write", None, b""))
    return ran, events


def groups_of(events):
    """The writes between flushes: a list of lists of (offset, bytes)."""
    found = [[]]
    for event in events:
        if event[0] == "flush":
            found.append([])
        else:
            found[-1].append(event[1:])
    return found


def landed_sets(count):
    """The sets of a group's writes a power loss may leave on the disk."""
    if count <= EVERY_SET:
        return [s for n in range(count + 1) for s in itertools.combinations(range(count), n)]
    every = list(range(count))
    sets = [tuple(every[:n]) for n in range(count + 1)]
    sets += [tuple(i for i in every if i != left) for left in every]
    sets += [(i,) for i in every]
    return list(dict.fromkeys(sets))


def lay_writes(path, writes):
    with open(path, "r+b") as f:
        for offset, data in writes:
            f.seek(offset)
            f.write(data)


def twins(path, offset):
    """How many files of the root folder are named CONFIG.SYS (a volume
    label of that name is none)."""
    mapped = judge.Mapped(path)
    try:
        layout = regions.Layout(mapped, offset)
        return sum(bytes(mapped[at:at + 11]) == b"CONFIG  SYS" and not mapped[at + 11] & 0x08
                   for at in layout.root_entries())
    finally:
        mapped.close()


def survivor(program, name, laid, state, old, new, others):
    """What a power loss left, and what a fresh run makes of it."""
    found = judge.files_of(state, laid.offset)
    sys_, tmp = judge.config_files(found)
    ok = sys_ == old or sys_ == new or (sys_ is None and tmp == new)
    check(name, "config.sys old, new, or the new text in config.tmp alone",
          ok or f"config.sys {sys_!r:.80}, config.tmp {tmp!r:.80}", True)
    check(name, "config.sys once", twins(state, laid.offset) <= 1, True)
    check(name, "other files", judge.others(found), others)
    _, report = judge.fsck(state, laid.offset, laid.length)
    check(name, "fsck.fat finds no more than lost clusters", judge.only_lost_clusters(report)
          or report[-400:], True)
    again = run_on(program, state)
    check(name, "a fresh run", (again.returncode, again.stdout, again.stderr), (0, b"", b""))
    found = judge.files_of(state, laid.offset)
    check(name, "after a fresh run", (judge.config_files(found), judge.others(found)),
          ((new, None), others))
    _, report = judge.fsck(state, laid.offset, laid.length)
    check(name, "fsck.fat after a fresh run", judge.only_lost_clusters(report)
          or report[-400:], True)


def job(program, seed):
    def run():
        with tempfile.TemporaryDirectory() as top:
            laid = corpus.lay_seed(seed, os.path.join(top, "drive.img"), roomy=True)
            name = f"seed {seed} ({laid.why})"
            before = os.path.join(top, "before.img")
            judge.copy(laid.path, before)
            found = judge.files_of(before, laid.offset)
            old = judge.config_files(found)[0]
            others = judge.others(found)
            new = model.rewritten(old)
            ran, events = recorded(program, laid.path, os.path.join(top, "trace"))
            check(name, "the run", (ran.returncode, ran.stdout), (0, b""))
            check(name, "every write at an offset", [e for e in events if e[1:2] == (None,)], [])
            # The writes laid again on the image before make the image after.
            replay = os.path.join(top, "replay.img")
            judge.copy(before, replay)
            groups = groups_of(events)
            lay_writes(replay, [w for g in groups for w in g])
            check(name, "the writes recorded make the image", judge.same_bytes(replay,
                                                                                laid.path), True)
            check(name, "the run flushes", len(groups) > 1, True)
            state = os.path.join(top, "state.img")
            seen = set()
            for g, group in enumerate(groups):
                flushed = [w for earlier in groups[:g] for w in earlier]
                for landed in landed_sets(len(group)):
                    writes = flushed + [group[i] for i in landed]
                    key = hashlib.sha256(repr(writes).encode()).digest()
                    if key in seen:
                        continue
                    seen.add(key)
                    judge.copy(before, state)
                    lay_writes(state, writes)
                    survivor(program, f"{name}, power lost after flush {g} with writes "
                             f"{list(landed)} of {len(group)} since", laid, state, old, new,
                             others)
    return run
