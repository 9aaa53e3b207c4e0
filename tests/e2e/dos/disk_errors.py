#!/usr/bin/env python3
"""Runs BOOTMEND.COM in unicorn's x86 emulator (support/emulated_dos.py)
over a DOS of this file's own: a root folder in memory, the handle
functions of INT 21h on it, and a disk that may be write-protected or
missing.  Such a disk fails a call as DOS fails it: the call first goes to
the INT 24h handler the vector names, with the registers DOS gives it, and
fails (carry set) when the handler answers Fail.  DOSBox reports these
errors without INT 24h, and so cannot show what the program does there.

Each case names the DOS version, the disk, the files before, and what must
come out: the output, how the run ended, the files and their attributes
after; and, where DOS refuses some calls about a name with "access
denied" as a network drive or SHARE may, which calls those are.  Every run must also leave the vector of INT 24h as it found it, may
not change a write-protected or missing disk, and on DOS 3.0 and later must
answer each critical error with Fail, while DOS 2 keeps DOS's own handler
(which here ends the run where it would wait for a key)."""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import PROMPT_A  # noqa: E402
from support.emulated_dos import DOS_HANDLER, DOS_SEGMENT, far, FULL, Machine  # noqa: E402
from support.runner import check, report  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])

READ_ONLY, HIDDEN, SYSTEM, ARCHIVE = 0x01, 0x02, 0x04, 0x20
FAIL = 3
# Error codes in DI, and the answer a failed call gives in AX.
WRITE_PROTECTED, NOT_READY, WRITE_FAULT, FAILED_ON_INT_24 = 0x00, 0x02, 0x0A, 0x53
NOT_FOUND, DENIED, BAD_HANDLE, BAD_FUNCTION = 0x02, 0x05, 0x06, 0x01
# AH for INT 24h: bit 0 a write, bits 1 and 2 the area (2: the folder, 3:
# the files' data), and from DOS 3.0 on the answers allowed: fail, retry,
# ignore.
WRITING, FOLDER_AREA, DATA_AREA, ANSWERS_ALLOWED = 0x01, 0x04, 0x06, 0x38
ERRORS = {"write-protected": WRITE_PROTECTED, "missing": NOT_READY, "bad sectors": WRITE_FAULT}
FIRST_FILE_HANDLE = 5  # 0 to 4 are the standard devices
CONSOLE = 0x80D3  # device information of CON


def dos(major, minor):
    """The version as function 30h gives it: AL major, AH minor."""
    return (minor << 8) | major


def at_least(m, major, minor):
    return (m.dos & 0xFF, m.dos >> 8) >= (major, minor)


# The calls DOS may refuse with "access denied" for a name.
OPEN, ASK_ATTRIBUTES = "open", "ask attributes"


class Disk:
    """Drive A: its root folder as {name: [bytes, attributes]}, whether it
    is "ok", "write-protected", "missing" or has "bad sectors" where a
    file's data would go, and the calls refused for a name, as (call, name)
    pairs."""

    def __init__(self, state, files, denied=()):
        self.state = state
        self.files = {name: [data, attributes] for name, (data, attributes) in files.items()}
        self.denied = set(denied)
        self.handles = {}  # handle: [name, position]
        self.stdin = b"\r\n"
        self.changes = 0

    def snapshot(self):
        return {name: (bytes(data), attributes) for name, (data, attributes) in self.files.items()}


def file_name(m, register="DX", segment="DS"):
    raw = m.memory(segment, m.register(register), 80)
    name = raw[:raw.index(b"\0")].decode("latin-1").upper()
    if not name.startswith("A:\\"):
        m.stop(f"a name on another drive: {name!r}")
        return None
    return name[3:]


def reaches_disk(m, writes, data=False):
    """Whether the call may go on: a missing disk fails every call, a
    write-protected one every write, bad sectors every write of a file's
    data, each first through INT 24h."""
    state = m.disk.state
    if (state == "ok" or (state == "write-protected" and not writes)
            or (state == "bad sectors" and not (writes and data))):
        return True
    ah = (DATA_AREA if data else FOLDER_AREA) | (WRITING if writes else 0)
    if at_least(m, 3, 0):
        ah |= ANSWERS_ALLOWED

    def answered(al):
        if al == FAIL and ah & ANSWERS_ALLOWED:
            m.answer(ax=FAILED_ON_INT_24, failed=True)
        else:
            m.stop(f"the critical-error handler answered {al}")

    m.critical_error(ah, 0, ERRORS[state], answered)
    return False


def refused(m, call, name):
    """Whether DOS answers this call about the name "access denied"."""
    if (call, name) not in m.disk.denied:
        return False
    m.answer(ax=DENIED, failed=True)
    return True


def new_handle(m, name):
    handle = next(h for h in range(FIRST_FILE_HANDLE, 20) if h not in m.disk.handles)
    m.disk.handles[handle] = [name, 0]
    m.answer(ax=handle)


def changed(m):
    m.disk.changes += 1
    if m.disk.state in ("write-protected", "missing"):
        m.stop("a disk that is write-protected or missing was changed")


def create(m):
    name = file_name(m)
    if name is None or not reaches_disk(m, writes=True):
        return
    old = m.disk.files.get(name)
    if old is not None and old[1] & READ_ONLY:
        m.answer(ax=DENIED, failed=True)
        return
    changed(m)
    m.disk.files[name] = [bytearray(), m.register("CX") | ARCHIVE]
    new_handle(m, name)


def open_file(m):
    name = file_name(m)
    if name is None or not reaches_disk(m, writes=False):
        return
    if m.register("AL") != 0:
        m.stop(f"function 3Dh, mode {m.register('AL')}: only reads are opened")
    elif refused(m, OPEN, name):
        pass
    elif name not in m.disk.files:
        m.answer(ax=NOT_FOUND, failed=True)
    else:
        new_handle(m, name)


def close(m):
    handle = m.register("BX")
    if handle in m.disk.handles:
        del m.disk.handles[handle]
        m.answer(ax=0)
    elif handle in (0, 1):
        m.answer(ax=0)
    else:
        m.answer(ax=BAD_HANDLE, failed=True)


def read(m):
    handle, count = m.register("BX"), m.register("CX")
    if handle == 0:
        data, m.disk.stdin = m.disk.stdin[:count], m.disk.stdin[count:]
    elif handle in m.disk.handles:
        name, position = m.disk.handles[handle]
        data = bytes(m.disk.files[name][0][position:position + count])
        m.disk.handles[handle][1] += len(data)
    else:
        m.answer(ax=BAD_HANDLE, failed=True)
        return
    m.emu.mem_write(m.register("DS") * 16 + m.register("DX"), data)
    m.answer(ax=len(data))


def write(m):
    handle, count = m.register("BX"), m.register("CX")
    data = m.memory("DS", m.register("DX"), count)
    if handle == 1:
        m.output += data
    elif handle in m.disk.handles:
        if not reaches_disk(m, writes=True, data=True):
            return
        changed(m)
        name, position = m.disk.handles[handle]
        m.disk.files[name][0][position:position + count] = data
        m.disk.handles[handle][1] += count
    else:
        m.answer(ax=BAD_HANDLE, failed=True)
        return
    m.answer(ax=count)


def position(m):
    handle = m.register("BX")
    if m.register("AL") != 1 or m.register("CX") or m.register("DX"):
        m.stop("function 42h: only the position itself is asked")
    elif handle in m.disk.handles:
        m.answer(ax=m.disk.handles[handle][1], dx=0)
    else:
        m.answer(ax=0, dx=0)  # a device is always at 0


def delete(m):
    name = file_name(m)
    if name is None or not reaches_disk(m, writes=True):
        return
    if name not in m.disk.files:
        m.answer(ax=NOT_FOUND, failed=True)
    elif m.disk.files[name][1] & READ_ONLY:
        m.answer(ax=DENIED, failed=True)
    else:
        changed(m)
        del m.disk.files[name]
        m.answer(ax=0)


def attributes(m):
    setting = m.register("AL") == 1
    name = file_name(m)
    if name is None or not reaches_disk(m, writes=setting):
        return
    if not setting and refused(m, ASK_ATTRIBUTES, name):
        pass
    elif name not in m.disk.files:
        m.answer(ax=NOT_FOUND, failed=True)
    elif setting:
        changed(m)
        m.disk.files[name][1] = m.register("CX")
        m.answer(ax=0)
    else:
        m.answer(ax=0, CX=m.disk.files[name][1])


def device_information(m):
    handle = m.register("BX")
    if m.register("AL") != 0:
        m.stop(f"function 44h, subfunction {m.register('AL'):02X}h")
    elif handle in m.disk.handles:
        m.answer(dx=0x0000)  # a file on drive A
    else:
        m.answer(dx=CONSOLE)


def free_space(m):
    # One sector a cluster, 100 of them free.
    m.answer(ax=1, BX=100, CX=512, dx=720)


def rename(m):
    old, new = file_name(m), file_name(m, "DI", "ES")
    if old is None or new is None or not reaches_disk(m, writes=True):
        return
    if old not in m.disk.files:
        m.answer(ax=NOT_FOUND, failed=True)
    elif new in m.disk.files:
        m.answer(ax=DENIED, failed=True)
    else:
        changed(m)
        m.disk.files[new] = m.disk.files.pop(old)
        m.answer(ax=0)


def commit(m):
    if not at_least(m, 3, 30):
        m.answer(ax=BAD_FUNCTION, failed=True)
    elif reaches_disk(m, writes=True):
        m.answer(ax=0)


def version(m):
    m.answer(ax=m.dos)


def end_with_status(m):
    m.end(f"errorlevel {m.register('AL')}")


DOS_FUNCTIONS = {0x30: version, 0x36: free_space, 0x3C: create, 0x3D: open_file, 0x3E: close,
                 0x3F: read, 0x40: write, 0x42: position, 0x41: delete, 0x43: attributes,
                 0x44: device_information, 0x4C: end_with_status, 0x56: rename, 0x68: commit}

OLD = b"device=himem.sys\r\nfiles=5\r\n"
NEW = b"DEVICE=HIMEM.SYS\r\nFILES=15\r\n"
CREATED = b"FILES=15\r\n"
PROMPT = PROMPT_A.replace("\n", "\r\n").encode()
NO_TEMP = PROMPT + b"Unable ot open Temp file\r\n"
NO_CONFIG = PROMPT + b"Unable to create config.sys\r\n"
NOT_RENAMED = PROMPT + b"Error in renaming temp file. \r\n"
NOT_WRITTEN = PROMPT + b"Error in writing temp file. \r\n"
KEPT_OLD = PROMPT + b"Error in removing old file. \r\nError in renaming temp file. \r\n"
DOS_ASKS = "DOS's own critical-error handler"

# name, DOS version, disk, files before (name: (bytes, attributes)), then
# the output, the ending and the files after (None: as before), and the
# calls refused, where any are.
CASES = [
    # A write-protected or missing disk: the program's own line, status 1.
    ("write-protected, config.sys, DOS 3.30", dos(3, 30), "write-protected",
     {"CONFIG.SYS": (OLD, ARCHIVE)}, NO_TEMP, "errorlevel 1", None),
    ("write-protected, no config.sys, DOS 3.30", dos(3, 30), "write-protected",
     {}, NO_CONFIG, "errorlevel 1", None),
    ("write-protected, config.sys, DOS 3.0", dos(3, 0), "write-protected",
     {"CONFIG.SYS": (OLD, ARCHIVE)}, NO_TEMP, "errorlevel 1", None),
    ("missing disk, DOS 5.0", dos(5, 0), "missing",
     {}, NO_CONFIG, "errorlevel 1", None),
    ("missing disk, DOS 3.30", dos(3, 30), "missing",
     {"CONFIG.SYS": (OLD, ARCHIVE)}, NO_CONFIG, "errorlevel 1", None),
    ("write-protected, config.tmp of a cut-off run", dos(3, 30), "write-protected",
     {"CONFIG.TMP": (NEW, ARCHIVE)}, NOT_RENAMED, "errorlevel 1", None),
    # config.tmp is made, its data cannot be written: it goes again.
    ("bad sectors, DOS 4.0", dos(4, 0), "bad sectors",
     {"CONFIG.SYS": (OLD, ARCHIVE)}, NOT_WRITTEN, "errorlevel 1", None),
    # DOS 2 has no Fail: its own handler asks, as before.
    ("write-protected, config.sys, DOS 2.11", dos(2, 11), "write-protected",
     {"CONFIG.SYS": (OLD, ARCHIVE)}, PROMPT, DOS_ASKS, None),
    ("missing disk, DOS 2.0", dos(2, 0), "missing",
     {}, PROMPT, DOS_ASKS, None),
    ("bad sectors, DOS 2.11", dos(2, 11), "bad sectors",
     {"CONFIG.SYS": (OLD, ARCHIVE)}, PROMPT, DOS_ASKS,
     {"CONFIG.SYS": (OLD, ARCHIVE), "CONFIG.TMP": (b"", ARCHIVE)}),
    # The new file keeps hidden and system, never read-only; archive is set.
    ("plain config.sys", dos(3, 30), "ok",
     {"CONFIG.SYS": (OLD, 0)}, PROMPT, "errorlevel 0", {"CONFIG.SYS": (NEW, ARCHIVE)}),
    ("hidden and system config.sys", dos(3, 30), "ok",
     {"CONFIG.SYS": (OLD, HIDDEN | SYSTEM | ARCHIVE)}, PROMPT, "errorlevel 0",
     {"CONFIG.SYS": (NEW, HIDDEN | SYSTEM | ARCHIVE)}),
    ("hidden config.sys without archive", dos(6, 22), "ok",
     {"CONFIG.SYS": (OLD, HIDDEN)}, PROMPT, "errorlevel 0",
     {"CONFIG.SYS": (NEW, HIDDEN | ARCHIVE)}),
    ("system config.sys, DOS 2.0", dos(2, 0), "ok",
     {"CONFIG.SYS": (OLD, SYSTEM)}, PROMPT, "errorlevel 0",
     {"CONFIG.SYS": (NEW, SYSTEM | ARCHIVE)}),
    ("read-only, hidden and system config.sys", dos(3, 30), "ok",
     {"CONFIG.SYS": (OLD, READ_ONLY | HIDDEN | SYSTEM)}, KEPT_OLD, "errorlevel 1",
     {"CONFIG.SYS": (OLD, READ_ONLY | HIDDEN | SYSTEM),
      "CONFIG.TMP": (NEW, HIDDEN | SYSTEM | ARCHIVE)}),
    ("no config.sys", dos(3, 30), "ok",
     {}, PROMPT, "errorlevel 0", {"CONFIG.SYS": (CREATED, ARCHIVE)}),
    # A config.sys DOS will not open, nor say whether it is there, is
    # never created over: only a name DOS does not find may be.
    ("config.sys neither opened nor its attributes told", dos(5, 0), "ok",
     {"CONFIG.SYS": (OLD, ARCHIVE)}, NO_CONFIG, "errorlevel 1", None,
     {(OPEN, "CONFIG.SYS"), (ASK_ATTRIBUTES, "CONFIG.SYS")}),
    ("config.sys opened but its attributes not told", dos(5, 0), "ok",
     {"CONFIG.SYS": (OLD, ARCHIVE)}, NOT_WRITTEN, "errorlevel 1", None,
     {(ASK_ATTRIBUTES, "CONFIG.SYS")}),
]


def run_case(image, name, version, state, before, output, ending, after, denied=()):
    m = Machine(image, "386", version, FULL, b" a", DOS_FUNCTIONS)
    m.disk = Disk(state, before, denied)
    m.run()
    for problem in m.problems:
        check(name, "run", problem, None)
    check(name, "output", m.output, output)
    check(name, "ending", m.ending, ending)
    check(name, "files", m.disk.snapshot(), before if after is None else after)
    if state in ("write-protected", "missing"):
        check(name, "changes to the disk", m.disk.changes, 0)
    dos_own = far(DOS_SEGMENT, DOS_HANDLER)
    if ending != DOS_ASKS:
        check(name, "INT 24h at the end", f"{m.vector(0x24):08X}", f"{dos_own:08X}")
    dos_3 = at_least(m, 3, 0)
    installed = [address for number, address in m.vectors_set
                 if number == 0x24 and address != dos_own]
    check(name, "own handler installed", bool(installed), dos_3)
    if state != "ok" and dos_3:
        check(name, "answered Fail to every critical error",
              bool(m.answers) and all(al == FAIL for al in m.answers), True)
    elif not dos_3:
        check(name, "critical errors the program answered", m.answers, [])


def main():
    with open(PROGRAM, "rb") as f:
        image = f.read()
    for case in CASES:
        run_case(image, *case)
    return report(f"dos disk errors: {len(CASES)} cases")


if __name__ == "__main__":
    sys.exit(main())
