#!/usr/bin/env python3
"""Runs BOOTMEND.COM on a real DOS kernel: FreeDOS booted in QEMU
(support/freedos.py), one short boot a case, several side by side.

- The shared cases, each on the drive it names: the boot floppy itself
  (A:, whose own files must stay as they were), a second floppy (B:) or a
  second hard disk (D:); output, errorlevel and the drive's root byte for
  byte, read back with mtools, and no byte of the disk changed but those a
  run may change (regions.py).
- A write-protected floppy (QEMU's readonly=on), a write-protected hard
  disk and an empty drive: the program's own line and errorlevel 1, the
  disk unchanged byte for byte, and on the screen no "Abort, Retry,
  Fail?": the program answers DOS's critical errors itself (DOSBox has no
  such handler to call; disk_errors.py has one of its own).
- Hidden, system and read-only attributes as DOS's ATTRIB sets them before
  the run and reads them after it.
- A config.sys that DOS itself wrote (ECHO into A:\\CONFIG.SYS) fixed on
  the boot floppy, and that floppy booted once more: DOS reads the fixed
  file (its ECHO line, now upper case, on the screen at boot).  FreeDOS
  keeps 16 files whatever a lower FILES says, so the value itself shows
  nothing there."""
import concurrent.futures
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import freedos, regions  # noqa: E402
from support.cases import crlf, PROMPT_A, PROMPT_B  # noqa: E402
from support.runner import check, FAILURES, report  # noqa: E402
from scenarios import dos_scenarios  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
OLD = b"device=himem.sys\r\nfiles=5\r\n"
NEW = b"DEVICE=HIMEM.SYS\r\nFILES=15\r\n"
NO_TEMP = "Unable ot open Temp file\n"
NO_CONFIG = "Unable to create config.sys\n"
KEPT_OLD = "Error in removing old file. \nError in renaming temp file. \n"
# What DOS's own critical-error handler would ask.
ASKS = ("Abort", "Retry", "Fail?")


def drive_of(boot, top, letter):
    """The Volume of the drive of that letter, given to the boot."""
    if letter == "A":
        return boot.a
    if letter == "B":
        volume = freedos.floppy(os.path.join(top, "b.img"))
        boot.floppy_b(volume.path)
        return volume
    volume = freedos.hard_disk(os.path.join(top, "d.img"))
    boot.hard_disk_d(volume.path)
    return volume


def root_of(volume, boot):
    """A drive's root as a case names it: on the boot floppy, without the
    boot floppy's own files."""
    files = volume.files()
    if volume is boot.a:
        files = {k: v for k, v in files.items() if k not in freedos.BOOT_FILES}
    return files


def boot_files(boot):
    return {k: v for k, v in boot.a.files().items() if k in freedos.BOOT_FILES}


def shared_job(s, tail):
    def job():
        name = s["name"] + " (FreeDOS)"
        with tempfile.TemporaryDirectory(prefix="bootmend-freedos-") as top:
            boot = freedos.Boot(top, PROGRAM)
            volume = drive_of(boot, top, s["drive"])
            for file_name, data in s["before"].items():
                volume.put(file_name, data, "r" if file_name in s["read_only"] else "")
            kept = boot_files(boot)
            before = freedos.open_bytes(volume.path)
            left = boot.run(freedos.run_lines(tail), s["stdin"])
            check(name, "output", left.get("OUT.TXT"), crlf(s["stdout"]))
            check(name, "errorlevel", left.get("ST.TXT"), f"{s['status']}\r\n".encode())
            check(name, "files", root_of(volume, boot),
                  {k.upper(): v for k, v in s["after"].items()})
            check(name, "the boot floppy's own files", boot_files(boot), kept)
            check(name, "bytes no run may change", regions.described(regions.changed_outside(
                before, freedos.open_bytes(volume.path), volume.offset)), "")
    job.name = s["name"]
    return job


def screen_lines(left):
    return freedos.screen_text(left.get("SCREEN.BIN", b""))


def refused_job(name, letter, make, files, line, screen_too=True):
    """A drive that cannot be written or read: make(boot, top) gives it
    to the boot (its image's path, or None for an empty drive)."""
    def job():
        with tempfile.TemporaryDirectory(prefix="bootmend-freedos-") as top:
            boot = freedos.Boot(top, PROGRAM)
            path = make(boot, top, files)
            before = freedos.open_bytes(path) if path else None
            left = boot.run(freedos.run_lines(f" {letter.lower()}")
                            + ["C:\\SCREEN.COM > SCREEN.BIN"])
            prompt = {"A": PROMPT_A, "B": PROMPT_B}.get(letter, "")
            check(name, "output", left.get("OUT.TXT"), crlf(prompt + line))
            check(name, "errorlevel", left.get("ST.TXT"), b"1\r\n")
            if path:
                check(name, "disk unchanged", freedos.open_bytes(path) == before, True)
            shown = "\n".join(screen_lines(left))
            check(name, "DOS asked nothing on the screen",
                  [word for word in ASKS if word in shown], [])
    job.name = name
    return job


def write_protected(letter):
    """The maker of a write-protected drive of that letter: a floppy in B:
    or a hard disk as D:."""
    def make(boot, top, files):
        volume = (freedos.floppy if letter == "B" else freedos.hard_disk)(
            os.path.join(top, letter.lower() + ".img"))
        for file_name, data in files.items():
            volume.put(file_name, data)
        (boot.floppy_b if letter == "B" else boot.hard_disk_d)(volume.path, read_only=True)
        return volume.path
    return make


def empty_floppy(boot, top, files):
    boot.floppy_b(None)
    return None


def attributes_job(name, set_by_dos, out, status, after):
    """config.sys on D: given attributes by DOS's ATTRIB before the run;
    after: each file's bytes and attributes as mtools reads them, which
    DOS's ATTRIB must list alike."""
    def job():
        with tempfile.TemporaryDirectory(prefix="bootmend-freedos-") as top:
            boot = freedos.Boot(top, PROGRAM)
            volume = drive_of(boot, top, "D")
            volume.put("CONFIG.SYS", OLD)
            left = boot.run([f"{freedos.ATTRIB} {set_by_dos} D:\\CONFIG.SYS"]
                            + freedos.run_lines(" d")
                            + [f"{freedos.ATTRIB} D:\\*.* > ATTR.TXT"])
            check(name, "output", left.get("OUT.TXT"), crlf(out))
            check(name, "errorlevel", left.get("ST.TXT"), f"{status}\r\n".encode())
            seen = {k: (e["bytes"], e.get("attributes", "")) for k, e in volume.entries().items()}
            check(name, "files and attributes (mtools)", seen, after)
            check(name, "attributes (DOS's ATTRIB)", dos_attributes(left.get("ATTR.TXT", b"")),
                  {k: a for k, (_, a) in after.items()})
            check(name, "fsck.fat", volume.fsck(), "")
    job.name = name
    return job


def dos_attributes(listing):
    """What ATTRIB lists, as {name: sorted attribute letters}: lines of
    the attribute letters in brackets before the file's path
    ("[-H--A] D:\\CONFIG.SYS")."""
    found = {}
    for line in listing.decode("latin-1").splitlines():
        at = line.find("D:\\")
        if at < 0:
            continue
        found[line[at + 3:].strip().upper()] = "".join(sorted(c for c in line[:at] if c in "RHSA"))
    return found


def fsck_complaints(volume):
    """What fsck.fat -n says of a volume, but for the count of its files."""
    return [part for part in volume.fsck().split(" / ") if " files, " not in part]


def booted_again():
    """DOS writes A:\\CONFIG.SYS; the next boot reads it (its ECHO line
    shows on the screen) and the program fixes it; the one after boots the
    fixed file and shows its ECHO line, now in upper case."""
    name = "a config.sys DOS wrote, fixed, and booted once more"
    with tempfile.TemporaryDirectory(prefix="bootmend-freedos-") as top:
        boot = freedos.Boot(top, PROGRAM)
        # The floppy as it comes: its boot sector has no label, its root one.
        complaints = fsck_complaints(boot.a)
        boot.run(["ECHO files=5> A:\\CONFIG.SYS", "ECHO echo read at boot>> A:\\CONFIG.SYS"])
        check(name, "config.sys DOS wrote", boot.a.files().get("CONFIG.SYS"),
              b"files=5\r\necho read at boot\r\n")
        left = boot.run(["C:\\SCREEN.COM > SCREEN.BIN"] + freedos.run_lines(" a"), b"\r\n")
        check(name, "DOS read config.sys", "read at boot" in screen_lines(left), True)
        check(name, "output", left.get("OUT.TXT"), crlf(PROMPT_A))
        check(name, "errorlevel", left.get("ST.TXT"), b"0\r\n")
        check(name, "config.sys fixed", boot.a.files().get("CONFIG.SYS"),
              b"FILES=15\r\nECHO READ AT BOOT\r\n")
        check(name, "fsck.fat of the boot floppy", fsck_complaints(boot.a), complaints)
        left = boot.run(["C:\\SCREEN.COM > SCREEN.BIN"])
        check(name, "DOS read the fixed config.sys", "READ AT BOOT" in screen_lines(left), True)


def dos_only_jobs():
    jobs = [
        refused_job("a write-protected floppy, config.sys there", "B", write_protected("B"),
                    {"CONFIG.SYS": OLD}, NO_TEMP),
        refused_job("a write-protected floppy, no config.sys", "B", write_protected("B"), {},
                    NO_CONFIG),
        refused_job("a write-protected hard disk, config.sys there", "D",
                    write_protected("D"), {"CONFIG.SYS": OLD}, NO_TEMP),
        refused_job("a write-protected hard disk, no config.sys", "D",
                    write_protected("D"), {}, NO_CONFIG),
        refused_job("an empty floppy drive", "B", empty_floppy, {}, NO_CONFIG),
        attributes_job("hidden and system config.sys", "+H +S", "", 0,
                       {"CONFIG.SYS": (NEW, "AHS")}),
        attributes_job("read-only, hidden and system config.sys", "+R +H +S", KEPT_OLD, 1,
                       {"CONFIG.SYS": (OLD, "AHRS"), "CONFIG.TMP": (NEW, "AHS")}),
    ]
    jobs.append(booted_again)
    booted_again.name = "booted once more"
    return jobs


def main():
    freedos.need_freedos()
    notes = []
    jobs = []
    for s, tail in dos_scenarios(notes):
        jobs.append(shared_job(s, tail))
    jobs += dos_only_jobs()
    workers = max(2, len(os.sched_getaffinity(0)))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = [(job, pool.submit(job)) for job in jobs]
        for job, future in futures:
            try:
                future.result()
            except RuntimeError as e:
                FAILURES.append(f"{job.name}: {e}")
    for note in notes:
        print(note)
    return report(f"FreeDOS in QEMU, {len(jobs)} cases")


if __name__ == "__main__":
    sys.exit(main())
