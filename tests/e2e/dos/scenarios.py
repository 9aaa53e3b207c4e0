#!/usr/bin/env python3
"""Runs the shared end-to-end cases, and those only DOS has, against
BOOTMEND.COM inside DOSBox.

Every shared case runs on a FAT floppy image, where DOS's own file system
holds the files, and again on a host folder mounted as the drive, as DOSBox
is mostly used; DOSBox gives a folder's files no read-only attribute, so the
cases that need one run on the image only.  Console text is CR LF on DOS."""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import dosbox as dos  # noqa: E402
from support.cases import crlf, PROMPT_A, PROMPT_B, scenarios_for, stdout_of  # noqa: E402
from support.runner import FAILURES, folder_files, report  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])


def command_tail(args):
    """The arguments as typed after the program's name, or None when DOS
    cannot hand them over as they are (an empty one, a blank inside one, a
    character the shell takes for a redirection)."""
    for arg in args:
        if arg == "" or any(c in arg for c in " \t<>|\r\n"):
            return None
    return "".join(" " + arg for arg in args)


def compare(name, stdout, status, files, expected):
    """expected: stdout text, status, files by upper-case name."""
    problems = []
    if stdout is None:
        return [f"{name}: {status}"]
    # The DOS program says no more than the core.
    want_stdout = crlf(stdout_of(expected, "dos"))
    if stdout != want_stdout:
        problems.append(f"{name}: stdout: got {stdout!r}, expected {want_stdout!r}")
    if status != str(expected["status"]):
        problems.append(f"{name}: status: got {status}, expected {expected['status']}")
    want = {k.upper(): v for k, v in expected["after"].items()}
    if files != want:
        problems.append(f"{name}: files: got {shorten(files)}, expected {shorten(want)}")
    return problems


def shorten(files):
    return {k: (v if v is None or len(v) < 200 else v[:60] + b"...%d bytes" % len(v))
            for k, v in files.items()}


def on_image(name, drive, tail, stdin, before, read_only, expected, typed=None, lay=None):
    def job():
        run = dos.Run(PROGRAM, drive, tail, stdin, typed)
        try:
            volume = dos.image(run.use_image())
            for file_name, data in before.items():
                volume.put(file_name, data, "r" if file_name in read_only else "")
            if lay is not None:
                lay(volume)
            stdout, status = run.run()
            return compare(name + " (floppy image)", stdout, status, volume.files(), expected)
        finally:
            run.cleanup()
    job.name = name + " (floppy image)"
    return job


def on_folder(name, drive, tail, stdin, before, expected, typed=None):
    def job():
        run = dos.Run(PROGRAM, drive, tail, stdin, typed)
        try:
            folder = run.use_folder()
            for file_name, data in before.items():
                with open(os.path.join(folder, file_name), "wb") as f:
                    f.write(data)
            stdout, status = run.run()
            return compare(name + " (folder)", stdout, status, folder_files(folder), expected)
        finally:
            run.cleanup()
    job.name = name + " (folder)"
    return job


def dos_scenarios(notes):
    """The shared cases DOS can run, each with its command tail; each of
    the others noted in notes."""
    found = []
    for s in scenarios_for("dos"):
        tail = command_tail(s["args"])
        if tail is None:
            notes.append(f"not run on DOS: {s['name']}: DOS cannot pass {s['args']!r}")
            continue
        found.append((s, tail))
    return found


def shared_jobs(notes):
    jobs = []
    for s, tail in dos_scenarios(notes):
        jobs.append(on_image(s["name"], s["drive"], tail, s["stdin"], s["before"],
                             s["read_only"], s))
        if not s["read_only"]:
            jobs.append(on_folder(s["name"], s["drive"], tail, s["stdin"], s["before"], s))
    return jobs


def expect(stdout="", status=0, after=None):
    return {"stdout": stdout, "status": status, "after": after or {}}


def fill_leaving(free_bytes):
    """Fills the image with FILLER.BIN so that free_bytes stay free."""
    def lay(volume):
        volume.put("FILLER.BIN", b"\xf6" * (volume.free_bytes() - free_bytes))
    return lay


def filler_after(before_free, left):
    return b"\xf6" * (before_free - left)


def dos_only_jobs():
    jobs = []
    old = b"".join(b"device=c:\\dos\\driver%02d.sys /x\r\n" % i for i in range(50))
    free = 1457664 - 512 * ((len(old) + 511) // 512)  # an empty 1.44 MB floppy, less config.sys

    # Floppies too full for config.tmp: one with room for its first 512-byte
    # block only, where DOS writes the next one short, and one without a free
    # cluster.  config.sys must stay as it was.
    for left in (512, 0):
        jobs.append(on_image(f"full floppy, {left} bytes free", "A", " a", b"\r\n",
                             {"CONFIG.SYS": old}, (),
                             expect(PROMPT_A + "Error in writing temp file. \n", 1,
                                    {"CONFIG.SYS": old, "FILLER.BIN": filler_after(free, left)}),
                             lay=fill_leaving(left)))
    # No room for a new config.sys: none is left behind, not even an empty one.
    jobs.append(on_image("full floppy, create", "D", " d", b"", {}, (),
                         expect("Unable to create config.sys\n", 1,
                                {"FILLER.BIN": filler_after(1457664, 0)}),
                         lay=fill_leaving(0)))
    # A config.sys that cannot be opened (a folder here) is not created over.
    jobs.append(on_image("config.sys is a folder", "D", " d", b"", {}, (),
                         expect("Unable to create config.sys\n", 1, {"CONFIG.SYS": None}),
                         lay=lambda volume: volume.make_folder("CONFIG.SYS")))
    # A drive that does not exist: nothing can be made, nothing elsewhere is.
    jobs.append(on_folder("drive that is not there", "D", " q", b"", {},
                          expect("Unable to create config.sys\n", 1)))
    # ENTER typed at the console itself, not redirected: text, then CR.
    jobs.append(on_folder("enter at the console", "B", " b", b"", {"CONFIG.SYS": b"files=9\r\n"},
                          expect(PROMPT_B, 0, {"CONFIG.SYS": b"FILES=15\r\n"}), typed="no\r"))
    # Input from the NUL device ends at once, as an empty file does.
    jobs.append(on_folder("input from NUL", "A", " a", "NUL", {"CONFIG.SYS": b"files=9\r\n"},
                          expect(PROMPT_A, 0, {"CONFIG.SYS": b"FILES=15\r\n"})))
    # Blanks and tabs before the first argument are passed over.
    jobs.append(on_folder("tab before the argument", "A", "  \t a", b"\r\n", {},
                          expect(PROMPT_A, 0, {"CONFIG.SYS": b"FILES=15\r\n"})))
    # A command line as long as DOS allows.
    jobs.append(on_folder("longest command line", "D", " d" + " x" * 61, b"", {},
                          expect("", 0, {"CONFIG.SYS": b"FILES=15\r\n"})))
    return jobs


def main():
    dos.need_dosbox()
    if os.path.getsize(PROGRAM) == 0:
        raise SystemExit(f"{PROGRAM} is empty")
    notes = []
    jobs = shared_jobs(notes) + dos_only_jobs()
    FAILURES.extend(problem for problems in dos.run_all(jobs) for problem in problems)
    for note in notes:
        print(note)
    return report(f"dos end-to-end, {len(jobs)} DOSBox runs")


if __name__ == "__main__":
    sys.exit(main())
