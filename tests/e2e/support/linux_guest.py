"""Debian's Linux kernel booted in QEMU (TCG, no KVM needed) with the Linux
program in an initramfs, for the cases a real kernel's block devices show:
USB disks and cards, write-protected media, partition devices, mounts,
4096-byte sectors, empty drives, media changed or pulled out by QEMU's
monitor, what reaches the disk before the machine dies, and disks under
device-mapper maps and md arrays.

The kernel comes from the package linux-image-amd64 (tools/packages/
kernel.txt): the package file of the kernel it names is taken from apt's
cache, or fetched with apt-get download into the build folder where the
cache was cleaned, and unpacked there with dpkg-deb -x; nothing of the
host's /boot or /lib/modules is read.  Only vmlinuz and the modules the
guest loads are kept, in <build>/guest-kernel/<package>_<version>/.

The guest's /init is busybox's shell running this module's prelude (the
modules loaded, a few helpers) and then a runner's script.  The script
talks to the host over the second serial port (a socket here): lines that
begin with "@@ " are its reports and events; the host may answer on the
same port.  The first serial port is the kernel's console, kept in a log
the runner prints when a boot goes wrong."""
import fcntl
import hashlib
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

from support.qmp import connect, Qmp
from support.runner import missing_tool, need_tools

PACKAGES = "the packages of tools/packages/kernel.txt"
META_PACKAGE = "linux-image-amd64"
# What the guest loads, with what these need, in the order modprobe gives.
MODULES = ["xhci-pci", "usb-storage", "sd_mod", "floppy", "vfat", "nls_cp437", "nls_ascii",
           "nls_utf8", "loop", "dm-mod", "raid1", "linear"]
# Options of the modules: usb-storage scans a new disk at once rather than
# after a second.
MODULE_OPTIONS = {"usb-storage": "delay_use=0"}
HOLDER_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hold_device.c")
QEMU = "qemu-system-x86_64"

# The guest's /init up to the runner's script: the system's file systems,
# the modules, the result port in raw mode, and the helpers scripts call.
PRELUDE = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /mnt
# The port stays open from here on, so that what the host sends while no
# command reads it waits in the terminal's buffer rather than being lost
# with the port's own when it is opened again.
exec 9<>/dev/ttyS1 </dev/null
stty -F /dev/ttyS1 raw -echo
say() { echo "@@ $*" >&9; }
for m in $(cat /mod/order); do
  insmod /mod/$m $(cat /mod/$m.options 2>/dev/null) || say "trouble insmod $m"
done
# The disk of a USB serial number (QEMU's serial= property), as /dev/sdX.
dev_of() {
  for d in /sys/block/sd*; do
    [ -e "$d/device" ] || continue
    s=$(cat "$(readlink -f "$d/device")/../../../../serial" 2>/dev/null)
    [ "$s" = "$1" ] && { echo "/dev/${d##*/}"; return 0; }
  done
  return 1
}
# Waits up to 30 seconds for the disk of each serial number to be there
# with its size known.
wait_for() {
  for s in "$@"; do
    n=0
    until dev=$(dev_of "$s") && [ -e "$dev" ]; do
      n=$((n + 1)); [ $n -gt 600 ] && { say "trouble no disk $s"; break; }
      usleep 50000
    done
  done
}
# Waits up to 30 seconds for a disk to be gone.
wait_gone() {
  n=0
  while [ -e "/sys/block/${1#/dev/}" ]; do
    n=$((n + 1)); [ $n -gt 600 ] && { say "trouble still there $1"; break; }
    usleep 50000
  done
}
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
# result ID LETTER PATH [INPUT]: one run of the program on the drive of
# that letter, which PATH serves; reported as
# "@@ result ID STATUS STDOUT STDERR", the outputs in hex.
result() {
  env "BOOTMEND_DRIVE_$2=$3" bootmend "$(echo "$2" | tr A-Z a-z)" \
    >/tmp/out 2>/tmp/err <"${4:-/dev/null}"
  st=$?
  say "result $1 $st $(hex /tmp/out)- $(hex /tmp/err)-"
}
# Waits for a line from the host on the result port.
answer() { read -r line <&9; echo "$line"; }
say ready
"""

EPILOGUE = r"""
say end
sync
poweroff -f
"""


class Kernel:
    """The kernel and modules of the guest, unpacked from Debian's package."""

    def __init__(self, folder):
        self.folder = folder
        self.vmlinuz = os.path.join(folder, "vmlinuz")
        with open(os.path.join(folder, "order")) as f:
            self.modules = [os.path.join(folder, name) for name in f.read().split()]


def need_guest():
    """Skips the runner (or fails it under CI) unless the tools and the
    kernel package are there."""
    need_tools((QEMU, "busybox", "cpio", "depmod", "modprobe", "dpkg-deb", "cc", "ldd"),
               PACKAGES)
    if not is_static(shutil.which("busybox")):
        missing_tool(f"busybox is not the static one ({PACKAGES}: busybox-static)")
    if kernel_package() is None:
        missing_tool(f"{META_PACKAGE} is not installed ({PACKAGES})")


def is_static(path):
    p = subprocess.run(["ldd", path], capture_output=True, timeout=20)
    return p.returncode != 0 or b"not a dynamic executable" in p.stdout + p.stderr


def kernel_package():
    """(package, version) of the kernel linux-image-amd64 names, or None."""
    p = subprocess.run(["dpkg-query", "-W", "-f=${Status}\t${Depends}", META_PACKAGE],
                       capture_output=True, timeout=20)
    status, _, depends = p.stdout.decode().partition("\t")
    if p.returncode != 0 or "install ok installed" not in status:
        return None
    m = re.search(r"(linux-image-[^\s,]+)\s*\(=\s*([^)\s]+)\)", depends)
    return (m.group(1), m.group(2)) if m else None


def package_file(package, version, folder):
    """The package file of that version: apt's cached one, or one fetched
    into folder by apt-get download."""
    name = f"{package}_{version.replace(':', '%3a')}_amd64.deb"
    for path in (os.path.join("/var/cache/apt/archives", name), os.path.join(folder, name)):
        if os.path.exists(path):
            return path
    p = subprocess.run(["apt-get", "download", f"{package}={version}"], cwd=folder,
                       capture_output=True, timeout=200)
    path = os.path.join(folder, name)
    if p.returncode != 0 or not os.path.exists(path):
        missing_tool(f"the package file {name} is neither in apt's cache nor to be had with "
                     f"apt-get download: {p.stderr.decode(errors='replace').strip()[:200]}")
    return path


def kernel(build):
    """The guest's kernel, unpacked once into the build folder."""
    package, version = kernel_package()
    top = os.path.join(build, "guest-kernel")
    os.makedirs(top, exist_ok=True)
    # Named by the modules too, so that a list of other modules is
    # unpacked anew.
    modules = hashlib.sha256(" ".join(MODULES).encode()).hexdigest()[:8]
    folder = os.path.join(top, f"{package}_{version}_{modules}")
    with open(os.path.join(top, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(folder, "order")):
            unpack(package_file(package, version, top), folder)
    return Kernel(folder)


def unpack(deb, folder):
    """vmlinuz and the modules of MODULES (with those they need) out of the
    package file, into folder."""
    with tempfile.TemporaryDirectory(dir=os.path.dirname(folder)) as scratch:
        root = os.path.join(scratch, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=300)
        (release,) = os.listdir(os.path.join(root, "lib", "modules"))
        subprocess.run(["depmod", "-b", root, release], check=True, timeout=120)
        files = []
        for module in MODULES:
            p = subprocess.run(["modprobe", "-d", root, "-S", release, "--show-depends", module],
                               check=True, capture_output=True, timeout=60)
            for line in p.stdout.decode().splitlines():
                words = line.split()
                # The processor's own ways for a checksum are for a real
                # one's features; the generic ones serve in their place.
                if (words[:1] == ["insmod"] and words[1] not in files
                        and "/arch/x86/crypto/" not in words[1]):
                    files.append(words[1])
        kept = os.path.join(scratch, "kept")
        os.mkdir(kept)
        shutil.copy(os.path.join(root, "boot", f"vmlinuz-{release}"),
                    os.path.join(kept, "vmlinuz"))
        names = []
        for path in files:
            names.append(os.path.basename(path))
            shutil.copy(path, os.path.join(kept, names[-1]))
        with open(os.path.join(kept, "order"), "w") as f:
            f.write("\n".join(names) + "\n")
        os.rename(kept, folder)


def libraries(program):
    """The shared libraries and the loader the program needs, as ldd
    names them."""
    p = subprocess.run(["ldd", program], check=True, capture_output=True, timeout=20)
    found = []
    for line in p.stdout.decode().splitlines():
        m = re.search(r"(/\S+)\s+\(0x", line)
        if m:
            found.append(m.group(1))
    return found


def initramfs(kernel, program, script, top, tools=()):
    """The guest's initramfs: busybox, the program and its libraries, the
    holder, the host's programs of tools (dmsetup, ...) with theirs, the
    modules, and /init: the prelude, script and the end."""
    root = os.path.join(top, "initramfs")
    for folder in ("bin", "mod", "dev", "proc", "sys"):
        os.makedirs(os.path.join(root, folder))
    shutil.copy(shutil.which("busybox"), os.path.join(root, "bin", "busybox"))
    # A shell to boot into by hand (rdinit=/bin/sh) in place of /init.
    os.symlink("busybox", os.path.join(root, "bin", "sh"))
    shutil.copy(program, os.path.join(root, "bin", "bootmend"))
    subprocess.run(["cc", "-O2", "-o", os.path.join(root, "bin", "hold_device"), HOLDER_SOURCE],
                   check=True, timeout=60)
    found = libraries(program) + libraries(os.path.join(root, "bin", "hold_device"))
    for tool in tools:
        path = shutil.which(tool)
        shutil.copy(path, os.path.join(root, "bin", tool))
        found += libraries(path)
    for library in dict.fromkeys(found):
        target = os.path.join(root, library.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(library, target)
    order = []
    for i, path in enumerate(kernel.modules):
        name = f"{i:02d}-{os.path.basename(path)}"
        shutil.copy(path, os.path.join(root, "mod", name))
        order.append(name)
        options = MODULE_OPTIONS.get(os.path.basename(path)[:-3].replace("_", "-"))
        if options:
            with open(os.path.join(root, "mod", name + ".options"), "w") as f:
                f.write(options)
    with open(os.path.join(root, "mod", "order"), "w") as f:
        f.write("\n".join(order) + "\n")
    with open(os.path.join(root, "init"), "w") as f:
        f.write(PRELUDE + script + EPILOGUE)
    os.chmod(os.path.join(root, "init"), 0o755)
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True,
                           timeout=60).stdout
    path = os.path.join(top, "initramfs.cpio")
    with open(path, "wb") as out:
        subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=names,
                       stdout=out, check=True, timeout=60)
    return path


class Guest:
    """One boot: the devices given to QEMU, the script run as /init, and
    what the script reported.  Each disk is an image file of the host;
    each USB disk carries a serial number by which the script finds it
    (dev_of).  tools: the host's programs the script runs besides
    busybox's, copied into the initramfs with their libraries."""

    def __init__(self, kernel, program, top, name, tools=()):
        self.kernel, self.program, self.top, self.name = kernel, program, top, name
        self.tools = tools
        self.args = []
        self.ports = 0
        self.port_of = {}
        self.qmp = None
        self.process = None
        self.reports = []
        self.console = os.path.join(top, f"{name}-console.log")

    def _port(self):
        self.ports += 1
        return self.ports

    def usb_disk(self, serial, path=None, read_only=False, removable=False, sector=None,
                 bot=False, node=False):
        """A USB disk of the image at path (None: a removable drive with
        no medium): a usb-storage device, or with bot a bulk-only device
        (usb-bot) whose one SCSI disk has the sector size given.  node:
        the image is a block node of its own, so that the device can be
        pulled out (pull) and plugged in again (plug); otherwise it is a
        drive of that name whose medium QEMU's monitor can change."""
        if node:
            self.args += ["-blockdev", f"driver=file,filename={path},node-name={serial}-file",
                          "-blockdev", f"driver=raw,file={serial}-file,node-name={serial}"]
        else:
            medium = f",file={path},format=raw" if path else ""
            self.args += ["-drive", f"if=none,id={serial}{medium}"
                          f"{',readonly=on' if read_only else ''}"]
        if bot:
            disk = f"scsi-hd,id={serial}-disk,bus={serial}.0,drive={serial}"
            if sector:
                disk += f",logical_block_size={sector},physical_block_size={sector}"
            self.args += ["-device", f"usb-bot,id={serial},serial={serial},port={self._port()}",
                          "-device", disk + (",removable=on" if removable else "")]
        else:
            self.args += ["-device", self._storage(serial, removable)]

    def _storage(self, serial, removable=False):
        """usb-storage's options for the disk of that serial number, on the
        USB port it had, if it had one."""
        port = self.port_of.setdefault(serial, self._port())
        return (f"usb-storage,id={serial},serial={serial},drive={serial},port={port}"
                + (",removable=on" if removable else ""))

    def plug(self, serial):
        """Plugs the usb-storage disk of that serial number in again after
        it was pulled out, once QEMU has let go of it."""
        self.qmp.wait_event("DEVICE_DELETED", time.monotonic() + 30, device=serial)
        self.qmp.execute("device_add", **dict(
            option.split("=", 1) for option in self._storage(serial).split(",")[1:]),
            driver="usb-storage")

    def pull(self, serial):
        """Pulls the USB disk of that serial number out, at once."""
        self.qmp.execute("device_del", id=serial)

    def floppy(self, path=None):
        """The floppy drive of the PC's own controller, empty for None."""
        drive = "if=floppy,index=0" + (f",file={path},format=raw" if path else "")
        self.args += ["-drive", drive]

    def send(self, data):
        self.channel.sendall(data)

    def boot(self, script, timeout, on_report=None):
        """Boots the guest with script and returns its reports (each the
        words after "@@ "), the "raw" bytes between them kept as ("raw",
        bytes) reports.  on_report(guest, words), when given, is called on
        each report as it comes and may act on the machine; it returns
        "kill" to end QEMU at once (SIGKILL).  A boot that does not end
        within timeout seconds is killed and is an error."""
        init = initramfs(self.kernel, self.program, script, os.path.join(self.top, self.name),
                         self.tools)
        qmp_path = os.path.join(self.top, f"{self.name}.qmp")
        channel_path = os.path.join(self.top, f"{self.name}.port")
        command = [QEMU, "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
                   "-machine", "pc,accel=tcg", "-m", "256", "-smp", "1", "-net", "none",
                   "-kernel", self.kernel.vmlinuz, "-initrd", init,
                   "-append", "console=ttyS0 quiet panic=-1 loglevel=4",
                   "-chardev", f"file,id=console,path={self.console}",
                   "-serial", "chardev:console",
                   "-chardev", f"socket,id=port,path={channel_path},server=on,wait=off",
                   "-serial", "chardev:port",
                   "-qmp", f"unix:{qmp_path},server=on,wait=off",
                   "-device", "qemu-xhci,id=usb,p2=15,p3=15", *self.args]
        deadline = time.monotonic() + timeout
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            self.qmp = Qmp(qmp_path, deadline)
            self.channel = connect(channel_path, deadline)
            self._read(deadline, on_report)
            self.process.wait(timeout=max(1, deadline - time.monotonic()))
        except (subprocess.TimeoutExpired, RuntimeError, OSError) as e:
            self.process.kill()
            self.process.wait()
            last = [" ".join(map(str, words))[:200] for words in self.reports[-6:]]
            raise RuntimeError(f"{self.name}: {e}; its last reports: {last}; "
                               f"the guest's console: {self.console_tail()}"
                               f"; QEMU: {self.process.stdout.read().decode()[-600:]}") from None
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        return self.reports

    def _read(self, deadline, on_report):
        """Takes the script's reports as they come, until it says "end" or
        on_report asks for the machine to be killed."""
        pending = b""
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("the guest did not end in time")
            if not select.select([self.channel], [], [], left)[0]:
                continue
            chunk = self.channel.recv(65536)
            if not chunk:
                # QEMU has ended before the script said it had: the guest
                # died (a panic ends QEMU, which does not reboot), and its
                # console says why.
                raise RuntimeError("the guest ended before its script did")
            pending += chunk
            while True:
                if pending.startswith(b"@@ "):
                    end = pending.find(b"\n")
                    if end < 0:
                        break
                    report = tuple(pending[3:end].decode("latin-1").split())
                    pending = pending[end + 1:]
                else:
                    at = pending.find(b"@@ ")
                    # A marker's start may still be coming.
                    keep = 2 if pending.endswith(b"@@") else 1 if pending.endswith(b"@") else 0
                    raw = pending[:at] if at >= 0 else pending[:len(pending) - keep]
                    if not raw:
                        break
                    report = ("raw", raw)
                    pending = pending[len(raw):]
                self.reports.append(report)
                if report[:1] == ("end",):
                    return None
                if on_report and on_report(self, report) == "kill":
                    return self._kill()

    def _kill(self):
        """Ends QEMU at once, as a power cut ends a machine."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def console_tail(self):
        try:
            with open(self.console, "rb") as f:
                return f.read()[-1500:].decode(errors="replace")
        except OSError:
            return "(none)"


def results(reports):
    """The results of the program's runs by their ids: (status, stdout,
    stderr)."""
    found = {}
    for words in reports:
        if words[:1] == ("result",):
            _, name, status, out, err = words
            found[name] = (int(status), bytes.fromhex(out[:-1]), bytes.fromhex(err[:-1]))
    return found


def troubles(reports):
    """What the guest's script said went wrong in the guest itself."""
    return [" ".join(words[1:]) for words in reports if words[:1] == ("trouble",)]
