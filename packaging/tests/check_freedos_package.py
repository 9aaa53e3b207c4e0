#!/usr/bin/env python3
"""The FreeDOS package is one FreeDOS's package tools take: usage:
check_freedos_package.py BOOTMEND.ZIP BOOTMEND.COM VERSION CHANGELOG

- its name is a package's (at most 8 letters, digits or underscores, .zip);
- it holds APPINFO/<NAME>.LSM, BIN/BOOTMEND.COM and DOC/<NAME>/BOOTMEND.TXT
  (and their folders), nothing else, every part of every path an upper-case
  8.3 name;
- FDNPKG reads an archive by its local headers, one after another from the
  start, and takes each entry's sizes from there: each local header gives
  them (no descriptor after the data), the entries are stored or deflated
  and not encrypted, and the walk ends where the central directory begins,
  with the same entries;
- the LSM is in DOS text form, plain ASCII, Begin3 to End, each line of
  "Field: value" shorter than the 128 bytes FDNPKG reads, and gives the
  title, the version, the release's date, a description, keywords, the
  author, the maintainer and the copying policy;
- BIN/BOOTMEND.COM is the build's, to the byte; BOOTMEND.TXT is the manual
  page in DOS text form, as the DOS archive's is;
- every entry carries the release's time, that of the changelog's newest
  entry, in UTC."""
import datetime
import email.utils
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

ARCHIVE, PROGRAM, VERSION, CHANGELOG = sys.argv[1:5]
MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "man", "bootmend.1")
FAILURES = []
LOCAL, CENTRAL = 0x04034B50, 0x02014B50
REQUIRED = ["Title", "Version", "Entered-date", "Description", "Keywords", "Author",
            "Maintained-by", "Copying-policy"]
DOS_NAME = re.compile(r"[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?")


def check(what, got, expected):
    if got != expected:
        FAILURES.append(f"{what}: got {got!r:.400}, expected {expected!r:.400}")


def local_walk(data):
    """The entries as FDNPKG finds them: each local header from the start,
    its data skipped by the compressed size it gives; the offset where the
    walk met the central directory, or None."""
    entries, at = [], 0
    while at + 30 <= len(data):
        signature, = struct.unpack_from("<I", data, at)
        if signature == CENTRAL:
            return entries, at
        if signature != LOCAL:
            FAILURES.append(f"at byte {at} the walk by local headers finds {signature:#010x}")
            return entries, None
        (flags, method, _time, _date, crc, packed, size, name_length,
         extra_length) = struct.unpack_from("<HHHHIIIHH", data, at + 6)
        name = data[at + 30:at + 30 + name_length].decode("ascii", errors="replace")
        entries.append({"name": name, "flags": flags, "method": method, "crc": crc,
                        "packed": packed, "size": size})
        at += 30 + name_length + extra_length + packed
    FAILURES.append("the walk by local headers runs off the archive's end")
    return entries, None


def release_time():
    """The time of the changelog's newest entry, in UTC, as its first
    trailer line gives it."""
    with open(CHANGELOG, encoding="utf-8") as f:
        trailer = next(line for line in f if line.startswith(" -- "))
    stamp = email.utils.parsedate_to_datetime(trailer.split("  ", 1)[1].strip())
    return stamp.astimezone(datetime.timezone.utc)


def manual_text():
    """The manual page as BOOTMEND.TXT holds it: mandoc's 78 columns, no
    overstrikes, CR LF."""
    p = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=78", MANUAL],
                       capture_output=True, check=True)
    return re.sub(rb".\x08", b"", p.stdout).replace(b"\n", b"\r\n")


def lsm_fields(text, released):
    check("the LSM in DOS text form", text.count(b"\n"), text.count(b"\r\n"))
    check("the LSM's last line end", text.endswith(b"\r\n"), True)
    check("the LSM is plain ASCII", all(32 <= b < 127 or b in b"\r\n" for b in text), True)
    lines = text.decode("ascii", errors="replace").split("\r\n")[:-1]
    check("the LSM's first and last lines", (lines[:1], lines[-1:]), (["Begin3"], ["End"]))
    fields = {}
    for line in lines[1:-1]:
        check(f"LSM line {line!r} shorter than 128 bytes", len(line) < 128, True)
        m = re.fullmatch(r"([A-Za-z-]+):\s*(.*?)\s*", line)
        if m is None:
            FAILURES.append(f"LSM line {line!r} is no field")
            continue
        fields[m.group(1)] = m.group(2)
    for name in REQUIRED:
        check(f"the LSM's {name}", bool(fields.get(name)), True)
    check("the LSM's title", fields.get("Title"), "BOOTMEND")
    check("the LSM's version", fields.get("Version"), VERSION)
    check("the LSM's date", fields.get("Entered-date"), f"{released:%Y-%m-%d}")


def main():
    if shutil.which("mandoc") is None:
        if os.environ.get("CI"):
            print("FAIL mandoc is not installed (tools/packages/package.txt): "
                  "CI must run this test")
            return 1
        print("mandoc is not installed: skipped")
        return 77
    base = os.path.basename(ARCHIVE)
    check("the package's file name", re.fullmatch(r"[a-z0-9_]{1,8}\.zip", base) is not None, True)
    name = base[:-4].upper()
    expected = ["APPINFO/", f"APPINFO/{name}.LSM", "BIN/", "BIN/BOOTMEND.COM", "DOC/",
                f"DOC/{name}/", f"DOC/{name}/BOOTMEND.TXT"]
    with open(ARCHIVE, "rb") as f:
        data = f.read()
    walked, central_at = local_walk(data)
    check("the entries by local headers", [e["name"] for e in walked], expected)
    for entry in walked:
        check(f"{entry['name']}: sizes in its local header, no descriptor, not encrypted",
              entry["flags"] & 0x9, 0)
        check(f"{entry['name']}: stored or deflated", entry["method"] in (0, 8), True)
        for part in entry["name"].rstrip("/").split("/"):
            check(f"{entry['name']}: {part} an upper-case 8.3 name",
                  DOS_NAME.fullmatch(part) is not None, True)
    released = release_time()
    with zipfile.ZipFile(ARCHIVE) as archive:
        infos = archive.infolist()
        check("the central directory starts where the walk ends", central_at, archive.start_dir)
        check("the central directory's entries",
              [(i.filename, i.CRC, i.compress_size, i.file_size) for i in infos],
              [(e["name"], e["crc"], e["packed"], e["size"]) for e in walked])
        check("the entries' times", {i.date_time for i in infos},
              {released.timetuple()[:6]})
        held = {i.filename for i in infos}

        def member(path):
            return archive.read(path) if path in held else b""
        with open(PROGRAM, "rb") as f:
            check("BIN/BOOTMEND.COM is the build's", member("BIN/BOOTMEND.COM") == f.read(), True)
        check(f"DOC/{name}/BOOTMEND.TXT is the manual page",
              member(f"DOC/{name}/BOOTMEND.TXT") == manual_text(), True)
        lsm_fields(member(f"APPINFO/{name}.LSM"), released)
    for failure in FAILURES:
        print("FAIL", failure)
    print("the FreeDOS package:", "failed" if FAILURES else "passed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
