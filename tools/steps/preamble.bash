# What every step starts with, sourced as its first command: a step stops
# at its first failing command, works from the top of the repository (it
# runs from tools/test or on its own, from anywhere), and takes JOBS jobs at
# once in its builds and test runs (all the cores where JOBS is not set).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
JOBS=${JOBS:-$(nproc)}
