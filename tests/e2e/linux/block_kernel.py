#!/usr/bin/env python3
"""The block device cases that need what a kernel may lack whatever is
installed: partition devices of a loop device, and vfat to mount (see
block_devices.py).  Where the kernel cannot set one up, the runner
says which and why, and counts as skipped, under CI too; kernel_devices.py
runs the same cases on the devices of a kernel booted in QEMU, which has
all it takes."""
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import block_devices  # noqa: E402

sys.exit(block_devices.main(kernel_cases=True))
