#!/usr/bin/env bash
# Makes the seed images of fuzz/fat_image_fuzz.cpp in fuzz/corpus/fat_image:
# FAT12 volumes of 8 KB (16 sectors of 512 bytes, one a cluster) made by
# tests/e2e/support/disks.py, with the files a run meets put there by
# mcopy, entries then made by hand into volume labels and long names that
# mtools will not make, one behind a partition table and one behind a table
# over an old whole-disk volume.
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

# Changes root entries by hand: the entry stored as FROM becomes the volume
# label stored as TO (the boot sector names it too), or the 8.3 name TO
# with the long name LONG in the long-name part before it.
by_hand() { # image label|long_name from to [long]
    python3 - "$@" <<'PYTHON'
import struct, sys
path, what, old, new = sys.argv[1:5]
with open(path, "r+b") as f:
    image = bytearray(f.read())
    sector, _, reserved, fats, _, _, _, fat_sectors = struct.unpack_from("<HBHBHHBH", image, 11)
    root = (reserved + fats * fat_sectors) * sector
    at = next(a for a in range(root, root + 16 * 32, 32) if image[a:a + 11] == old.encode())
    image[at:at + 11] = new.encode()
    if what == "label":
        image[at + 11] = 0x08
        image[43:54] = new.encode()
    else:
        name = sys.argv[5]
        total = 0
        for byte in image[at:at + 11]:
            total = (((total & 1) << 7) + (total >> 1) + byte) & 0xFF
        part = at - 32
        chars = [ord(c) for c in name] + [0] + [0xFFFF] * (12 - len(name))
        image[part] = 0x41
        image[part + 13] = total
        for i, offset in enumerate([1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]):
            struct.pack_into("<H", image, part + offset, chars[i])
    f.seek(0)
    f.write(image)
PYTHON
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

blank "$out/label_after"
put "$out/label_after" CONFIG.SYS 'files=5\r\n'
put "$out/label_after" CONFIG.SYX ''
by_hand "$out/label_after" label 'CONFIG  SYX' 'CONFIG  SYS'

blank "$out/label_first"
put "$out/label_first" CONFIG.TMX ''
put "$out/label_first" CONFIG.SYS 'files=5\r\n'
by_hand "$out/label_first" label 'CONFIG  TMX' 'CONFIG  TMP'

blank "$out/label_alone"
put "$out/label_alone" CONFIG.SYX ''
by_hand "$out/label_alone" label 'CONFIG  SYX' 'CONFIG  SYS'

blank "$out/long_name_twin"
put "$out/long_name_twin" Config.Sxs 'files=5\r\n'
by_hand "$out/long_name_twin" long_name 'CONFIG  SXS' 'CONFIG~1SYS' config.sys

# Sector 0 the table, the volume from sector 1, active, type 01.
blank "$out/partitioned" TinyBehindTable
put "$out/partitioned@@512" CONFIG.SYS 'files=5\r\n'

# Sector 0 an old whole-disk volume's boot sector, with the table sfdisk
# wrote over it; the volume from sector 16, active, type 01.
blank "$out/over_stale_volume" TinyOverStaleVolume
put "$out/over_stale_volume@@8192" CONFIG.SYS 'files=5\r\n'
ls -l "$out"
