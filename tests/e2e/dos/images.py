#!/usr/bin/env python3
"""A floppy image the Linux program fixed is one DOS accepts: DOSBox mounts
it (imgmount), its DOS reads the new config.sys, writes into it, and
BOOTMEND.COM run there on that drive fixes it again; mtools and fsck.fat
then read the image back.  Run with BOOTMEND.COM, as the other DOS cases;
the Linux program is the one built beside it."""
import os
import shutil
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import dosbox as dos  # noqa: E402
from support.cases import PROMPT_A  # noqa: E402
from support.runner import check, missing_tool, report, run_on  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
LINUX_PROGRAM = os.path.join(os.path.dirname(PROGRAM), "bootmend")

OLD = b"device=himem.sys\r\nfiles=5\r\n"
FIXED = b"DEVICE=HIMEM.SYS\r\nFILES=15\r\n"
# DOS appends a line of its own; BOOTMEND.COM then raises it too.
APPENDED = b"files=3\r\n"
FIXED_AGAIN = FIXED + b"FILES=15\r\n"


class Session(dos.Run):
    """A DOSBox run whose batch file types config.sys and appends a line to
    it before BOOTMEND.COM runs."""

    def _prepare(self):
        super()._prepare()
        path = os.path.join(self.c, "RUN.BAT")
        with open(path, "rb") as f:
            lines = f.read().split(b"\r\n")
        # After @ECHO OFF, before the program's own line.
        lines[1:1] = [b"TYPE A:\\CONFIG.SYS > TYPED.TXT",
                      b"ECHO " + APPENDED.rstrip() + b">>A:\\CONFIG.SYS"]
        with open(path, "wb") as f:
            f.write(b"\r\n".join(lines))


def main():
    dos.need_dosbox()
    if shutil.which("fsck.fat") is None:
        missing_tool("missing fsck.fat (dosfstools)")
    if not os.access(LINUX_PROGRAM, os.X_OK):
        missing_tool(f"no Linux program at {LINUX_PROGRAM}")
    name = "floppy fixed on Linux, then in DOSBox"
    run = Session(PROGRAM, "a", " a", b"\r\n")
    try:
        volume = dos.image(run.use_image())
        volume.put("CONFIG.SYS", OLD)
        p = run_on(LINUX_PROGRAM, volume.path, "A", timeout=30)
        check(name, "Linux run", (p.returncode, p.stdout), (0, PROMPT_A.encode()))
        check(name, "after Linux", volume.files(), {"CONFIG.SYS": FIXED})
        check(name, "fsck.fat after Linux", volume.fsck(), "")
        stdout, status = run.run()
        check(name, "DOS run", (stdout, status),
              (PROMPT_A.replace("\n", "\r\n").encode(), "0"))
        typed = os.path.join(run.c, "TYPED.TXT")
        check(name, "typed by DOS",
              open(typed, "rb").read() if os.path.exists(typed) else None, FIXED)
        check(name, "after DOS", volume.files(), {"CONFIG.SYS": FIXED_AGAIN})
        check(name, "fsck.fat after DOS", volume.fsck(), "")
    finally:
        run.cleanup()
    return report("dos images")


if __name__ == "__main__":
    sys.exit(main())
