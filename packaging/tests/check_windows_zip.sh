#!/usr/bin/env bash
# The Windows archive holds bootmend.exe and BOOTMEND.TXT, the manual page in
# DOS text form, and its bootmend.exe, run under Wine, fixes config.sys on a
# folder that a scratch Wine prefix serves as drive M.
set -euo pipefail
zip=$(realpath "$1")
# shellcheck source=packaging/tests/need_tools.sh
source "$(dirname "$0")/need_tools.sh"
need_tools unzip mandoc wine wineboot wineserver
work=$(mktemp -d)
mkdir "$work/tmp"
# Wine's errors stay on, so that a Wine that could not start the program
# says why; its server's folder goes to the test's own TMPDIR.
export HOME=$work TMPDIR=$work/tmp WINEPREFIX=$work/prefix WINEDEBUG=-all,err+all \
  WINEDLLOVERRIDES="mscoree,mshtml="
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
# The program writes nothing to standard error: anything there is Wine's.
[[ ! -s $work/wine.log ]] ||
  fail "Wine did not run the program to its end: status $status; Wine said: $(cat "$work/wine.log")"
[[ $status == 0 ]] || fail "exit status $status; output: $out"
[[ -z $out ]] || fail "unexpected output: $out"
[[ $(ls "$work/m") == config.sys ]] || fail "on the drive: $(ls "$work/m")"
cmp "$work/m/config.sys" <(printf 'FILES=15\r\nBUFFERS=20\r\n') ||
  fail "config.sys: $(od -c "$work/m/config.sys")"
