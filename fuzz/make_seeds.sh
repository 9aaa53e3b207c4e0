#!/usr/bin/env bash
# Makes the seed images of fuzz/fat_image_fuzz.cpp in fuzz/corpus/fat_image:
# FAT12 volumes of 8 KB (16 sectors of 512 bytes, one a cluster) made by
# tests/e2e/support/disks.py, with the files a run meets put there by
# mcopy, one behind a partition table and one behind a table over an old
# whole-disk volume.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus/fat_image
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# mtools with the tests' settings, none of the caller's.
for setting in $(compgen -e | grep -E '^(MTOOLS|LC_)'); do unset "$setting"; done
export MTOOLSRC=$PWD/tests/mtools.conf LC_ALL=C

blank() { # image [kind]
    python3 tests/e2e/support/disks.py make "${2:-Tiny}" "$1" >/dev/null
}
put() { # image name content
    printf '%b' "$3" >"$scratch/file"
    mcopy -o -i "$1" "$scratch/file" "::$2"
}

blank "$out/config"
put "$out/config" CONFIG.SYS 'files=5\r\nbuffers=20\r\n'

blank "$out/empty"

blank "$out/long_names"
put "$out/long_names" Config.Sys "$(printf 'rem %.0s line of a long config.sys\\r\\n' {1..30})files=9\\r\\n"
put "$out/long_names" CONFIG.TMP 'stale\r\n'
put "$out/long_names" "Auto Exec.bat" '@echo off\r\n'

blank "$out/cut_off"
put "$out/cut_off" CONFIG.TMP 'FILES=15\r\nBUFFERS=20\r\n'

blank "$out/read_only"
put "$out/read_only" CONFIG.SYS 'files=5\r\n'
mattrib -i "$out/read_only" +r ::CONFIG.SYS

blank "$out/full"
put "$out/full" CONFIG.SYS 'files=5\r\n'
put "$out/full" FILLER "$(head -c 4600 /dev/zero | tr '\0' f)"

blank "$out/sectors_2048" TinySectors2048
put "$out/sectors_2048" CONFIG.SYS 'device=x.sys\r\n'

# Sector 0 the table, the volume from sector 1, active, type 01.
blank "$out/partitioned" TinyBehindTable
put "$out/partitioned@@512" CONFIG.SYS 'files=5\r\n'

# Sector 0 an old whole-disk volume's boot sector, with the table sfdisk
# wrote over it; the volume from sector 16, active, type 01.
blank "$out/over_stale_volume" TinyOverStaleVolume
put "$out/over_stale_volume@@8192" CONFIG.SYS 'files=5\r\n'
ls -l "$out"
