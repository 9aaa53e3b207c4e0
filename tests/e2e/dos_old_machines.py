#!/usr/bin/env python3
"""Runs BOOTMEND.COM on machines it cannot go on with, in unicorn's x86
emulator in real mode, with a program segment as DOS makes one and the few
INT 21h functions its startup may ask answered here.

The emulated processor is a modern one; an older one is made of it where
the startup tells them apart: the word each PUSHF stores gets bits 12 to 15
set (an 8086, 8088, V20 or V30) or clear (a 286 in real mode).  Every
instruction that runs is checked against what that processor has, and no
file or console function may be called: on an 8086 or a 286, on DOS 1 and
in a segment too small the program must stop at once with its message."""
import os
import sys

SYSTEM_PYTHON = "/usr/bin/python3"


def need_unicorn():
    """The unicorn module; Debian's python3-unicorn is there for the system's
    python3 only, so a run under another python3 moves over to that one."""
    try:
        import unicorn  # noqa: PLC0415 - only where it is installed
        return unicorn
    except ImportError as e:
        failure = e
    if (os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON)
            and os.access(SYSTEM_PYTHON, os.X_OK)):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])
    # What the import said: the module itself, or something it needs.
    reason = f"python3-unicorn cannot be loaded ({failure}; see tools/packages/dos.txt)"
    if os.environ.get("CI"):
        print("FAIL", reason)
        sys.exit(1)
    print(reason + ": skipped")
    sys.exit(77)


uc = need_unicorn()
from unicorn import x86_const as x86  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
SEGMENT = 0x1000  # where DOS put the program segment prefix
BASE = SEGMENT * 16
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}
# First bytes an instruction must not have on each processor: the 386's
# operand and address size, FS and GS, the 0Fh group (the 286's are for
# protected mode), ARPL; and on an 8086 the 186's additions as well.
NOT_ON_286 = {0x0F, 0x63, 0x64, 0x65, 0x66, 0x67}
NOT_ON_8086 = NOT_ON_286 | set(range(0x60, 0x70)) | {0xC0, 0xC1, 0xC8, 0xC9}
FORBIDDEN = {"8086": NOT_ON_8086, "286": NOT_ON_286, "386": set()}
# PUSHF on each processor: the bits 12 to 15 it stores (None: as they are).
FLAGS_HIGH = {"8086": 0xF000, "286": 0x0000, "386": None}
CARRY = 1
IOPL_NT = 0x7000  # what the processor test sets on a 386, and must restore
ENTRY_FLAGS = 0x0202  # interrupts on
STEP_LIMIT = 200000

NEEDS_386 = b"BOOTMEND needs a 386 or later processor\r\n"
NEEDS_DOS_2 = b"BOOTMEND needs DOS 2.0 or later\r\n"
NO_MEMORY = b"Not enough memory for BOOTMEND\r\n"
USAGE = b"Usage BOOTMEND A\r\n"
FULL = 0x10000
SMALL = None  # the file and 256 bytes more: no room for its data and stack


class Machine:
    """One run: the processor, the DOS version as function 30h gives it
    (0 for DOS 1), the top of the memory DOS gave, and the command tail."""

    def __init__(self, image, processor, dos, top, tail):
        self.processor = processor
        self.dos = dos
        self.top = top
        self.output = b""
        self.functions = []
        self.ending = None
        self.flags_at_end = None
        self.problems = []
        self.pushf_at = None
        self.steps = 0
        self.emu = uc.Uc(uc.UC_ARCH_X86, uc.UC_MODE_16)
        self.emu.mem_map(0, 0x100000)
        psp = bytearray(0x100)
        psp[0:2] = b"\xcd\x20"  # INT 20h, where a RET from the program goes
        psp[2:4] = ((BASE + top) // 16).to_bytes(2, "little")
        psp[0x80] = len(tail)
        psp[0x81:0x82 + len(tail)] = tail + b"\r"
        self.emu.mem_write(BASE, bytes(psp) + image)
        for register in (x86.UC_X86_REG_CS, x86.UC_X86_REG_DS, x86.UC_X86_REG_ES,
                         x86.UC_X86_REG_SS):
            self.emu.reg_write(register, SEGMENT)
        # DOS pushes a zero word, so that a RET reaches the INT 20h at 0.
        self.emu.reg_write(x86.UC_X86_REG_SP, top - 2)
        self.emu.reg_write(x86.UC_X86_REG_EFLAGS, ENTRY_FLAGS)
        self.emu.hook_add(uc.UC_HOOK_CODE, self.on_instruction)
        self.emu.hook_add(uc.UC_HOOK_INTR, self.on_interrupt)
        if top < FULL:  # unicorn reads an empty range as all memory
            self.emu.hook_add(uc.UC_HOOK_MEM_WRITE, self.on_write_beyond,
                              begin=BASE + top, end=BASE + FULL - 1)

    def run(self):
        try:
            self.emu.emu_start(BASE + 0x100, 0xFFFFF, count=STEP_LIMIT)
        except uc.UcError as e:
            self.problems.append(f"stopped by {e} at {self.where()}")
        if self.ending is None and not self.problems:
            self.problems.append(f"did not end within {STEP_LIMIT} instructions")

    def register(self, name):
        return self.emu.reg_read(getattr(x86, "UC_X86_REG_" + name))

    def where(self):
        return f"{self.register('CS'):04X}:{self.register('IP'):04X}"

    def stop(self, problem):
        self.problems.append(problem)
        self.emu.emu_stop()

    def on_instruction(self, emu, address, size, _):
        self.fix_pushf()
        code = emu.mem_read(address, size)
        first = next((b for b in code if b not in PREFIXES), None)
        if first in FORBIDDEN[self.processor]:
            self.stop(f"ran {code.hex()} at {self.where()}, which the {self.processor} lacks")
        elif first == 0x9C:
            self.pushf_at = self.register("SP") - 2

    def fix_pushf(self):
        """Gives the word the last PUSHF stored the older processor's bits."""
        if self.pushf_at is None:
            return
        high = FLAGS_HIGH[self.processor]
        address = BASE + self.pushf_at
        if high is not None:
            word = int.from_bytes(self.emu.mem_read(address, 2), "little")
            self.emu.mem_write(address, ((word & 0x0FFF) | high).to_bytes(2, "little"))
        self.pushf_at = None

    def on_write_beyond(self, _emu, _access, address, size, _value, _):
        self.stop(f"wrote {size} bytes at {address - BASE:04X}h, past the memory DOS gave")

    def on_interrupt(self, emu, number, _):
        self.fix_pushf()
        if number == 0x20:
            self.end("INT 20h")
            return
        if number != 0x21:
            self.stop(f"INT {number:02X}h at {self.where()}")
            return
        function = self.register("AH")
        self.functions.append(function)
        answer = DOS_FUNCTIONS.get(function)
        if answer is None:
            self.stop(f"called INT 21h function {function:02X}h at {self.where()}")
            return
        answer(self)

    def end(self, how):
        if self.register("CS") != SEGMENT:
            self.problems.append(f"{how} with CS {self.register('CS'):04X}, not at the PSP")
        self.ending = how
        self.flags_at_end = self.register("EFLAGS")
        self.emu.emu_stop()

    def answer(self, ax=None, dx=None, failed=False):
        if ax is not None:
            self.emu.reg_write(x86.UC_X86_REG_AX, ax)
        if dx is not None:
            self.emu.reg_write(x86.UC_X86_REG_DX, dx)
        flags = self.register("EFLAGS") & ~CARRY
        self.emu.reg_write(x86.UC_X86_REG_EFLAGS, flags | (CARRY if failed else 0))

    def memory(self, segment_register, offset, count):
        return bytes(self.emu.mem_read(self.register(segment_register) * 16 + offset, count))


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
    m = Machine(image, processor, dos, top, tail)
    m.run()
    problems = [f"{name}: {p}" for p in m.problems]
    if m.output != output:
        problems.append(f"{name}: output {m.output!r}, expected {output!r}")
    if m.ending != ending:
        problems.append(f"{name}: ended by {m.ending}, expected {ending}")
    if m.flags_at_end is not None and m.flags_at_end & IOPL_NT != ENTRY_FLAGS & IOPL_NT:
        problems.append(f"{name}: FLAGS {m.flags_at_end:04X} at the end: IOPL or NT changed")
    if m.functions[:1] != [0x30]:
        problems.append(f"{name}: the DOS version was not asked first")
    if functions is not None and m.functions != functions:
        called = " ".join(f"{f:02X}h" for f in m.functions[:12])
        problems.append(f"{name}: called {called}")
    return problems


def main():
    with open(PROGRAM, "rb") as f:
        image = f.read()
    failures = []
    for case in CASES:
        failures += run_case(image, *case)
    for failure in failures:
        print("FAIL", failure)
    print(f"dos old machines: {len(CASES)} cases,", "failed" if failures else "passed")
    return 1 if failures else 0


sys.exit(main())
