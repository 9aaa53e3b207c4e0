#!/usr/bin/env bash
# Every test of the released build, and beside them those of the Windows
# build, which run the Windows program under Wine.
source "$(dirname "$0")/preamble.bash" || exit 1
log=build-windows/Testing/ctest-windows.log
mkdir -p "${log%/*}"
ctest --preset windows -j "$JOBS" \
  --output-junit "$PWD/build-windows/Testing/junit-windows.xml" >"$log" 2>&1 &
windows=$!
status=0
ctest --preset host -j "$JOBS" --output-junit "$PWD/build/Testing/junit-host.xml" || status=1
wait "$windows" || status=1
echo "--- the Windows build's tests"
cat "$log"
exit "$status"
