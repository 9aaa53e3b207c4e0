#!/usr/bin/env bash
# The host program and its tests again, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
source "$(dirname "$0")/preamble.bash" || exit 1
cmake --preset sanitize
cmake --build --preset sanitize -j "$JOBS"
ctest --preset sanitize -j "$JOBS" --output-junit "$PWD/build-sanitize/Testing/junit-sanitize.xml"
