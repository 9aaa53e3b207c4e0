#!/usr/bin/env python3
"""Hostile command lines and standard inputs for the Linux program: a first
argument of every byte value, and standard inputs that are closed, empty,
endless, a folder or a megabyte without a line feed.  The program must
answer each as its message table says and never wait on an input that has
ended or that it does not need."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import INVALID, NEW, PROMPT_A, PROMPT_B  # noqa: E402
from support.runner import check, clean_env, FAILURES, folder_files, report  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
LETTERS = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
OLD = b"files=5\r\nbuffers=20\r\n"
REWRITTEN = b"FILES=15\r\nBUFFERS=20\r\n"


def drives(top):
    """A folder for every drive letter, and the environment naming them."""
    for letter in LETTERS:
        os.mkdir(os.path.join(top, letter))
    os.mkdir(os.path.join(top, "cwd"))
    return clean_env(**{letter: os.path.join(top, letter) for letter in LETTERS})


def written(top):
    """Every file anywhere under top, by its path there, with its bytes."""
    found = {}
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, top)] = f.read()
    return found


def expected_for(arg):
    """Output, status and files written for a first argument."""
    letter = chr(arg[0]).upper() if arg and chr(arg[0]).isascii() else ""
    if letter not in LETTERS:
        return INVALID.encode() + b"Unable to create config.sys\n", 1, {}
    prompt = {"A": PROMPT_A, "B": PROMPT_B}.get(letter, "").encode()
    return prompt, 0, {os.path.join(letter, "config.sys"): NEW}


def every_first_argument():
    # A byte 0 cannot stand in an argument; the empty argument stands for it.
    args = [b""] + [bytes([value]) for value in range(1, 256)]
    with tempfile.TemporaryDirectory() as top:
        env = drives(top)
        for arg in args:
            p = subprocess.run([PROGRAM, arg], env=env, cwd=os.path.join(top, "cwd"),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            files = written(top)
            check(f"argument {arg!r}", "output, status, files", (p.stdout, p.returncode, files),
                  expected_for(arg))
            for path in files:
                os.unlink(os.path.join(top, path))


def shell(command, folder, stdin=subprocess.DEVNULL):
    """Runs the program as the shell command does with "$@" as its name and
    drive D as folder."""
    return subprocess.run(["sh", "-c", command, "sh", PROGRAM], stdin=stdin,
                          env=clean_env(A=folder, B=folder, D=folder), capture_output=True,
                          timeout=20)


# name, shell command, drive, expected output.  Each run rewrites OLD.
STREAMS = [
    ("closed input, drive A", 'exec "$@" a <&-', PROMPT_A),
    ("closed input, drive D", 'exec "$@" d <&-', ""),
    ("empty input, drive B", 'exec "$@" b </dev/null', PROMPT_B),
    ("input is a folder", 'exec "$@" a </', PROMPT_A),
    ("input open for writing only", 'exec "$@" a 0>/dev/null', PROMPT_A),
]


def input_streams():
    for name, command, prompt in STREAMS:
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "config.sys"), "wb") as f:
                f.write(OLD)
            p = shell(command, folder)
            check(name, "output", p.stdout, prompt.encode())
            check(name, "status", p.returncode, 0)
            check(name, "files", folder_files(folder), {"CONFIG.SYS": REWRITTEN})

    # The wait reads up to the line feed and no further, however far that is.
    for name, data, read in [("a megabyte, then ENTER", b"y" * 2**20 + b"\r\nnext\n", 2**20 + 2),
                             ("a megabyte that ends unended", b"z" * 2**20, 2**20)]:
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile() as typed:
            typed.write(data)
            typed.seek(0)
            p = shell('exec "$@" a', folder, stdin=typed)
            check(name, "output", p.stdout, PROMPT_A.encode())
            check(name, "status", p.returncode, 0)
            check(name, "bytes of input read", os.lseek(typed.fileno(), 0, os.SEEK_CUR), read)
            check(name, "files", folder_files(folder), {"CONFIG.SYS": NEW})

    # A drive without a prompt never reads the input, so one that never ends
    # does not hold the run up.
    with tempfile.TemporaryDirectory() as folder:
        reader, writer = os.pipe()
        try:
            p = shell('exec "$@" d', folder, stdin=reader)
        finally:
            os.close(reader)
            os.close(writer)
        check("endless input, drive D", "status", p.returncode, 0)
        check("endless input, drive D", "files", folder_files(folder), {"CONFIG.SYS": NEW})

    # With standard output closed the files take its number; the messages
    # printed afterwards must not end up in them.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "config.sys")
        with open(path, "wb") as f:
            f.write(OLD)
        os.chmod(path, 0o444)
        p = shell('exec "$@" a <&- >&-', folder)
        check("closed input and output", "status", p.returncode, 1)
        check("closed input and output", "files", folder_files(folder),
              {"CONFIG.SYS": OLD, "CONFIG.TMP": REWRITTEN})


try:
    every_first_argument()
    input_streams()
except subprocess.TimeoutExpired as e:
    FAILURES.append(f"hung: {e.cmd!r:.200}")
sys.exit(report("linux input"))
