"""FreeDOS booted in QEMU (TCG) for BOOTMEND.COM on a real DOS kernel.

tests/fixtures/freedos/freedos722.img is a FreeDOS boot floppy (kernel
2040, FreeCOM, ATTRIB; its README says where it comes from), never changed:
each boot works on a copy of it, cut down to the kernel, the shell and
ATTRIB, whose AUTOEXEC.BAT only calls C:\\RUN.BAT.  Drive C: is a hard
disk of the run's own that holds the program, RUN.BAT, the input and the
small helpers below; what a boot found is written there too (OUT.TXT,
ST.TXT, SCREEN.BIN, ...), and read back with mtools once QEMU has ended.  The drive
under test is the boot floppy itself (A:), a second floppy (B:) or a second
hard disk (D:).  The last line of RUN.BAT runs EXIT.COM, which flushes
DOS's buffers and ends QEMU through its debug-exit port; a boot that does
not end so within its limit (a program waiting for a key, DOS asking
"Abort, Retry, Fail?") is killed and is a failure."""
import os
import shutil
import struct
import subprocess
import time

from support import disks
from support.dosbox import DOS_NAMES, STATUS_LINES
from support.qmp import Qmp
from support.mtools import tool
from support.runner import need_tools
from support.volumes import Volume

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
FIXTURE = os.path.join(TOP, "tests", "fixtures", "freedos", "freedos722.img")
QEMU = "qemu-system-i386"
# What the cut-down boot floppy keeps.
BOOT_FILES = ("KERNEL.SYS", "COMMAND.COM", "AUTOEXEC.BAT", "FDOS")
ATTRIB = "A:\\FDOS\\ATTRIB.COM"
# QEMU's status when EXIT.COM ends it: the byte it writes, doubled, plus 1.
EXIT_BYTE = 0x10
EXITED = EXIT_BYTE * 2 + 1
TIMEOUT = 60

# Flushes DOS's buffers (INT 21h, AH 0Dh), then writes EXIT_BYTE to the
# debug-exit port F4h, and waits there.
EXIT_COM = bytes([0xB4, 0x0D, 0xCD, 0x21, 0xB0, EXIT_BYTE, 0xE6, 0xF4, 0xEB, 0xFE])
# Writes the 4000 bytes of the text screen (B800:0000, a character and its
# colour each) to standard output.
SCREEN_COM = bytes([0x1E, 0xB8, 0x00, 0xB8, 0x8E, 0xD8, 0xB4, 0x40, 0xBB, 0x01, 0x00,
                    0xB9, 0xA0, 0x0F, 0x31, 0xD2, 0xCD, 0x21, 0x1F, 0xB8, 0x00, 0x4C, 0xCD, 0x21])


def need_freedos():
    need_tools((QEMU, "mformat", "mcopy", "mdel", "mdeltree", "mattrib", "mdir", "mkfs.fat",
                "fsck.fat"), "the packages of tools/packages/kernel.txt")


def boot_floppy(path):
    """A copy of the FreeDOS floppy cut down to BOOT_FILES, whose
    AUTOEXEC.BAT calls C:\\RUN.BAT; as a Volume of DOS names."""
    shutil.copy(FIXTURE, path)
    os.chmod(path, 0o644)
    volume = Volume(path, 0, os.path.getsize(path), env=DOS_NAMES)
    for name, entry in volume.entries().items():
        if name in BOOT_FILES:
            continue
        if entry["bytes"] is None:
            tool("mdeltree", "-i", path, "::" + name, env=DOS_NAMES)
        else:
            tool("mdel", "-i", path, "::" + name, env=DOS_NAMES)
    for name in ("EDIT.EXE", "HIMEM.EXE", "XCOPY.EXE"):
        tool("mdel", "-i", path, "::FDOS/" + name, env=DOS_NAMES)
    # The kernel's own settings, at its start: no wait for F5 or F8 before
    # CONFIG.SYS (SkipConfigSeconds, 2 as it comes, -1: none).
    kernel = bytearray(tool("mtype", "-i", path, "::KERNEL.SYS", env=DOS_NAMES))
    if kernel[2:8] != b"CONFIG" or kernel[12] != 2:
        raise RuntimeError("KERNEL.SYS has no settings where FreeDOS 2040 keeps them")
    kernel[12] = 0xFF
    volume.put("KERNEL.SYS", bytes(kernel), "rs")
    volume.put("AUTOEXEC.BAT", b"@C:\\RUN.BAT\r\n")
    return volume


# The geometry QEMU and SeaBIOS give a small IDE disk, which FreeDOS reads
# its partition table by.
HEADS, SECTORS = 16, 63


def chs(lba):
    cylinder, rest = divmod(lba, HEADS * SECTORS)
    head, sector = divmod(rest, SECTORS)
    return bytes([head, (sector + 1) | ((cylinder >> 8) << 6), cylinder & 0xFF])


def hard_disk(path, cylinders=32):
    """A hard disk of one FAT16 partition from its first track on, its
    table and boot sector in the geometry DOS reads them by."""
    total = cylinders * HEADS * SECTORS
    disks.sparse_file(path, total * 512)
    mbr = bytearray(512)
    mbr[446:462] = struct.pack("<B3sB3sII", 0x80, chs(SECTORS), 0x06, chs(total - 1), SECTORS,
                               total - SECTORS)
    mbr[510:512] = b"\x55\xaa"
    with open(path, "r+b") as f:
        f.write(mbr)
    disks.mkfs(path, (total - SECTORS) // 2, "-F", "16", "-s", "1", "-g", f"{HEADS}/{SECTORS}",
               "-D", "0x80", offset_sectors=SECTORS)
    return Volume(path, SECTORS * 512, (total - SECTORS) * 512, env=DOS_NAMES)


def floppy(path):
    disks.floppy(1440)(path)
    return Volume(path, 0, 1440 * 1024, env=DOS_NAMES)


def batch(lines):
    """RUN.BAT: C: made the current drive, the lines, EXIT.COM."""
    text = "\r\n".join(["@ECHO OFF", "C:", *lines, "C:\\EXIT.COM"]) + "\r\n"
    return text.encode("latin-1")


def run_lines(tail, stdin="IN.TXT"):
    """The program's run with its output, input and errorlevel in
    OUT.TXT, stdin and ST.TXT."""
    return [f"C:\\BOOTMEND.COM{tail} > OUT.TXT < {stdin}"] + STATUS_LINES.splitlines()


class Boot:
    """One boot of FreeDOS: the copy of the boot floppy (A:), the run's
    hard disk (C:), and the drives given: B: a floppy image (read_only: the
    write-protect tab) or, with no image, an empty drive; D: a hard disk
    image."""

    def __init__(self, top, program):
        self.top = top
        self.a = boot_floppy(os.path.join(top, "a.img"))
        self.c = hard_disk(os.path.join(top, "c.img"))
        self.c.put("BOOTMEND.COM", open_bytes(program))
        self.c.put("EXIT.COM", EXIT_COM)
        self.c.put("SCREEN.COM", SCREEN_COM)
        self.drives = []

    def floppy_b(self, path=None, read_only=False):
        drive = "if=floppy,index=1" + (f",file={path},format=raw" if path else "")
        self.drives += ["-drive", drive + (",readonly=on" if read_only else "")]

    def hard_disk_d(self, path, read_only=False):
        """D: the image as a second hard disk: on the IDE bus, or, write
        protected, a virtio disk that the BIOS serves (QEMU's IDE disks
        cannot be read-only), whose writes fail as a write-protected
        disk's do."""
        if read_only:
            self.drives += ["-drive", f"if=none,id=d,file={path},format=raw,readonly=on",
                            "-device", "virtio-blk-pci,drive=d"]
        else:
            self.drives += ["-drive", f"if=ide,index=1,file={path},format=raw"]

    def run(self, lines, stdin=b""):
        """Boots with RUN.BAT of those lines and IN.TXT of stdin; returns
        what the batch left on C:, by name."""
        if not any(arg.startswith("if=floppy,index=1") for arg in self.drives):
            # A second drive with a blank floppy: the BIOS's probe of an
            # empty one takes seconds of the guest's time.
            self.floppy_b(floppy(os.path.join(self.top, "blank-b.img")).path)
        self.c.put("RUN.BAT", batch(lines))
        self.c.put("IN.TXT", stdin)
        command = [QEMU, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
                   "-machine", "pc,accel=tcg", "-m", "16", "-vga", "std", "-net", "none",
                   # The guest's clock counts its instructions (16 ns each),
                   # not the host's time: on a loaded host, FreeDOS's disk
                   # probe at boot, timed by the host's clock, hangs now
                   # and then.
                   "-icount", "shift=4,sleep=off",
                   "-boot", "a", "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
                   "-drive", f"if=floppy,index=0,file={self.a.path},format=raw",
                   "-drive", f"if=ide,index=0,file={self.c.path},format=raw", *self.drives]
        qmp = os.path.join(self.top, "qmp.sock")
        command += ["-qmp", f"unix:{qmp},server=on,wait=off"]
        p = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        try:
            _, errors = p.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            shown = self.screen_of_running(qmp)
            p.kill()
            p.communicate()
            raise RuntimeError(f"FreeDOS did not end within {TIMEOUT} s; the end of its "
                               "screen: " + " | ".join([line for line in shown if line][-6:]))
        if p.returncode != EXITED:
            raise RuntimeError(f"QEMU ended with status {p.returncode}, not by EXIT.COM: "
                               f"{errors.decode(errors='replace').strip()[-300:]}")
        return self.c.files()

    def screen_of_running(self, qmp):
        """The text screen of the QEMU still running, read from its memory
        through the monitor."""
        dump = os.path.join(self.top, "screen.bin")
        try:
            monitor = Qmp(qmp, time.monotonic() + 10)
            said = monitor.execute("human-monitor-command",
                                   **{"command-line": f"memsave 0xb8000 4000 \"{dump}\""})
            if said:
                return [f"(not read: {said.strip()})"]
            return screen_text(open_bytes(dump))
        except (OSError, RuntimeError) as e:
            return [f"(not read: {e})"]


def open_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def screen_text(dump):
    """The characters of a text screen's dump (SCREEN.COM), line by line."""
    chars = dump[0::2].decode("cp437")
    return [chars[i:i + 80].rstrip() for i in range(0, len(chars), 80)]
