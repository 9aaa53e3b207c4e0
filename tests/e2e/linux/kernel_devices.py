#!/usr/bin/env python3
"""Runs the Linux program on the block devices of a real kernel: Debian's,
booted in QEMU with the program in an initramfs (support/linux_guest.py),
four boots side by side, each running many cases in turn.

The devices: USB disks (usb-storage, and usb-bot with a SCSI disk of
4096-byte sectors), a write-protected medium (readonly=on), MBR disks whose
partitions the guest's kernel makes into devices of their own, an empty
floppy drive of the PC's controller, an empty card reader (a removable SCSI
disk with no medium).  Each image is read back on the host once its boot
has ended: a fixed one with mtools (the new config.sys, the other file kept)
and fsck.fat -n, every byte as it was but those a run may change
(regions.py); a refused one byte for byte as it was.

- The devices' boot: the cases above, those that need what the host's
  kernel may lack (block_kernel.py: a partition device, a disk whose
  partition another process holds, a mounted FAT partition, here with its
  whole disk, and loop devices stacked on a disk, on its partition and,
  mounted, on a floppy), and the disk changed at the prompt: the program waits at
  "Insert boot disk in drive A", the monitor changes the medium (or ejects
  it and inserts another), then ENTER: the disk in the drive after ENTER is
  the one fixed, the first is unchanged byte for byte.
- The pulled-out boot: a run on a large config.sys whose disk is pulled out
  (QEMU's device_del) at a spread of moments through the run, then plugged
  in again: the guest mounts it and reads config.sys and config.tmp, which
  must hold the old content or the complete new one (or, cut off between
  the delete and the rename, the complete new one in config.tmp), and runs
  the program once more, which must end with the new config.sys; fsck.fat
  -n on the host finds nothing worse than lost clusters.  Which moment
  lands where in the run differs from boot to boot; every outcome is
  judged by the same rule.
- The killed boot: another process keeps the device open (so the run's
  close is not the last one and flushes nothing), the guest's own periodic
  writeback is off, the run ends and QEMU is killed at once (SIGKILL): the
  host's image holds the new config.sys.  A write of dd without fsync,
  killed the same way, is missing from its image: the check can fail.
- The holders' boot: disks and partitions under a device-mapper linear
  map and members of md arrays (RAID1 and linear, built without a
  superblock), made by the host's dmsetup and mdadm: each refused while
  held, with every disk unchanged byte for byte, and fixed once the map or
  array is taken away; a partition beside a mapped one is fixed while the
  map stands.  The kernel's holders claim what they hold, so the run's
  exclusive open alone refuses them; each refused run runs again with the
  holders' names shown in the holders folders as the kernel showed them (a
  tmpfs over each folder), claiming nothing, so that the program's own
  look at the holders is what refuses it.  A sector written through a map
  is on the host's image, at its place: a change under a map is seen.
"""
import concurrent.futures
import hashlib
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import linux_guest, regions  # noqa: E402
from support.cases import NEW, OLD, PROMPT_A  # noqa: E402
from support.lines import said  # noqa: E402
from support.disks import linux_then_fat16  # noqa: E402
from support.runner import check, FAILURES, need_tools, report  # noqa: E402
from support.volumes import floppy, image_kind, need_volume_tools, volume_of  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
BUILD = os.path.dirname(PROGRAM)
CANNOT_CREATE = "Unable to create config.sys\n"
IN_USE = said("device_in_use")
READ_ONLY = said("device_read_only")
NO_MEDIUM = said("no_medium")
BLOCKS = said("device_blocks")
# An empty floppy drive of the PC's controller opens, and says it is as
# large as a disk of its kind; only its reads fail, and opened again it
# says it holds no medium.
EMPTY_FLOPPY = NO_MEDIUM
# A file beside config.sys that no run may change.
OTHER = ("OTHER.TXT", b"left alone\r\n" * 300)
MBR_DISK = volume_of(linux_then_fat16)
# Each boot's limit in seconds: far more than one takes under TCG on a
# busy machine of two cores.
BOOT_LIMIT = int(os.environ.get("BOOT_LIMIT", "240"))


def files_of(volume):
    """The volume's files as mtools reads them, or what stops it reading
    them (a volume a run broke)."""
    try:
        return volume.files()
    except RuntimeError as e:
        return f"unreadable: {e}"


def fixed(name, volume, before, result):
    """A run that fixed the volume: the new config.sys, the other file
    kept, a clean file system, and no byte changed, inside the volume or
    outside it, but config.sys's and config.tmp's entries and clusters,
    the FATs and FSInfo (regions.py)."""
    check(name, "run", result, (0, b"", b""))
    check(name, "files", files_of(volume), {"CONFIG.SYS": NEW, OTHER[0]: OTHER[1]})
    check(name, "fsck.fat", volume.fsck(), "")
    check(name, "bytes no run may change", regions.described(
        regions.changed_outside(before, whole_file(volume.path), volume.offset)), "")


def refused(name, line, result):
    check(name, "run", result, (1, (CANNOT_CREATE + line).encode(), b""))


def laid(make, path, config=OLD):
    volume = make(path)
    volume.put("CONFIG.SYS", config)
    volume.put(*OTHER)
    return volume


def whole_file(path):
    with open(path, "rb") as f:
        return f.read()


# The devices' boot.  id, name, the volume's maker, the USB disk's options,
# what the path of the drive adds to the disk's device (a partition's
# number).
USED = [
    ("floppy", "a USB floppy (usb-storage)", floppy(1440), {}, ""),
    ("partition", "an MBR disk's partition, a device of its own", MBR_DISK, {}, "2"),
    ("whole", "an MBR disk, the whole device", MBR_DISK, {}, ""),
    ("sectors4096", "FAT16 of 4096-byte sectors on a disk of 4096-byte sectors (usb-bot)",
     image_kind("Fat16Sectors4096Of40M"), {"bot": True, "sector": 4096}, ""),
]

# id, name, the volume's maker, the USB disk's options, the guest's
# commands before the runs and after them ($dev: the disk's device), the
# runs (id, what the path adds to the device) and the line each prints.
REFUSED = [
    ("readonly", "a write-protected medium (readonly=on)", floppy(1440), {"read_only": True},
     "", "", [("readonly", "")], READ_ONLY),
    ("held", "a disk whose partition another process holds exclusively", MBR_DISK, {},
     "mkfifo /tmp/hold; hold_device ${dev}2 </tmp/hold >/tmp/held & exec 7>/tmp/hold\n"
     "n=0; until grep -q held /tmp/held; do n=$((n+1)); [ $n -gt 400 ] && break; "
     "usleep 50000; done",
     "exec 7>&-; wait", [("held", "")], IN_USE),
    ("mounted", "a mounted FAT partition, and its whole disk", MBR_DISK, {},
     "mount -o ro -t vfat ${dev}2 /mnt || say trouble mount ${dev}2", "umount /mnt",
     [("mounted-partition", "2"), ("mounted-disk", "")], IN_USE),
    # Loop devices stacked on the disks (busybox's losetup), which hold
    # them as much as a program that has them open.
    ("stacked-mounted", "a device a mounted loop device is stacked on", floppy(1440), {},
     "losetup /dev/loop0 $dev || say trouble losetup $dev\n"
     "mount -o ro -t vfat /dev/loop0 /mnt || say trouble mount /dev/loop0",
     "umount /mnt; losetup -d /dev/loop0", [("stacked-mounted", "")], IN_USE),
    ("stacked-partition", "a disk whose partition a loop device is stacked on", MBR_DISK, {},
     "losetup /dev/loop1 ${dev}2 || say trouble losetup ${dev}2", "losetup -d /dev/loop1",
     [("stacked-partition", "")], IN_USE),
    ("stacked-disk", "a partition of a disk a loop device is stacked on", MBR_DISK, {},
     "losetup /dev/loop2 $dev || say trouble losetup $dev", "losetup -d /dev/loop2",
     [("stacked-disk", "2")], IN_USE),
    ("blocks", "a volume of 512-byte sectors on a disk of 4096-byte sectors", floppy(1440),
     {"bot": True, "sector": 4096}, "", "", [("blocks", "")], BLOCKS),
]

# Drives with nothing in them: id, name, the line.
EMPTY = [
    ("empty-floppy", "an empty floppy drive", EMPTY_FLOPPY),
    ("empty-reader", "an empty card reader (a removable SCSI disk, no medium)", NO_MEDIUM),
]

# The disks changed at the prompt: id, name, the monitor's commands.
SWAPS = [
    ("swap-change", "the disk changed at the prompt (change)", ["change"]),
    ("swap-eject", "the disk taken out, then another put in, at the prompt (eject, change)",
     ["eject", "change"]),
]
PROMPT = PROMPT_A.encode()


def devices_boot(guest, top):
    """The devices' boot: its script, and the checks once it has ended."""
    script = []
    checks = []
    serials = []
    for id_, name, make, options, part in USED:
        volume = laid(make, os.path.join(top, id_ + ".img"))
        before = whole_file(volume.path)
        guest.usb_disk(id_, volume.path, **options)
        serials.append(id_)
        script.append(f"dev=$(dev_of {id_}); result {id_} D ${{dev}}{part}")
        checks.append(lambda r, id_=id_, name=name, volume=volume, before=before:
                      fixed(name, volume, before, r.get(id_)))
    for id_, name, make, options, before, after, runs, line in REFUSED:
        volume = laid(make, os.path.join(top, id_ + ".img"))
        image = whole_file(volume.path)
        guest.usb_disk(id_, volume.path, **options)
        serials.append(id_)
        script.append(f"dev=$(dev_of {id_})\n{before}")
        for run, part in runs:
            script.append(f"result {run} D ${{dev}}{part}")
        script.append(after)

        def refused_all(r, name=name, runs=runs, line=line, volume=volume, image=image):
            for run, _ in runs:
                refused(f"{name}: {run}", line, r.get(run))
            check(name, "image unchanged", whole_file(volume.path) == image, True)
        checks.append(refused_all)
    guest.floppy()
    guest.usb_disk("empty-reader", None, removable=True, bot=True)
    serials.append("empty-reader")
    script.append("result empty-floppy D /dev/fd0")
    script.append("result empty-reader D $(dev_of empty-reader)")
    for id_, name, line in EMPTY:
        checks.append(lambda r, id_=id_, name=name, line=line: refused(name, line, r.get(id_)))
    swaps = {}
    for id_, name, steps in SWAPS:
        first = laid(floppy(1440), os.path.join(top, id_ + "-first.img"), b"files=3\r\n")
        second = laid(floppy(1440), os.path.join(top, id_ + "-second.img"))
        image, second_before = whole_file(first.path), whole_file(second.path)
        guest.usb_disk(id_, first.path, removable=True)
        serials.append(id_)
        swaps[id_] = (steps, second.path)
        script.append(f"dev=$(dev_of {id_}); say prompt {id_}\n"
                      f"BOOTMEND_DRIVE_A=$dev bootmend a <&9 >&9 2>/tmp/err\n"
                      f"say swapped {id_} $? $(hex /tmp/err)-")

        def swapped(r, id_=id_, name=name, first=first, second=second, image=image,
                    second_before=second_before):
            check(name, "the first disk unchanged", whole_file(first.path) == image, True)
            fixed(name + ", the disk put in", second, second_before, r.get(id_))
        checks.append(swapped)
    script.insert(0, "wait_for " + " ".join(serials))
    state = {"swap": None, "shown": b""}

    def on_report(g, words):
        if words[:1] == ("prompt",):
            state["swap"], state["shown"] = words[1], b""
        elif words[0] == "raw" and state["swap"]:
            state["shown"] += words[1]
            if len(state["shown"]) >= len(PROMPT):
                change_at_prompt(g, state["swap"], *swaps[state["swap"]])
                state["swap"] = None
    def judge(r, reports):
        for each in checks:
            each(r)
    return "\n".join(script) + "\n", on_report, judge


def change_at_prompt(guest, drive, steps, second):
    for step in steps:
        if step == "eject":
            guest.qmp.execute("eject", device=drive, force=True)
        else:
            guest.qmp.execute("blockdev-change-medium", device=drive, filename=second,
                              format="raw")
    guest.send(b"\n")


def swap_results(reports):
    """The runs at the prompt: (status, what the port showed after the
    prompt, stderr)."""
    found, shown, current = {}, b"", None
    for words in reports:
        if words[:1] == ("prompt",):
            current, shown = words[1], b""
        elif words[0] == "raw" and current:
            shown += words[1]
        elif words[:1] == ("swapped",):
            prompt_seen = shown[:len(PROMPT)] == PROMPT
            found[words[1]] = (int(words[2]), shown[len(PROMPT):] if prompt_seen
                               else b"(no prompt) " + shown, bytes.fromhex(words[3][:-1]))
            current = None
    return found


# The pulled-out boot: a config.sys of some 550 KB, one line of it too few
# files.
BIG_OLD = b"".join(b"device=c:\\drivers\\driver%05d.sys /option\r\n" % i
                  for i in range(12000))
BIG_OLD = BIG_OLD.replace(b"driver06000.sys /option\r\n",
                          b"driver06000.sys /option\r\nfiles=5\r\n")
BIG_NEW = BIG_OLD.upper().replace(b"FILES=5\r\n", b"FILES=15\r\n")
# When each pull comes, as a share of a whole run's time.
MOMENTS = [0.0, 0.1, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95, 1.2]


def md5(data):
    return hashlib.md5(data).hexdigest()


def pulled_boot(guest, top):
    volumes = []
    for i in range(len(MOMENTS) + 1):
        volume = image_kind("Fat16")(os.path.join(top, f"pull{i}.img"))
        volume.put("CONFIG.SYS", BIG_OLD)
        volume.put(*OTHER)
        guest.usb_disk(f"pull{i}", volume.path, node=True)
        volumes.append(volume)
    serials = " ".join(f"pull{i}" for i in range(len(volumes)))
    # The first disk is not pulled: its run tells how long a run takes.
    script = [f"wait_for {serials}",
              "say timing; result timing D $(dev_of pull0); say timed"]
    for i in range(1, len(volumes)):
        script.append(
            f"dev=$(dev_of pull{i}); say pull {i}\n"
            f"BOOTMEND_DRIVE_D=$dev bootmend d >/tmp/out 2>/tmp/err\n"
            f"st=$?; wait_gone $dev; say gone {i} $st $(hex /tmp/out)- $(hex /tmp/err)-\n"
            f"answer >/dev/null; wait_for pull{i}; dev=$(dev_of pull{i})\n"
            f"if mount -o ro -t vfat $dev /mnt; then\n"
            f"  sys=none; tmp=none\n"
            f"  [ -f /mnt/config.sys ] && sys=$(md5sum < /mnt/config.sys | cut -c1-32)x\n"
            f"  [ -f /mnt/config.tmp ] && tmp=$(md5sum < /mnt/config.tmp | cut -c1-32)x\n"
            f"  say state {i} $sys $tmp; umount /mnt\n"
            f"else say trouble mount $dev; fi\n"
            f"result again{i} D $dev")
    timing = {}

    def on_report(g, words):
        if words[:1] == ("timing",):
            timing["start"] = time.monotonic()
        elif words[:1] == ("timed",):
            timing["run"] = time.monotonic() - timing["start"]
        elif words[:1] == ("pull",):
            time.sleep(MOMENTS[int(words[1]) - 1] * timing.get("run", 1.0))
            g.pull(f"pull{words[1]}")
        elif words[:1] == ("gone",):
            g.plug(f"pull{words[1]}")
            g.send(b"go\n")

    def judge(r, reports):
        check("the run before the pulls", "run", r.get("timing"), (0, b"", b""))
        check("the run before the pulls", "files", files_of(volumes[0]),
              {"CONFIG.SYS": BIG_NEW, OTHER[0]: OTHER[1]})
        states = {words[1]: words[2:] for words in reports if words[:1] == ("state",)}
        outcomes = []
        for i in range(1, len(volumes)):
            name = f"pulled out at {MOMENTS[i - 1]:.2f} of a run"
            # Each digest ends with "x": a file that cannot be read is "x".
            sys_, tmp = (tuple(w[:-1] if w != "none" else w for w in states.get(str(i), ()))
                         + ("(no state)", "(no state)"))[:2]
            allowed = (sys_ == md5(BIG_OLD) or sys_ == md5(BIG_NEW) and tmp == "none"
                       or sys_ == "none" and tmp == md5(BIG_NEW))
            outcome = ("old" if sys_ == md5(BIG_OLD) else "new" if sys_ == md5(BIG_NEW)
                       else "new in config.tmp" if tmp == md5(BIG_NEW) else "broken")
            outcomes.append(outcome)
            check(name, "config.sys and config.tmp after the pull (old, or new complete)",
                  allowed, True)
            check(name, "the run once more", r.get(f"again{i}"), (0, b"", b""))
            check(name, "files after the run once more", files_of(volumes[i]),
                  {"CONFIG.SYS": BIG_NEW, OTHER[0]: OTHER[1]})
            check(name, "fsck.fat (lost clusters at most)",
                  only_lost_clusters(volumes[i].fsck()), True)
        print(f"pulled out: a run took {timing.get('run', 0):.2f} s; after each pull:",
              ", ".join(outcomes))
    return "\n".join(script) + "\n", on_report, judge


def only_lost_clusters(report):
    """Whether what fsck.fat -n found (Volume.fsck) is nothing, or only
    what a run cut off leaves: clusters no file owns."""
    if report == "":
        return True
    harmless = ("Reclaimed ", "Leaving filesystem unchanged", "FATs differ but appear",
                "  Using first FAT", "Free cluster summary")
    parts = report.split(": ", 1)[1].split(" / ")
    return all(part.startswith(harmless) or " files, " in part or part == "" for part in parts)


# The killed boot: the new config.sys and a control write, each on a disk
# held open by another process of the guest.  The control writes one page
# of a pattern where the floppy holds nothing, through the holder's own
# descriptor, and reads it back through the guest's cache.
CONTROL_PAGE = 200


def killed_boot(guest, top):
    flushed = laid(floppy(1440), os.path.join(top, "flushed.img"))
    flushed_before = whole_file(flushed.path)
    control = laid(floppy(1440), os.path.join(top, "control.img"))
    control_before = whole_file(control.path)
    guest.usb_disk("flushed", flushed.path)
    guest.usb_disk("control", control.path)
    script = ("wait_for flushed control\n"
              # The flusher writes only what has been dirty this long:
              # an hour.  (A writeback interval of 0 would wake it at
              # every first write.)
              "echo 360000 > /proc/sys/vm/dirty_expire_centisecs\n"
              "exec 3<>$(dev_of control)\n"
              "yes written | head -c 4096 > /tmp/page\n"
              f"dd if=/tmp/page bs=4096 seek={CONTROL_PAGE} conv=notrunc 1>&3 2>/dev/null\n"
              f"dd if=$(dev_of control) bs=4096 skip={CONTROL_PAGE} count=1 2>/dev/null | "
              "cmp -s - /tmp/page && say control-in-cache\n"
              "exec 4<>$(dev_of flushed)\n"
              "result flushed D $(dev_of flushed)\n"
              "say kill\n"
              # Nothing more until QEMU is killed: no sync of the end's.
              "answer >/dev/null\n")

    def on_report(g, words):
        return "kill" if words[:1] == ("kill",) else None

    def judge(r, reports):
        fixed("the run's writes on the disk when the machine dies", flushed, flushed_before,
              r.get("flushed"))
        name = "a write without fsync when the machine dies"
        check(name, "the guest read it back before", ("control-in-cache",) in reports, True)
        check(name, "lost", whole_file(control.path) == control_before, True)
    return script, on_report, judge


# The holders' boot: disks that a device-mapper map or an md array is
# stacked on, made by the host's dmsetup and mdadm in the guest.  id, name,
# the volumes' makers (the guest's $d0, $d1, ... are their devices), the
# commands that stack the holder, the devices it holds (disk, what the path
# adds), the runs while it holds them (id, disk, what the path adds, whether
# the run is refused or fixes its disk), the commands that take it away, and
# the run after that (disk, what the path adds; None: none), which must fix
# its disk; every other disk of the case stays as it was.  The md arrays are
# built without a superblock and assumed clean, so that nothing of theirs is
# written to the members.
REFUSE, FIX = "refused", "fixed"
DM_LINEAR = 'dmsetup create --noudevsync {name} --table "0 $(sectors {of}) linear {of} 0"'
HOLDERS = [
    ("dm-disk", "a disk under a device-mapper linear map", [floppy(1440)],
     DM_LINEAR.format(name="bm-disk", of="$d0"), [(0, "")], [("dm-disk", 0, "", REFUSE)],
     "dmsetup remove --noudevsync bm-disk", (0, "")),
    ("dm-partition", "an MBR disk whose partition is under a device-mapper linear map",
     [MBR_DISK], DM_LINEAR.format(name="bm-part", of="${d0}2"), [(0, "2")],
     [("dm-partition", 0, "2", REFUSE), ("dm-partition-disk", 0, "", REFUSE)],
     "dmsetup remove --noudevsync bm-part", (0, "2")),
    ("dm-whole", "a partition of an MBR disk under a device-mapper linear map", [MBR_DISK],
     DM_LINEAR.format(name="bm-whole", of="$d0"), [(0, "")],
     [("dm-whole-partition", 0, "2", REFUSE)], "dmsetup remove --noudevsync bm-whole", (0, "")),
    # A map on the disk's other partition shares no sector with this one.
    ("dm-beside", "an MBR disk's partition beside one under a device-mapper linear map",
     [MBR_DISK], DM_LINEAR.format(name="bm-beside", of="${d0}1"), [(0, "1")],
     [("dm-beside", 0, "2", FIX)], "dmsetup remove --noudevsync bm-beside", None),
    ("md-raid1", "the members of an md RAID1 array", [floppy(1440), floppy(1440)],
     "mdadm --build /dev/md0 --level=1 --raid-devices=2 --assume-clean $d0 $d1",
     [(0, ""), (1, "")], [("md-raid1-first", 0, "", REFUSE), ("md-raid1-second", 1, "", REFUSE)],
     "mdadm --stop /dev/md0", (1, "")),
    ("md-linear", "an MBR disk whose partition is a member of an md linear array",
     [MBR_DISK, floppy(1440)], "mdadm --build /dev/md1 --level=linear --raid-devices=2 ${d0}2 $d1",
     [(0, "2"), (1, "")],
     [("md-linear-disk", 0, "", REFUSE), ("md-linear-partition", 0, "2", REFUSE)],
     "mdadm --stop /dev/md1", (0, "")),
]
HOLDER_TOOLS = ("dmsetup", "mdadm")
# The control: a sector written through a map reaches its place on the
# host's image, so that a change under a map is seen.
CONTROL_SECTOR = 2000
HOLDERS_PRELUDE = r"""mkdir -p /run/mdadm
export MDADM_NO_UDEV=1
# The size of a device in sectors of 512 bytes.
sectors() { cat "/sys/class/block/${1#/dev/}/size"; }
# Waits up to 30 seconds for each path to be there.
wait_path() {
  for p in "$@"; do
    n=0
    until [ -e "$p" ]; do
      n=$((n + 1)); [ $n -gt 600 ] && { say "trouble no $p"; break; }
      usleep 50000
    done
  done
}
# The holders of a device as the system shows them; waits up to 30
# seconds for each device to have some (held) or none (free).
holders() { ls "/sys/class/block/${1#/dev/}/holders"; }
wait_holders() {
  want=$1; shift
  for d in "$@"; do
    n=0
    until { [ $want = held ] && [ -n "$(holders $d)" ]; } ||
          { [ $want = free ] && [ -z "$(holders $d)" ]; }; do
      n=$((n + 1)); [ $n -gt 600 ] && { say "trouble not $want $d"; break; }
      usleep 50000
    done
  done
}
# Keeps the names of each device's holders, in /tmp/holders-N in turn.
keep_holders() { n=0; for d in "$@"; do holders $d >/tmp/holders-$n; n=$((n + 1)); done; }
# Shows the kept names again in each device's holders folder, on a tmpfs
# laid over it: holders that claim nothing (replay), and takes them away
# (unreplay).
replay() {
  n=0
  for d in "$@"; do
    h="/sys/class/block/${d#/dev/}/holders"
    mount -t tmpfs replayed "$h" || say trouble replay $d
    for name in $(cat /tmp/holders-$n); do ln -s "../../$name" "$h/$name"; done
    n=$((n + 1))
  done
}
unreplay() { for d in "$@"; do umount "/sys/class/block/${d#/dev/}/holders"; done; }
# Runs a command of the case's; what it says goes to the host if it fails.
stack() { "$@" >/tmp/stack 2>&1 || say trouble "$*:" $(cat /tmp/stack); }
"""


def holders_boot(guest, top):
    """The holders' boot.  Each run that a holder refuses runs again once
    the holder is gone, with the names it had shown again in the holders
    folders (a tmpfs over each), so that the run sees holders that claim
    nothing: the kernel's own holders claim what they hold, and the run's
    exclusive open alone would refuse the device."""
    guest.tools = HOLDER_TOOLS
    script = [HOLDERS_PRELUDE]
    checks = []
    serials = []
    for id_, name, makers, stack, held, runs, unstack, after in HOLDERS:
        volumes = []
        for i, make in enumerate(makers):
            volumes.append(laid(make, os.path.join(top, f"{id_}-{i}.img")))
            guest.usb_disk(f"{id_}-{i}", volumes[-1].path)
            serials.append(f"{id_}-{i}")
        images = [whole_file(v.path) for v in volumes]
        disks = " ".join(f"d{i}=$(dev_of {id_}-{i})" for i in range(len(makers)))
        held_paths = " ".join(f"${{d{i}}}{part}" for i, part in held)
        # A disk's partitions come a moment after the disk.
        used = held + [(i, part) for _, i, part, _ in runs] + ([after] if after else [])
        paths = " ".join(dict.fromkeys(f"${{d{i}}}{part}" for i, part in used))
        script.append(f"{disks}\nwait_path {paths}\nstack {stack}\n"
                      f"wait_holders held {held_paths}; keep_holders {held_paths}")
        for run, i, part, _ in runs:
            script.append(f"result {run} D ${{d{i}}}{part}")
        script.append(f"stack {unstack}\nwait_holders free {held_paths}\nreplay {held_paths}")
        for run, i, part, outcome in runs:
            if outcome == REFUSE:
                script.append(f"result {run}-replayed D ${{d{i}}}{part}")
        script.append(f"unreplay {held_paths}")
        if after:
            script.append(f"result {id_}-after D ${{d{after[0]}}}{after[1]}")

        def judge_case(r, name=name, runs=runs, id_=id_, volumes=volumes, images=images,
                       after=after):
            changed = set()
            for run, i, _, outcome in runs:
                if outcome == REFUSE:
                    refused(f"{name}: {run}", IN_USE, r.get(run))
                    refused(f"{name}: {run}, its holders claiming nothing", IN_USE,
                            r.get(f"{run}-replayed"))
                else:
                    fixed(f"{name}: {run}", volumes[i], images[i], r.get(run))
                    changed.add(i)
            if after:
                fixed(f"{name}, once it is taken away", volumes[after[0]], images[after[0]],
                      r.get(f"{id_}-after"))
                changed.add(after[0])
            for i, volume in enumerate(volumes):
                if i not in changed:
                    check(name, f"disk {i} unchanged", whole_file(volume.path) == images[i], True)
        checks.append(judge_case)
    control = laid(floppy(1440), os.path.join(top, "control.img"))
    control_before = whole_file(control.path)
    guest.usb_disk("control", control.path)
    serials.append("control")
    page = b"written through the map\n".ljust(512, b".")
    script.append(
        "d0=$(dev_of control)\n"
        f"stack {DM_LINEAR.format(name='bm-control', of='$d0')}\n"
        "wait_holders held $d0\n"
        f"printf '%s' '{page.decode()}' >/tmp/sector\n"
        f"stack dd if=/tmp/sector of=/dev/$(holders $d0) bs=512 seek={CONTROL_SECTOR} "
        "conv=notrunc,fsync\n"
        "stack dmsetup remove --noudevsync bm-control")
    script.insert(1, "wait_for " + " ".join(serials))

    def judge(r, reports):
        for each in checks:
            each(r)
        at = CONTROL_SECTOR * 512
        check("a sector written through a map", "on the disk, and nothing else",
              whole_file(control.path) == control_before[:at] + page + control_before[at + 512:],
              True)
    return "\n".join(script) + "\n", None, judge


def one_boot(kernel, top, name, make):
    guest = linux_guest.Guest(kernel, PROGRAM, top, name)
    script, on_report, judge = make(guest, top)
    started = time.monotonic()
    reports = guest.boot(script, BOOT_LIMIT, on_report)
    seconds = time.monotonic() - started
    return guest, reports, judge, seconds


def main():
    need_volume_tools()
    linux_guest.need_guest()
    need_tools(HOLDER_TOOLS, linux_guest.PACKAGES)
    kernel = linux_guest.kernel(BUILD)
    with tempfile.TemporaryDirectory(prefix="bootmend-kernel-") as top:
        boots = {"devices": devices_boot, "pulled": pulled_boot, "killed": killed_boot,
                 "holders": holders_boot}
        folders = {}
        for name in boots:
            folders[name] = os.path.join(top, name)
            os.mkdir(folders[name])
        with concurrent.futures.ThreadPoolExecutor(len(boots)) as pool:
            futures = {name: pool.submit(one_boot, kernel, folders[name], name, make)
                       for name, make in boots.items()}
            for name, future in futures.items():
                try:
                    guest, reports, judge, seconds = future.result()
                except RuntimeError as e:
                    FAILURES.append(f"the {name} boot: {e}")
                    continue
                print(f"the {name} boot: {seconds:.1f} s")
                for trouble in linux_guest.troubles(reports):
                    FAILURES.append(f"the {name} boot: {trouble}")
                found = linux_guest.results(reports)
                found.update(swap_results(reports))
                judge(found, reports)
    return report("linux program on a real kernel's devices")


if __name__ == "__main__":
    sys.exit(main())
