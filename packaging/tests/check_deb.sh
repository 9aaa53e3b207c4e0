#!/usr/bin/env bash
# The Debian package installs with dpkg into a scratch root, never the real
# system, its program fixes config.sys on a folder drive, its BOOTMEND.COM
# is the build's to the byte (the second argument, where the build made
# one), and it purges without leaving a file behind.
set -euo pipefail
deb=$(realpath "$1")
dos_program=${2:-}
# shellcheck source=packaging/tests/need_tools.sh
source "$(dirname "$0")/need_tools.sh"
need_tools dpkg

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
touch "$admin/status" "$admin/available"
# The scratch root has no libc6 to satisfy the dependency; the host's is used.
in_root=(dpkg --root="$root" --log="$scratch/dpkg.log" --force-not-root --force-depends)

real_before=$(dpkg-query -W -f='${Status}' bootmend 2>/dev/null || true)
"${in_root[@]}" --install "$deb" >"$scratch/out" 2>&1 || { cat "$scratch/out"; exit 1; }
real_after=$(dpkg-query -W -f='${Status}' bootmend 2>/dev/null || true)
[[ $real_before == "$real_after" ]] || { echo "the real dpkg database changed"; exit 1; }

status=$("${in_root[@]}" --status bootmend | sed -n 's/^Status: //p')
[[ $status == "install ok installed" ]] || { echo "status in scratch root: $status"; exit 1; }
expected="/usr/bin/bootmend
/usr/bin/bootmend-vdisk
${dos_program:+/usr/share/bootmend/dos/BOOTMEND.COM
}/usr/share/doc/bootmend/changelog.gz
/usr/share/doc/bootmend/copyright
/usr/share/lintian/overrides/bootmend
/usr/share/man/man1/bootmend-vdisk.1.gz
/usr/share/man/man1/bootmend.1.gz"
files=$(cd "$root" && find usr ! -type d | sed 's|^|/|' | LC_ALL=C sort)
[[ $files == "$expected" ]] || { echo "installed files:"; echo "$files"; exit 1; }
if [[ -n $dos_program ]]; then
  cmp "$root/usr/share/bootmend/dos/BOOTMEND.COM" "$dos_program" ||
    { echo "the package's BOOTMEND.COM is not the build's"; exit 1; }
  [[ $(stat -c %a "$root/usr/share/bootmend/dos/BOOTMEND.COM") == 644 ]] ||
    { echo "BOOTMEND.COM is not installed as data (mode 644)"; exit 1; }
fi

drive=$scratch/drive
mkdir "$drive"
printf 'files=10\nbuffers=20\n' >"$drive/CONFIG.SYS"
out=$(BOOTMEND_DRIVE_C=$drive "$root/usr/bin/bootmend" c </dev/null)
[[ -z $out ]] || { echo "unexpected output: $out"; exit 1; }
# The new file keeps the spelling of the old one's name.
[[ $(ls "$drive") == CONFIG.SYS ]] || { echo "on the drive: $(ls "$drive")"; exit 1; }
cmp "$drive/CONFIG.SYS" <(printf 'FILES=15\r\nBUFFERS=20\r\n') || exit 1
# bootmend-vdisk runs the bootmend beside it, not one on the PATH, which
# takes a folder as it is; its manual page is bootmend's.
mkdir "$scratch/other"
printf '#!/bin/sh\necho the bootmend on the PATH ran\n' >"$scratch/other/bootmend"
chmod +x "$scratch/other/bootmend"
printf 'files=9\n' >"$drive/CONFIG.SYS"
out=$(BOOTMEND_DRIVE_C=$drive PATH=$scratch/other:$PATH "$root/usr/bin/bootmend-vdisk" c </dev/null)
[[ -z $out ]] || { echo "bootmend-vdisk: unexpected output: $out"; exit 1; }
cmp "$drive/CONFIG.SYS" <(printf 'FILES=15\r\n') || { echo "bootmend-vdisk did not fix the folder"; exit 1; }
[[ $(readlink "$root/usr/share/man/man1/bootmend-vdisk.1.gz") == bootmend.1.gz ]] ||
  { echo "bootmend-vdisk.1.gz is no link to bootmend.1.gz"; exit 1; }

"${in_root[@]}" --purge bootmend >"$scratch/out" 2>&1 || { cat "$scratch/out"; exit 1; }
left=$(cd "$root" && find . -path ./var -prune -o ! -type d -print)
[[ -z $left ]] || { echo "left after purge: $left"; exit 1; }
