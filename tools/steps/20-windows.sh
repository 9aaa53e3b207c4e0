# The Windows program, cross-built with MinGW-w64; ctest in build/ tests it
# under Wine.
set -euo pipefail
cmake --preset windows
cmake --build --preset windows -j "$JOBS"
