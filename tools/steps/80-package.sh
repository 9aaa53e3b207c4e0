#!/usr/bin/env bash
# The packages, and the tests that install and run what they hold: the
# Debian package and the DOS archive from build/, the Windows archive from
# build-windows/.  All of them end up in build/packages/.
set -euo pipefail
# Run by tools/test, or on its own from anywhere.
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc)}
for tool in groff mandoc lintian dpkg mformat mcopy mdir dosbox unzip zip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: see tools/packages/package.txt"; exit 1; }
done

# The packages are made by the first of these tests, from the build as it is.
ctest --test-dir build --output-on-failure -j "$JOBS" -L package --no-tests=error \
  --output-junit "$PWD/build/Testing/junit-package.xml"

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$JOBS"
cpack --config build-windows/CPackConfig.cmake -B build/packages >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-windows/CPackConfig.cmake)
bash packaging/tests/check_windows_zip.sh "build/packages/bootmend-$version-windows.zip"
ls build/packages/*.deb build/packages/*.zip
