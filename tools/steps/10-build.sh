#!/usr/bin/env bash
# The released build, with every program it makes.
source "$(dirname "$0")/preamble.bash" || exit 1
cmake --preset host
cmake --build --preset host -j "$JOBS"
