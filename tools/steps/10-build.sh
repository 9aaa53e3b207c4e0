# The released build, with every program it makes.
set -euo pipefail
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBOOTMEND_WERROR=ON
cmake --build build -j "$JOBS"
