#!/usr/bin/env python3
"""Runs BOOTMEND.COM on machines it cannot go on with, in unicorn's x86
emulator in real mode (support/emulated_dos.py), with the few INT 21h
functions its startup may ask answered here.

Every instruction that runs is checked against what the processor has, and
no file or console function may be called: on an 8086 or a 286, on DOS 1
and in a segment too small the program must stop at once with its message,
and the vector of INT 24h is DOS's at the end of every run."""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.emulated_dos import (DOS_HANDLER, DOS_SEGMENT, ENTRY_FLAGS, far, FULL,  # noqa: E402
                                  Machine)
from support.runner import FAILURES, report  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
IOPL_NT = 0x7000  # what the processor test sets on a 386, and must restore

NEEDS_386 = b"BOOTMEND needs a 386 or later processor\r\n"
NEEDS_DOS_2 = b"BOOTMEND needs DOS 2.0 or later\r\n"
NO_MEMORY = b"Not enough memory for BOOTMEND\r\n"
USAGE = b"Usage BOOTMEND A\r\n"
SMALL = None  # the file and 256 bytes more: no room for its data and stack


def dos_version(m):
    if m.dos == 0:
        m.answer(ax=m.register("AX") & 0xFF00)  # DOS 1: AL 0, as for any unknown call
    else:
        m.answer(ax=m.dos, failed=False)


def print_text(m):
    text = m.memory("DS", m.register("DX"), 256)
    if b"$" not in text:
        m.stop("function 09h: no $ within 256 bytes")
        return
    m.output += text[:text.index(b"$")]


def end_with_status(m):
    if m.dos == 0:
        m.stop("function 4Ch on DOS 1, which has none")
        return
    m.end(f"function 4Ch, errorlevel {m.register('AL')}")


def end_dos_1(m):
    m.end("function 00h")


def on_standard_output(m):
    """Whether the call is about handle 1; the usage run needs no other."""
    if m.register("BX") == 1:
        return True
    m.stop(f"function {m.register('AH'):02X}h on handle {m.register('BX')}")
    return False


def write(m):
    if on_standard_output(m):
        m.output += m.memory("DS", m.register("DX"), m.register("CX"))
        m.answer(ax=m.register("CX"))


def position(m):
    if on_standard_output(m):
        m.answer(ax=0, dx=0)  # a device is always at 0


def device_information(m):
    if m.register("AL") != 0:
        m.stop(f"function 44h, subfunction {m.register('AL'):02X}h")
    elif on_standard_output(m):
        m.answer(dx=0x80D3)  # a device: the console's output


DOS_FUNCTIONS = {0x00: end_dos_1, 0x09: print_text, 0x30: dos_version, 0x4C: end_with_status,
                 0x40: write, 0x42: position, 0x44: device_information}
# The functions that the ones that stop at once call, in order.
ASKS_AND_STOPS = [0x30, 0x09, 0x4C]

# name, processor, DOS version (AL major, AH minor), top of memory, tail,
# then what must come out, the ending, and the INT 21h functions called.
CASES = [
    ("8088 on DOS 2.0", "8086", 0x0002, FULL, b" A",
     NEEDS_386, "function 4Ch, errorlevel 1", ASKS_AND_STOPS),
    ("286 on DOS 3.30", "286", 0x1E03, FULL, b" A",
     NEEDS_386, "function 4Ch, errorlevel 1", ASKS_AND_STOPS),
    ("8088 on DOS 1.10", "8086", 0, FULL, b" A",
     NEEDS_DOS_2, "INT 20h", [0x30, 0x09]),
    ("386 on DOS 1.10", "386", 0, FULL, b" A",
     NEEDS_DOS_2, "INT 20h", [0x30, 0x09]),
    ("386, too little memory", "386", 0x0005, SMALL, b" A",
     NO_MEMORY, "function 4Ch, errorlevel 1", ASKS_AND_STOPS),
    ("386, 64 KB", "386", 0x0002, FULL, b"",
     USAGE, "function 4Ch, errorlevel 1", None),
    ("386, 16 KB", "386", 0x0005, 0x4000, b"",
     USAGE, "function 4Ch, errorlevel 1", None),
]


def run_case(image, name, processor, dos, top, tail, output, ending, functions):
    if top is SMALL:
        top = (0x100 + len(image) + 0x100 + 15) // 16 * 16
    m = Machine(image, processor, dos, top, tail, DOS_FUNCTIONS)
    m.run()
    problems = [f"{name}: {p}" for p in m.problems]
    if m.output != output:
        problems.append(f"{name}: output {m.output!r}, expected {output!r}")
    if m.ending != ending:
        problems.append(f"{name}: ended by {m.ending}, expected {ending}")
    if m.flags_at_end is not None and m.flags_at_end & IOPL_NT != ENTRY_FLAGS & IOPL_NT:
        problems.append(f"{name}: FLAGS {m.flags_at_end:04X} at the end: IOPL or NT changed")
    if m.vector(0x24) != far(DOS_SEGMENT, DOS_HANDLER):
        problems.append(f"{name}: INT 24h left at {m.vector(0x24):08X}")
    if m.functions[:1] != [0x30]:
        problems.append(f"{name}: the DOS version was not asked first")
    if functions is not None and m.functions != functions:
        called = " ".join(f"{f:02X}h" for f in m.functions[:12])
        problems.append(f"{name}: called {called}")
    return problems


def main():
    with open(PROGRAM, "rb") as f:
        image = f.read()
    for case in CASES:
        FAILURES.extend(run_case(image, *case))
    return report(f"dos old machines, {len(CASES)} cases")


sys.exit(main())
