# The host program and its tests again, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DBOOTMEND_WERROR=ON -DBOOTMEND_SANITIZE=ON
cmake --build build-sanitize -j "$JOBS"
ctest --test-dir build-sanitize --output-on-failure -j "$JOBS" -L host
