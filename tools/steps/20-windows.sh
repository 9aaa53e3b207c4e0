#!/usr/bin/env bash
# The Windows program, cross-built with MinGW-w64, and the tests of its own
# build (run under Wine by the test step).
source "$(dirname "$0")/preamble.bash" || exit 1
cmake --preset windows
cmake --build --preset windows -j "$JOBS"
