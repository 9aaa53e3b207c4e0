#!/usr/bin/env bash
# The Windows archive holds bootmend.exe and BOOTMEND.TXT in DOS text form,
# and its bootmend.exe, run under Wine, fixes config.sys on a folder that a
# scratch Wine prefix serves as drive M.
set -euo pipefail
zip=$(realpath "$1")
for tool in unzip wine wineboot wineserver; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
export HOME=$work WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Only this prefix's server is ended, and only once it was started.
trap '[[ -d $WINEPREFIX ]] && wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# shellcheck source=packaging/tests/unpack_archive.sh
source "$(dirname "$0")/unpack_archive.sh"
unpack_archive "$zip" "BOOTMEND.TXT bootmend.exe " "$work/zip"

wineboot --init >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "no Wine prefix"; }
mkdir "$work/m"
ln -s "$work/m" "$WINEPREFIX/dosdevices/m:"
printf 'files=10\nbuffers=20\n' >"$work/m/config.sys"
status=0
out=$(wine "$work/zip/bootmend.exe" m </dev/null 2>"$work/wine.log") || status=$?
[[ $status == 0 ]] || fail "exit status $status; output: $out; $(cat "$work/wine.log")"
[[ -z $out ]] || fail "unexpected output: $out"
[[ $(ls "$work/m") == config.sys ]] || fail "on the drive: $(ls "$work/m")"
cmp "$work/m/config.sys" <(printf 'FILES=15\r\nBUFFERS=20\r\n') ||
  fail "config.sys: $(od -c "$work/m/config.sys")"
