#!/usr/bin/env python3
"""Runs the shared end-to-end cases, and those only Linux has, against the
Linux program: each drive is a temporary folder named by BOOTMEND_DRIVE_<X>."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.cases import scenarios_for, stdout_of  # noqa: E402
from support.runner import check, clean_env, folder_files, lay, report  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])


def run(args, env, stdin=b"", cwd=None):
    return subprocess.run([PROGRAM] + args, input=stdin, env=env, cwd=cwd,
                          capture_output=True, timeout=20)


def run_scenario(s):
    with tempfile.TemporaryDirectory() as folder:
        lay(folder, s["before"], s["read_only"])
        args = [a.encode("latin-1") for a in s["args"]]
        p = run(args, clean_env(**{s["drive"]: folder}), s["stdin"])
        check(s["name"], "stdout", p.stdout, stdout_of(s, "folder").encode("latin-1"))
        check(s["name"], "stderr", p.stderr, b"")
        check(s["name"], "status", p.returncode, s["status"])
        check(s["name"], "files", folder_files(folder),
              {k.upper(): v for k, v in s["after"].items()})
        for name in os.listdir(folder):
            os.chmod(os.path.join(folder, name), 0o644)


def linux_only():
    with tempfile.TemporaryDirectory() as cwd:
        # A drive with no folder, and a character that is no drive, write
        # nothing anywhere: not in the current folder either.
        p = run(["d"], clean_env(), cwd=cwd)
        check("unmapped drive", "stdout", p.stdout,
              b"Unable to create config.sys\n"
              b"No folder or disk image serves as drive D: set BOOTMEND_DRIVE_D to the one that "
              b"does.\n")
        check("unmapped drive", "status", p.returncode, 1)
        for arg in [b"1", b".", b"/", b"\xe4", b""]:
            p = run([arg], clean_env(D=cwd), cwd=cwd)
            check(f"drive {arg!r}", "stdout", p.stdout,
                  b"Invalid device descriptor: use A,B,C etc.\nUnable to create config.sys\n")
            check(f"drive {arg!r}", "status", p.returncode, 1)
        check("current folder", "files", os.listdir(cwd), [])

    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as elsewhere:
        # A config.tmp planted as a link must not redirect the write.
        target = os.path.join(elsewhere, "precious")
        lay(elsewhere, {"precious": b"keep me\n"})
        lay(folder, {"config.sys": b"files=5\r\n"})
        os.symlink(target, os.path.join(folder, "config.tmp"))
        p = run(["d"], clean_env(D=folder))
        check("linked config.tmp", "stdout", p.stdout,
              b"Unable ot open Temp file\nconfig.tmp on drive D is a symbolic link, and only a "
              b"plain file is changed: move it away or put a plain file in its place, and run "
              b"BOOTMEND again.\n")
        check("linked config.tmp", "status", p.returncode, 1)
        check("linked config.tmp", "target", open(target, "rb").read(), b"keep me\n")

    with tempfile.TemporaryDirectory() as folder:
        # Never two config files side by side, whatever case each is in;
        # config.sys keeps the spelling it had.
        lay(folder, {"Config.Sys": b"files=5\r\n", "CONFIG.TMP": b"old\r\n"})
        p = run(["d"], clean_env(D=folder))
        check("mixed case", "status", p.returncode, 0)
        check("mixed case", "files", sorted(os.listdir(folder)), ["Config.Sys"])

    with tempfile.TemporaryDirectory() as folder:
        # A config.sys that is a folder is neither read nor replaced.
        os.mkdir(os.path.join(folder, "CONFIG.SYS"))
        p = run(["d"], clean_env(D=folder))
        check("config.sys folder", "stdout", p.stdout,
              b"Unable to create config.sys\nCONFIG.SYS on drive D is a folder, and only a plain "
              b"file is changed: move it away or put a plain file in its place, and run BOOTMEND "
              b"again.\n")
        check("config.sys folder", "status", p.returncode, 1)
        check("config.sys folder", "kept", os.path.isdir(os.path.join(folder, "CONFIG.SYS")), True)

    # The prompt is on the pipe before the program waits for ENTER.
    with tempfile.TemporaryDirectory() as folder:
        p = subprocess.Popen([PROGRAM, "a"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             env=clean_env(A=folder))
        prompt = os.read(p.stdout.fileno(), 200)
        while len(prompt) < 55:
            prompt += os.read(p.stdout.fileno(), 200)
        check("prompt before wait", "stdout", prompt,
              b" Insert boot disk in drive A\n  press ENTER when ready.\n")
        check("prompt before wait", "files", os.listdir(folder), [])
        p.stdin.write(b"\n")
        p.stdin.close()
        check("prompt before wait", "status", p.wait(timeout=20), 0)
        check("prompt before wait", "after", folder_files(folder), {"CONFIG.SYS": b"FILES=15\r\n"})


for s in scenarios_for("linux"):
    run_scenario(s)
linux_only()

sys.exit(report("linux end-to-end"))
