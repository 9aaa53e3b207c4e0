#!/usr/bin/env bash
# Every test of the released build, and beside them those of the Windows
# build, which run the Windows program under Wine.
set -euo pipefail
# Run by tools/test, or on its own from anywhere.
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc)}
log=build-windows/Testing/ctest-windows.log
mkdir -p "${log%/*}"
ctest --test-dir build-windows --output-on-failure -j "$JOBS" --no-tests=error \
  --output-junit "$PWD/build-windows/Testing/junit-windows.xml" >"$log" 2>&1 &
windows=$!
status=0
ctest --test-dir build --output-on-failure -j "$JOBS" -LE package \
  --output-junit "$PWD/build/Testing/junit-host.xml" || status=1
wait "$windows" || status=1
echo "--- the Windows build's tests"
cat "$log"
exit "$status"
