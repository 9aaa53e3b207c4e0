#!/usr/bin/env bash
# The host program and its tests again, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
# Run by tools/test, or on its own from anywhere.
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DBOOTMEND_WERROR=ON -DBOOTMEND_SANITIZE=ON
cmake --build build-sanitize -j "$JOBS"
ctest --test-dir build-sanitize --output-on-failure -j "$JOBS" -L host \
  --output-junit "$PWD/build-sanitize/Testing/junit-sanitize.xml"
