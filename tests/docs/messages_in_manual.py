#!/usr/bin/env python3
"""Holds the manual page to the programs: every line a program can print
(the core's messages and prompts, the lines of the Linux, Windows and DOS
platforms, the FAT layer's lines about images, the lines bootmend-vdisk
says of its own) stands in the manual page, with a drive letter where the
program puts one, and every message the manual page lists under
DIAGNOSTICS is one that a program prints.

A line is a string literal of the sources, adjacent literals joined, that
ends in a line feed; '@' or '?' stands for the drive letter and %s for a name.
In a shell script it is the double-quoted argument of a call of say, where
$letter stands for the drive letter and any other variable for a name.
The manual page is read as mandoc renders it, on lines long enough that no
message is broken."""
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
from support.runner import missing_tool  # noqa: E402

SOURCES = ["app", "config_update", "platform/dos", "platform/fat", "platform/host",
           "platform/linux", "platform/windows"]
# The shell scripts the packages ship, whose lines go through say "...".
SCRIPTS = ["platform/linux/bootmend-vdisk.sh"]
SAID = re.compile(r'^\s*say "((?:[^"\\]|\\.)*)"', re.M)
# Literals that end in a line feed but are no console line: the FILES line
# the program writes into config.sys, and the line feed alone.
NOT_PRINTED = {"FILES=15\n", "\n"}
MANUAL = os.path.join(TOP, "man", "bootmend.1")

# Adjacent literals are one, across the line ends of a macro's rows too.
LITERALS = re.compile(r'"((?:[^"\\\n]|\\.)*)"((?:(?:\s|\\\n)*"(?:[^"\\\n]|\\.)*")*)')
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def unescape(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES.get(m.group(1), m.group(1)), text)


def without_comments(code):
    """C++ without its comments, string literals kept."""
    return re.sub(r'//[^\n]*|/\*.*?\*/|("(?:[^"\\\n]|\\.)*")',
                  lambda m: m.group(1) or " ", code, flags=re.S)


def printed_lines():
    """Each line the programs can print, by the file it is in."""
    lines = {}
    for folder in SOURCES:
        for name in sorted(os.listdir(os.path.join(TOP, folder))):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(os.path.join(TOP, path), encoding="latin-1") as f:
                code = without_comments(f.read())
            for m in LITERALS.finditer(code):
                text = unescape(m.group(1) + "".join(re.findall(r'"((?:[^"\\\n]|\\.)*)"',
                                                                m.group(2))))
                # The DOS startup's lines end in CR LF and DOS's "$".
                text = text.replace("\r\n$", "\n")
                if text.endswith("\n") and text not in NOT_PRINTED:
                    lines.setdefault(text, path)
    for path in SCRIPTS:
        with open(os.path.join(TOP, path), encoding="utf-8") as f:
            script = f.read()
        for m in SAID.finditer(script):
            text = re.sub(r"\$\{?letter\}?", "@", m.group(1))
            text = re.sub(r"\$\{?[A-Za-z_][A-Za-z_0-9]*\}?", "%s", text)
            lines.setdefault(re.sub(r'\\([$`"\\])', r"\1", text) + "\n", path)
    return lines


def pattern(line):
    """The line as the manual page shows it: any letter for '@' or '?', a
    name for %s, blanks as they fall."""
    words = [re.sub(r"@|\\\?", "[A-Z]", re.escape(w)).replace("%s", r"\S+")
             for w in line.split()]
    return r"\s+".join(words)


def manual_text():
    p = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=1000", MANUAL],
                       capture_output=True, check=True)
    # Bold and underline as the terminal gets them: each letter overstruck.
    text = re.sub(r".\x08", "", p.stdout.decode("ascii", errors="replace"))
    return " ".join(text.split())


def listed_messages():
    """The tags of the DIAGNOSTICS section's lists, as its source has them."""
    with open(MANUAL, encoding="utf-8") as f:
        source = f.read()
    section = source.split("\n.SH DIAGNOSTICS\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
    tags = []
    for i, line in enumerate(section[:-1]):
        if line in (".TP", ".TQ"):
            tag = re.sub(r"^\.B[RI]?\s+", "", section[i + 1]).replace('"', "")
            tags.append(tag.replace("\\%", "").replace("\\-", "-").replace("\\e", "\\"))
    return tags


def main():
    if shutil.which("mandoc") is None:
        missing_tool("missing mandoc (tools/packages/package.txt)")
    failures = []
    lines = printed_lines()
    text = manual_text()
    for line, path in sorted(lines.items()):
        if re.search(pattern(line), text) is None:
            failures.append(f"{path} prints {line.strip()!r}, which the manual page does not show")
    patterns = [re.compile(pattern(line)) for line in lines]
    for tag in listed_messages():
        if not any(p.fullmatch(" ".join(tag.split())) for p in patterns):
            failures.append(f"the manual page lists {tag!r}, which no program prints")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(lines)} lines the programs print, {len(listed_messages())} the manual page lists:",
          "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
