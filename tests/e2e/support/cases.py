"""The end-to-end cases every build of the program must pass alike.

Each case lays files in the root of one drive, runs the program with its
arguments and standard input, and names what standard output, the exit
status and the drive's root must hold afterwards, byte for byte.  Console
text is written here with bare line feeds; the DOS and Windows builds write
CR LF.  File names are matched whatever their case.

A refusal's output is the core's lines, then the line the kind of drive
says why (REASONS): a Linux folder's, an image's (the Linux and the
Windows program's alike), a Windows drive's; the DOS program has no room
for lines of its own, and says none.
"""

from support.lines import said

PROMPT_A = " Insert boot disk in drive A\n  press ENTER when ready.\n"
PROMPT_B = " Insert boot disk in drive B\n  press ENTER when ready \n"
INVALID = "Invalid device descriptor: use A,B,C etc.\n"
NEW = b"FILES=15\r\n"
# A config.sys of too few files, which a run raises to NEW.
OLD = b"files=5\r\n"


# Why a shared case is refused, and the line each kind of drive says for it
# after the core's, by its key of support/lines.py and its file's name: a
# Linux folder keeps the names as they were laid, an image gives them as
# its 8.3 entries, and Windows names them as the program asks for them.
REASONS = {
    "read-only config.sys": {"folder": ("folder_kept_read_only", "CONFIG.SYS"),
                             "image": ("image_kept_read_only", "CONFIG.SYS"),
                             "windows": ("kept_read_only", "config.sys")},
    "read-only config.tmp": {"folder": ("folder_stale_read_only", "CONFIG.TMP"),
                             "image": ("image_stale_read_only", "CONFIG.TMP"),
                             "windows": ("stale_read_only", "config.tmp")},
}
# The kinds of drive REASONS knows.
DRIVE_KINDS = ("folder", "image", "windows", "dos")


def reason(why, kind, letter="D"):
    """The line a kind of drive ("folder", "image", "windows" or "dos") says
    after the core's for a refusal, or ""."""
    if kind not in DRIVE_KINDS:
        raise ValueError(f"no kind of drive {kind!r}")
    if why is None or kind not in REASONS[why]:
        return ""
    key, name = REASONS[why][kind]
    return said(key, letter, name)


def stdout_of(s, kind):
    """What a shared case prints on that kind of drive."""
    return s["stdout"] + reason(s.get("reason"), kind, s.get("drive", "D"))


def case(name, args, before=None, after=None, stdout="", status=0, drive="D", stdin=b"",
         read_only=(), only=None, why=None):
    before = dict(before or {})
    return {
        "name": name,
        "args": list(args),
        "drive": drive,
        "stdin": stdin,
        "before": before,
        "read_only": list(read_only),
        "after": before if after is None else dict(after),
        "stdout": stdout,
        # The key of REASONS of a refusal whose drive says why, or None.
        "reason": why,
        "status": status,
        # The runners that can express the case; None for all of them.
        "only": only,
    }


SCENARIOS = [
    case("no argument", [], before={"CONFIG.SYS": b"files=5\r\n"},
         stdout="Usage BOOTMEND A\n", status=1),
    case("creates a missing config.sys", ["d"], after={"CONFIG.SYS": NEW}),
    case("empty config.sys", ["D"], before={"CONFIG.SYS": b""}, after={"CONFIG.SYS": NEW}),
    case("drive a, raises a low value", ["a"], drive="A", stdin=b"\r\n",
         before={"CONFIG.SYS": b"files=10\r\nbuffers=20\r\n"},
         after={"CONFIG.SYS": b"FILES=15\r\nBUFFERS=20\r\n"}, stdout=PROMPT_A),
    case("drive b, adds the line", ["B"], drive="B", stdin=b"some text\r\nmore\r\n",
         before={"CONFIG.SYS": b"buffers=20\n"},
         after={"CONFIG.SYS": b"BUFFERS=20\r\nFILES=15\r\n"}, stdout=PROMPT_B),
    case("drive a, input already ended", ["A:"], drive="A",
         after={"CONFIG.SYS": NEW}, stdout=PROMPT_A),
    case("enough files kept", ["d"], before={"CONFIG.SYS": b"files=20\r\n"},
         after={"CONFIG.SYS": b"FILES=20\r\n"}),
    case("each files line on its own", ["d"],
         before={"CONFIG.SYS": b"files=10\r\nrem files=20\r\nFILES=65551\r\nfiles=40000\r\n"},
         after={"CONFIG.SYS": b"FILES=15\r\nREM FILES=20\r\nFILES=65551\r\nFILES=15\r\n"}),
    case("line feeds alone", ["d"], before={"CONFIG.SYS": b"dos=high\nfiles=30\n"},
         after={"CONFIG.SYS": b"DOS=HIGH\r\nFILES=30\r\n"}),
    case("nothing after ctrl-z", ["d"],
         before={"CONFIG.SYS": b"buffers=20\r\n\x1afiles=30\r\n\x1a\x1a"},
         after={"CONFIG.SYS": b"BUFFERS=20\r\nFILES=15\r\n"}),
    case("lone carriage return kept", ["d"], before={"CONFIG.SYS": b"rem a\rb\r\nfiles=15\r\n"},
         after={"CONFIG.SYS": b"REM A\rB\r\nFILES=15\r\n"}),
    case("long line comes back whole", ["d"],
         before={"CONFIG.SYS": b"rem " + b"x" * 195 + b"\r\nfiles=20\r\n"},
         after={"CONFIG.SYS": b"REM " + b"X" * 195 + b"\r\nFILES=20\r\n"}),
    case("last line without a line feed", ["d"], before={"CONFIG.SYS": b"buffers=20"},
         after={"CONFIG.SYS": b"BUFFERS=20\r\nFILES=15\r\n"}),
    case("code page bytes and zero bytes kept", ["d"],
         before={"CONFIG.SYS": b"rem \xe4\x81\xff a\x00b\r\nfiles=8\r\n"},
         after={"CONFIG.SYS": b"REM \xe4\x81\xff A\x00b\r\nFILES=15\r\n"}),
    case("files without an equals sign", ["d"],
         before={"CONFIG.SYS": b"device=c:\\dos\\files.sys\r\n"},
         after={"CONFIG.SYS": b"DEVICE=C:\\DOS\\FILES.SYS\r\n"}),
    # What the manual page says the rules make of lines a reader takes
    # otherwise.
    case("files in a remark, a longer word and a menu line", ["d"],
         before={"CONFIG.SYS": b"rem files=5\r\nfileshigh=8\r\n1?files=9\r\n"},
         after={"CONFIG.SYS": b"FILES=15\r\nFILES=15\r\nFILES=15\r\n"}),
    case("a kept last line keeps having no line end", ["d"],
         before={"CONFIG.SYS": b"buffers=20\r\nfiles=20"},
         after={"CONFIG.SYS": b"BUFFERS=20\r\nFILES=20"}),
    case("a replaced last line gets its line end", ["d"],
         before={"CONFIG.SYS": b"buffers=20\r\nfiles=8"},
         after={"CONFIG.SYS": b"BUFFERS=20\r\nFILES=15\r\n"}),
    case("fdconfig.sys is not touched", ["d"],
         before={"FDCONFIG.SYS": b"files=8\r\n", "CONFIG.SYS": b"files=8\r\n"},
         after={"FDCONFIG.SYS": b"files=8\r\n", "CONFIG.SYS": NEW}),
    case("stale config.tmp is replaced", ["d"],
         before={"CONFIG.SYS": b"files=12\r\n", "CONFIG.TMP": b"left from an earlier run\r\n" * 9},
         after={"CONFIG.SYS": NEW}),
    case("a run cut off before its rename is finished", ["d"],
         before={"CONFIG.TMP": b"FILES=20\r\nBUFFERS=30\r\n"},
         after={"CONFIG.SYS": b"FILES=20\r\nBUFFERS=30\r\n"}),
    # Beside no config.sys, a config.tmp that one more rewrite would change
    # is no run's output: it stays, and config.sys is made anew.
    case("another program's config.tmp is left alone", ["d"],
         before={"CONFIG.TMP": b"files=20\r\nbuffers=30\r\n"},
         after={"CONFIG.SYS": NEW, "CONFIG.TMP": b"files=20\r\nbuffers=30\r\n"}),
    case("a partial config.tmp is left alone", ["d"],
         before={"CONFIG.TMP": b"BUFFERS=30\r\nDEV"},
         after={"CONFIG.SYS": NEW, "CONFIG.TMP": b"BUFFERS=30\r\nDEV"}),
    case("read-only config.sys is kept", ["d"], before={"CONFIG.SYS": b"files=5\r\n"},
         read_only=["CONFIG.SYS"],
         after={"CONFIG.SYS": b"files=5\r\n", "CONFIG.TMP": NEW},
         stdout="Error in removing old file. \nError in renaming temp file. \n", status=1,
         why="read-only config.sys"),
    case("read-only config.tmp", ["d"], before={"CONFIG.SYS": b"files=5\r\n", "CONFIG.TMP": b""},
         read_only=["CONFIG.TMP"], stdout="Unable ot open Temp file\n", status=1,
         why="read-only config.tmp"),
    case("only the first argument counts", ["DRIVE", "a", "b"],
         before={"CONFIG.SYS": b"Files=3\r\n"}, after={"CONFIG.SYS": NEW}),
    case("no drive letter", ["1"], stdout=INVALID + "Unable to create config.sys\n", status=1),
    case("upper-case file name", ["d"], before={"CONFIG.SYS": b"files=1\r\n"},
         after={"CONFIG.SYS": NEW}),
    case("lower-case file name", ["d"], before={"config.sys": b"files=1\r\n"},
         after={"config.sys": NEW}, only={"linux", "windows"}),
]


def crlf(text):
    """Console text as the DOS and Windows builds write it."""
    return text.replace("\n", "\r\n").encode("latin-1")


def scenarios_for(platform):
    """The shared cases a runner of that platform ("linux", "windows" or
    "dos") can express."""
    return [s for s in SCENARIOS if s["only"] is None or platform in s["only"]]


NO_TEMP = "Unable ot open Temp file\n"
NOT_REMOVED = "Error in removing old file. \nError in renaming temp file. \n"

# How the shell leaves the program's standard descriptors before it starts;
# whether standard output is open.
CLOSINGS = [
    ("output closed", ">&-", False),
    ("output and errors closed", ">&- 2>&-", False),
    ("input closed", "<&-", True),
]

# The runs of each closing: name, the drive's letter, the files (name ->
# bytes, read-only names marked by a leading "!"), the core's output and
# the key of REASONS of the drive's line after it, the status, the files
# afterwards (None: the drive byte for byte as it was).
CLOSED_CASES = [
    ("a read-only config.tmp refused", "D",
     {"CONFIG.SYS": OLD, "!CONFIG.TMP": b""}, (NO_TEMP, "read-only config.tmp"), 1, None),
    ("a read-only config.sys kept", "D", {"!CONFIG.SYS": OLD},
     (NOT_REMOVED, "read-only config.sys"), 1, {"CONFIG.SYS": OLD, "CONFIG.TMP": NEW}),
    ("drive A rewritten after its prompt", "A", {"CONFIG.SYS": OLD}, (PROMPT_A, None), 0,
     {"CONFIG.SYS": NEW}),
]
