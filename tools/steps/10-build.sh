#!/usr/bin/env bash
# The released build, with every program it makes.
set -euo pipefail
# Run by tools/test, or on its own from anywhere.
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBOOTMEND_WERROR=ON
cmake --build build -j "$JOBS"
