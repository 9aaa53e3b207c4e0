#!/usr/bin/env python3
"""Runs the Linux program on the disk files of emulators and virtual
machines, made by qemu-img from a FAT floppy image.

A format that is not raw (qcow2, VDI, VMDK, VHDX, a dynamic or
differencing VHD) is named in the line that says why the drive cannot be
used, and the file is left unchanged byte for byte.  A fixed VHD is raw
data with a footer: it is fixed like a raw image, and its footer is never
written; one whose volume claims the footer's sector is refused.  A qcow2 disk exported as a raw file by qemu-storage-daemon
through FUSE is fixed through that export; qemu-img check then finds the
qcow2 sound, and config.sys reads back through a second export."""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import NEW, OLD  # noqa: E402
from support.lines import said  # noqa: E402
from support.mtools import tool  # noqa: E402
from support.runner import check, missing_tool, need_tools, report, run_on, wait_for  # noqa: E402
from support.volumes import floppy, qemu_img  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
# How long a run, a conversion or the daemon's start may take at most.
TIMEOUT = 30


def run(path):
    return run_on(PROGRAM, path, timeout=TIMEOUT)


def raw_floppy(top):
    volume = floppy(1440)(os.path.join(top, "floppy.img"))
    volume.put("CONFIG.SYS", OLD)
    return volume.path


# The formats that are not raw: qemu-img's name for each, its options, and
# the name the program gives it.
NOT_RAW = [
    ("qcow2", [], "qcow2"),
    ("vdi", [], "VDI"),
    ("vmdk", [], "VMDK"),
    ("vmdk", ["-o", "subformat=monolithicFlat"], "VMDK"),
    ("vhdx", [], "VHDX"),
    ("vpc", ["-o", "subformat=dynamic"], "dynamic VHD"),
]


def not_raw_cases():
    for kind, options, name in NOT_RAW:
        title = f"a {name} disk ({kind} {' '.join(options)})".replace(" )", ")")
        with tempfile.TemporaryDirectory() as top:
            path = os.path.join(top, "disk." + kind)
            qemu_img("convert", "-O", kind, *options, raw_floppy(top), path)
            with open(path, "rb") as f:
                before = f.read()
            p = run(path)
            check(title, "run", (p.returncode, p.stdout.decode(), p.stderr),
                  (1, "Unable to create config.sys\n" + said("not_raw", "D", name), b""))
            with open(path, "rb") as f:
                check(title, "unchanged", f.read() == before, True)
    # A differencing VHD needs its parent; it is not followed either.
    title = "a differencing VHD disk"
    with tempfile.TemporaryDirectory() as top:
        parent = os.path.join(top, "parent.vhd")
        child = os.path.join(top, "child.vhd")
        qemu_img("convert", "-O", "vpc", raw_floppy(top), parent)
        # qemu-img makes no differencing VHD: the child is the parent with
        # its footer's disk type (offset 60, big-endian) set to 4, in both
        # of its copies.
        with open(parent, "rb") as f:
            data = bytearray(f.read())
        for footer in (0, len(data) - 512):
            data[footer + 60:footer + 64] = (4).to_bytes(4, "big")
        with open(child, "wb") as f:
            f.write(data)
        p = run(child)
        check(title, "run", (p.returncode, p.stdout.decode()),
              (1, "Unable to create config.sys\n" + said("not_raw", "D", "differencing VHD")))
        with open(child, "rb") as f:
            check(title, "unchanged", f.read() == bytes(data), True)


def fixed_vhd():
    title = "a fixed VHD"
    with tempfile.TemporaryDirectory() as top:
        path = os.path.join(top, "disk.vhd")
        qemu_img("convert", "-O", "vpc", "-o", "subformat=fixed", raw_floppy(top), path)
        with open(path, "rb") as f:
            footer = f.read()[-512:]
        p = run(path)
        check(title, "run", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
        with open(path, "rb") as f:
            check(title, "footer unchanged", f.read()[-512:] == footer, True)
        back = os.path.join(top, "back.img")
        qemu_img("convert", "-f", "vpc", "-O", "raw", path, back)
        check(title, "config.sys", tool("mtype", "-i", back, "::CONFIG.SYS"), NEW)


def fixed_vhd_claiming_footer():
    """A fixed VHD whose boot sector claims one sector more than the data
    before the footer: refused, not a byte of it written."""
    title = "a fixed VHD whose volume claims its footer's sector"
    with tempfile.TemporaryDirectory() as top:
        path = os.path.join(top, "disk.vhd")
        qemu_img("convert", "-O", "vpc", "-o", "subformat=fixed", raw_floppy(top), path)
        with open(path, "r+b") as f:
            f.seek(19)
            f.write(struct.pack("<H", os.path.getsize(path) // 512))
        with open(path, "rb") as f:
            before = f.read()
        p = run(path)
        check(title, "run", (p.returncode, p.stdout.decode(), p.stderr),
              (1, "Unable to create config.sys\n" + said("into_vhd_footer"), b""))
        with open(path, "rb") as f:
            check(title, "unchanged", f.read() == before, True)


class Export:
    """A qcow2 disk served as a raw file through FUSE by qemu-storage-daemon
    while the block is open."""

    def __init__(self, disk, raw, writable):
        self.disk, self.raw, self.writable = disk, raw, writable

    def __enter__(self):
        with open(self.raw, "wb"):
            pass
        self.daemon = subprocess.Popen(
            ["qemu-storage-daemon",
             "--blockdev", f"driver=file,node-name=file,filename={self.disk}",
             "--blockdev", "driver=qcow2,node-name=disk,file=file",
             "--export", "type=fuse,id=raw,node-name=disk,mountpoint=" + self.raw
             + ",writable=" + ("on" if self.writable else "off")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # The export stands once the file shows the disk's size.
        if not wait_for(lambda: self.daemon.poll() is not None or os.path.getsize(self.raw) > 0,
                        TIMEOUT) or self.daemon.poll() is not None:
            said = self.stop()
            raise RuntimeError(f"qemu-storage-daemon exported nothing: {said}")
        return self

    def stop(self):
        if self.daemon.poll() is None:
            self.daemon.send_signal(signal.SIGTERM)
        try:
            said, _ = self.daemon.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            said, _ = self.daemon.communicate()
        return said.decode(errors="replace").strip()

    def __exit__(self, *exc):
        self.stop()


def qcow2_through_export():
    title = "a qcow2 disk through its raw export"
    with tempfile.TemporaryDirectory() as top:
        disk = os.path.join(top, "disk.qcow2")
        qemu_img("convert", "-O", "qcow2", raw_floppy(top), disk)
        raw = os.path.join(top, "raw.img")
        with Export(disk, raw, writable=True):
            p = run(raw)
            check(title, "run", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
        p = subprocess.run(["qemu-img", "check", disk], capture_output=True, timeout=TIMEOUT)
        check(title, "qemu-img check", (p.returncode, b"No errors were found" in p.stdout),
              (0, True))
        with Export(disk, raw, writable=False):
            check(title, "config.sys read back", tool("mtype", "-i", raw, "::CONFIG.SYS"), NEW)


def main():
    need_tools(("qemu-img", "mformat", "mcopy", "mtype"), "qemu-utils, mtools")
    not_raw_cases()
    fixed_vhd()
    fixed_vhd_claiming_footer()
    if shutil.which("qemu-storage-daemon") is None:
        missing_tool("missing qemu-storage-daemon (qemu-system-common)")
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        missing_tool("the raw export needs FUSE (/dev/fuse) and root")
    qcow2_through_export()
    return report("linux disk formats")


if __name__ == "__main__":
    sys.exit(main())
