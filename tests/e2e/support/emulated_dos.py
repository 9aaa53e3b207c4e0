"""BOOTMEND.COM in unicorn's x86 emulator in real mode, with a program
segment prefix and interrupt vectors as DOS makes them, and the INT 21h
functions a runner answers.

The emulated processor is a modern one; an older one is made of it where
the startup tells them apart: the word each PUSHF stores gets bits 12 to 15
set (an 8086, 8088, V20 or V30) or clear (a 286 in real mode).  Every
instruction that runs is checked against what that processor has.

DOS's own code lives in a segment of its own: the critical-error handler
that the vector of INT 24h names at the start (it would ask "Abort, Retry,
Fail?" and wait for a key, so reaching it ends the run), and the place a
handler's IRET returns to when a runner's function raised a critical
error."""
import os
import sys

from support.runner import missing_tool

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
    missing_tool(f"python3-unicorn cannot be loaded ({failure}; see tools/packages/dos.txt)")


uc = need_unicorn()
from unicorn import x86_const as x86  # noqa: E402

SEGMENT = 0x1000  # where DOS put the program segment prefix
BASE = SEGMENT * 16
DOS_SEGMENT = 0xF000
HANDLER_RETURN = 0x0000  # INT FEh: a critical-error handler has returned
DOS_HANDLER = 0x0100  # INT FDh: DOS's own critical-error handler
DEVICE_HEADER = 0x0200  # a block device's, for BP:SI
RETURNED, ASKED = 0xFE, 0xFD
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
ENTRY_FLAGS = 0x0202  # interrupts on
STEP_LIMIT = 2000000
FULL = 0x10000
# What a critical-error handler must leave as it found it.
KEPT_BY_HANDLER = ("BX", "CX", "DX", "DS", "ES", "SS", "SP")
ALL_REGISTERS = ("AX", "BX", "CX", "DX", "SI", "DI", "BP", "SP",
                 "DS", "ES", "SS", "CS", "IP", "EFLAGS")


def far(segment, offset):
    return (segment << 16) | offset


class Machine:
    """One run: the processor, the DOS version as function 30h gives it
    (AL major, AH minor; 0 for DOS 1), the top of the memory DOS gave, the
    command tail, and the INT 21h functions by number (each called with the
    machine)."""

    def __init__(self, image, processor, dos, top, tail, functions):
        self.processor = processor
        self.dos = dos
        self.top = top
        self.dos_functions = {0x25: set_vector, 0x35: get_vector, **functions}
        self.output = b""
        self.functions = []
        self.ending = None
        self.flags_at_end = None
        self.problems = []
        self.pushf_at = None
        self.vectors_set = []  # (number, far address) of each function 25h
        self.answers = []  # what each critical-error handler returned in AL
        self.on_answer = None
        self.before_handler = None
        self.emu = uc.Uc(uc.UC_ARCH_X86, uc.UC_MODE_16)
        self.emu.mem_map(0, 0x100000)
        dos_code = DOS_SEGMENT * 16
        self.emu.mem_write(dos_code + HANDLER_RETURN, bytes([0xCD, RETURNED]))
        self.emu.mem_write(dos_code + DOS_HANDLER, bytes([0xCD, ASKED]))
        # A block device: bit 15 of its attributes clear.
        self.emu.mem_write(dos_code + DEVICE_HEADER, b"\xff" * 4 + b"\x00" * 14)
        self.set_vector_at(0x24, far(DOS_SEGMENT, DOS_HANDLER))
        psp = bytearray(0x100)
        psp[0:2] = b"\xcd\x20"  # INT 20h, where a RET from the program goes
        psp[2:4] = ((BASE + top) // 16).to_bytes(2, "little")
        # DOS keeps the vectors of INT 22h to 24h here, to set them back
        # when the program ends.
        psp[0x0A:0x16] = self.emu.mem_read(0x22 * 4, 12)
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

    def set_register(self, name, value):
        self.emu.reg_write(getattr(x86, "UC_X86_REG_" + name), value)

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
        address = self.register("SS") * 16 + self.pushf_at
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
        elif number == ASKED and self.register("CS") == DOS_SEGMENT:
            # A batch file would wait here for a key.
            self.ending = "DOS's own critical-error handler"
            self.emu.emu_stop()
        elif number == RETURNED and self.register("CS") == DOS_SEGMENT:
            self.handler_returned()
        elif number != 0x21:
            self.stop(f"INT {number:02X}h at {self.where()}")
        else:
            function = self.register("AH")
            self.functions.append(function)
            answer = self.dos_functions.get(function)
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

    def answer(self, ax=None, dx=None, failed=False, **others):
        if ax is not None:
            self.set_register("AX", ax)
        if dx is not None:
            self.set_register("DX", dx)
        for name, value in others.items():
            self.set_register(name, value)
        flags = self.register("EFLAGS") & ~CARRY
        self.set_register("EFLAGS", flags | (CARRY if failed else 0))

    def memory(self, segment_register, offset, count):
        return bytes(self.emu.mem_read(self.register(segment_register) * 16 + offset, count))

    def vector(self, number):
        entry = int.from_bytes(self.emu.mem_read(number * 4, 4), "little")
        return far(entry >> 16, entry & 0xFFFF)

    def set_vector_at(self, number, address):
        entry = ((address >> 16) << 16) | (address & 0xFFFF)
        self.emu.mem_write(number * 4, entry.to_bytes(4, "little"))

    def critical_error(self, ah, drive, code, on_answer):
        """Calls the INT 24h handler as DOS does when a disk fails the call
        in progress: AH says how (bit 7 clear: a disk; bit 0: a write; bits
        1 and 2: the area; bits 3, 4 and 5: fail, retry and ignore allowed),
        AL is the drive (0 for A), DI the error code and BP:SI the device's
        header.  on_answer(al) answers the call once the handler returns."""
        self.before_handler = {r: self.register(r) for r in ALL_REGISTERS}
        self.on_answer = on_answer
        sp = self.register("SP") - 6
        frame = (HANDLER_RETURN, DOS_SEGMENT, self.register("EFLAGS") & 0xFFFF)
        self.emu.mem_write(self.register("SS") * 16 + sp,
                           b"".join(word.to_bytes(2, "little") for word in frame))
        self.set_register("SP", sp)
        self.set_register("AX", (ah << 8) | drive)
        self.set_register("DI", code)
        self.set_register("BP", DOS_SEGMENT)
        self.set_register("SI", DEVICE_HEADER)
        handler = self.vector(0x24)
        self.set_register("CS", handler >> 16)
        self.set_register("IP", handler & 0xFFFF)

    def handler_returned(self):
        before = self.before_handler
        al = self.register("AL")
        self.answers.append(al)
        changed = [r for r in KEPT_BY_HANDLER if self.register(r) != before[r]]
        if changed:
            self.problems.append("the critical-error handler changed " + " ".join(changed))
        for name in ALL_REGISTERS:
            self.set_register(name, before[name])
        self.on_answer(al)


def set_vector(m):
    m.vectors_set.append((m.register("AL"), far(m.register("DS"), m.register("DX"))))
    m.set_vector_at(m.register("AL"), m.vectors_set[-1][1])


def get_vector(m):
    address = m.vector(m.register("AL"))
    m.answer(BX=address & 0xFFFF, ES=address >> 16)
