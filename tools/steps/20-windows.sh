#!/usr/bin/env bash
# The Windows program, cross-built with MinGW-w64, and the tests of its own
# build (run under Wine by the test step).
set -euo pipefail
# Run by tools/test, or on its own from anywhere.
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc)}
cmake --preset windows
cmake --build --preset windows -j "$JOBS"
