#!/usr/bin/env python3
"""Runs the platform's contract on the Windows program's drives under Wine:
usage: windows_contract.py CONTRACT_WINDOWS.EXE

The same table of cases as on the Linux program's drives and the memory
disk (tests/contract/contract_test.cpp), run by the test program built
with MinGW-w64, on drive D as a real drive of Wine's, mapped to a fresh
folder.  Wine is run as tests/e2e/wine.py says.  Without the test program
(GoogleTest's sources, from Debian's googletest package, were missing at
the build) or without Wine the test is skipped, or fails under CI."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenarios import FAILURES, check, missing_tool, report  # noqa: E402
from wine import Wine  # noqa: E402

if len(sys.argv) != 2:
    sys.exit("usage: windows_contract.py CONTRACT_WINDOWS.EXE")
if not os.path.isfile(sys.argv[1]):
    missing_tool("the contract's Windows test program was not built "
                 "(GoogleTest's sources, Debian package googletest)")
WINE = Wine({"contract_windows.exe": sys.argv[1]}, timeout=300)


def listed_cases():
    """How many cases the test program holds, as it lists them."""
    ran = WINE.finish("list of cases", WINE.start("contract_windows.exe", ["--gtest_list_tests"]))
    if ran is None:
        return None
    return sum(1 for line in ran[0].decode("latin-1").splitlines() if line.startswith("  "))


def on_real_drive(cases):
    name = "contract on a real drive"
    folder = tempfile.mkdtemp(prefix="drive-d-", dir=WINE.root)
    WINE.own(folder)
    os.symlink(folder, os.path.join(WINE.prefix, "dosdevices", "d:"))
    ran = WINE.finish(name, WINE.start("contract_windows.exe", []))
    if ran is not None:
        output = ran[0].decode("latin-1")
        check(name, "status", ran[1], 0)
        # Every case of the table ran and passed: none was left out.
        summary = [line for line in output.splitlines() if line.startswith("[  PASSED  ]")]
        check(name, "summary", summary[-1:], [f"[  PASSED  ] {cases} tests."])
        if FAILURES:
            print(output)
    check(name, "drive left empty", os.listdir(folder), [])


def main():
    try:
        WINE.make_prefix()
        cases = listed_cases()
        check("list of cases", "some listed", bool(cases), True)
        if cases:
            on_real_drive(cases)
    finally:
        WINE.close()
    return report("windows contract")


if __name__ == "__main__":
    sys.exit(main())
