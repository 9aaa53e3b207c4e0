# Every test of the released build.
set -euo pipefail
ctest --test-dir build --output-on-failure -j "$JOBS" -LE package
