#!/usr/bin/env bash
# The packages, and the tests that install and run what they hold: the
# Debian package and the DOS archive from build/, the Windows archive from
# build-windows/, both as the steps before made them (10-build.sh and
# 20-windows.sh).  All of them end up in build/packages/.
source "$(dirname "$0")/preamble.bash" || exit 1
for tool in groff mandoc lintian dpkg mformat mcopy mdir dosbox unzip zip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: see tools/packages/package.txt"; exit 1; }
done

for program in build/bootmend build-windows/bootmend.exe; do
  [[ -f $program ]] || { echo "$program is not built: see tools/steps/10-build.sh and 20-windows.sh"; exit 1; }
done

# The packages are made by the first of these tests, from the build as it is.
ctest --preset package -j "$JOBS" --output-junit "$PWD/build/Testing/junit-package.xml"

cpack --config build-windows/CPackConfig.cmake -B build/packages >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-windows/CPackConfig.cmake)
bash packaging/tests/check_windows_zip.sh "build/packages/bootmend-$version-windows.zip"
ls build/packages/*.deb build/packages/*.zip
