#!/usr/bin/env python3
"""Runs the platform's contract on the Windows program's drives under Wine:
usage: windows/contract.py CONTRACT_WINDOWS.EXE IMAGE_CONTRACT_WINDOWS.EXE

The same table of cases as on the Linux program's drives and the memory
disk (tests/contract/contract_test.cpp), run by test programs built with
MinGW-w64: on drive D as a real drive of Wine's, mapped to a fresh folder,
and on drive D as a 1.44M floppy image made by mformat, which the test
program lays things on and reads back with the host's mtools.  Wine is run
as tests/e2e/support/wine.py says.  Without the test programs (GoogleTest's
sources, from Debian's googletest package, were missing at the build),
Wine or mtools the test is skipped, or fails under CI."""
import os
import shutil
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support import disks  # noqa: E402
from support.mtools import MTOOLS_CONF  # noqa: E402
from support.runner import check, missing_tool, need_tools, report  # noqa: E402
from support.wine import Wine  # noqa: E402

PROGRAMS = {"contract_windows.exe": None, "image_contract_windows.exe": None}
if len(sys.argv) != 1 + len(PROGRAMS):
    sys.exit("usage: windows/contract.py CONTRACT_WINDOWS.EXE IMAGE_CONTRACT_WINDOWS.EXE")
PROGRAMS = dict(zip(PROGRAMS, sys.argv[1:]))
if not all(os.path.isfile(path) for path in PROGRAMS.values()):
    missing_tool("the contract's Windows test programs were not built "
                 "(GoogleTest's sources, Debian package googletest)")
need_tools(("mformat", "mcopy", "mtype", "mdir", "mattrib", "mmd"), "mtools")
WINE = Wine(PROGRAMS, timeout=300)


def run_contract(name, program, env=None):
    """Runs every case of a test program; checks that all of them passed."""
    listed = WINE.finish(name + " (list)", WINE.start(program, ["--gtest_list_tests"], env=env))
    if listed is None:
        return
    cases = sum(1 for line in listed[0].decode("latin-1").splitlines() if line.startswith("  "))
    check(name, "cases listed", cases > 0, True)
    ran = WINE.finish(name, WINE.start(program, [], env=env))
    if ran is not None:
        output = ran[0].decode("latin-1")
        check(name, "status", ran[1], 0)
        # Every case of the table ran and passed: none was left out.
        summary = [line for line in output.splitlines() if line.startswith("[  PASSED  ]")]
        check(name, "summary", summary[-1:], [f"[  PASSED  ] {cases} tests."])
        if ran[1] != 0 or summary[-1:] != [f"[  PASSED  ] {cases} tests."]:
            print(output)


def on_real_drive():
    folder = WINE.new_folder("drive-d")
    WINE.point_drive("D", folder)
    run_contract("contract on a real drive", "contract_windows.exe")
    check("contract on a real drive", "drive left empty", os.listdir(folder), [])
    WINE.point_drive("D", None)


def on_image():
    folder = WINE.new_folder("images")
    empty = os.path.join(folder, "empty.img")
    disks.floppy(1440)(empty)
    WINE.own(empty)
    env = {"MTOOLSRC": MTOOLS_CONF, "LC_ALL": "C", "BOOTMEND_CONTRACT_FOLDER": folder,
           "BOOTMEND_CONTRACT_MTOOLS": os.path.dirname(shutil.which("mcopy"))}
    run_contract("contract on an image", "image_contract_windows.exe", env)


def main():
    try:
        WINE.make_prefix()
        on_real_drive()
        on_image()
    finally:
        WINE.close()
    return report("windows contract")


if __name__ == "__main__":
    sys.exit(main())
