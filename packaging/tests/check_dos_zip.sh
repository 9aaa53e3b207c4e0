#!/usr/bin/env bash
# The DOS archive holds BOOTMEND.COM and BOOTMEND.TXT, the manual page in DOS
# text form, and its BOOTMEND.COM, run in DOSBox from a FAT floppy image made
# with mtools, fixes the config.sys on that image.
set -euo pipefail
zip=$(realpath "$1")
# shellcheck source=packaging/tests/need_tools.sh
source "$(dirname "$0")/need_tools.sh"
need_tools unzip mandoc mformat mcopy mdir dosbox
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

# shellcheck source=packaging/tests/unpack_archive.sh
source "$(dirname "$0")/unpack_archive.sh"
unpack_archive "$zip" "BOOTMEND.COM BOOTMEND.TXT " "$work/zip"

image=$work/boot.img
printf 'device=himem.sys\nFiles=8\nbuffers=20\n\x1ajunk' >"$work/config.sys"
# mtools with the tests' settings, none of the caller's.
for setting in $(compgen -e | grep -E '^(MTOOLS|LC_)'); do unset "$setting"; done
MTOOLSRC=$(realpath "$(dirname "$0")/../../tests/mtools.conf")
export MTOOLSRC LC_ALL=C
mformat -i "$image" -C -f 1440 ::
mcopy -i "$image" "$work/zip/BOOTMEND.COM" ::BOOTMEND.COM
mcopy -i "$image" "$work/config.sys" ::CONFIG.SYS

# Drive C is a host folder with the batch file and what it records.
mkdir "$work/c"
printf '%s\r\n' 'A:\BOOTMEND A <C:\ENTER.TXT >C:\OUT.TXT' \
  'IF ERRORLEVEL 1 GOTO FAILED' 'ECHO 0>C:\STATUS.TXT' 'GOTO END' \
  ':FAILED' 'ECHO 1>C:\STATUS.TXT' ':END' >"$work/c/RUN.BAT"
printf '\r\n' >"$work/c/ENTER.TXT"
printf '%s\n' '[sdl]' 'output=surface' '[mixer]' 'nosound=true' \
  '[speaker]' 'pcspeaker=false' 'tandy=off' 'disney=false' '[sblaster]' 'sbtype=none' \
  '[gus]' 'gus=false' '[midi]' 'mpu401=none' >"$work/dosbox.conf"
# DOSBox keeps its own settings under HOME; a scratch one keeps them out.
HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
  dosbox -conf "$work/dosbox.conf" -c "mount c $work/c" -c "imgmount a $image -t floppy" \
  -c "C:" -c "CALL RUN.BAT" -c "exit" >"$work/dosbox.log" 2>&1 ||
  { cat "$work/dosbox.log"; fail "DOSBox did not run to its end"; }

[[ -f $work/c/STATUS.TXT ]] || fail "the batch file did not run"
status=$(tr -d '\r\n ' <"$work/c/STATUS.TXT")
[[ $status == 0 ]] || fail "exit status $status; output: $(cat "$work/c/OUT.TXT")"
cmp "$work/c/OUT.TXT" <(printf ' Insert boot disk in drive A\r\n  press ENTER when ready.\r\n') ||
  fail "unexpected output: $(od -c "$work/c/OUT.TXT")"
files=$(mdir -i "$image" -b :: | tr '\n' ' ')
[[ $files == "::/BOOTMEND.COM ::/CONFIG.SYS " ]] || fail "on the image: $files"
mcopy -i "$image" ::CONFIG.SYS "$work/after.sys"
cmp "$work/after.sys" <(printf 'DEVICE=HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\n') ||
  fail "config.sys on the image: $(od -c "$work/after.sys")"
