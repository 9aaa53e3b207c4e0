# The Windows program, cross-built with MinGW-w64, and the tests of its own
# build (run under Wine by the test step).
set -euo pipefail
cmake --preset windows
cmake --build --preset windows -j "$JOBS"
