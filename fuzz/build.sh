#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into the folder given (build-fuzz by default).
# Not a CMake project on purpose: the main build uses g++, and libFuzzer
# needs clang.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-fuzz}
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++}

sanitize=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
common=(-std=c++17 -O1 -g -I. -Wall -Wextra -Werror "${sanitize[@]}")
# The core is built as in the program, with no library at all, and with
# text blocks so small that short inputs already cross block ends: once
# with the plain loops alone, as in the DOS program (<target>_fuzz), and
# twice more for the whole update with the quick way through the common
# pieces that the Linux and Windows programs take (update_config_wide_fuzz,
# update_config_wide_1k_fuzz); the reader and the scan have no quick way of
# their own.
core_flags=(-ffreestanding -fno-exceptions -fno-rtti -nostdinc -nostdinc++)

build_variant() { # suffix, block size, targets, further sources and flags...
    local suffix=$1 block=$2 dir="$out/objects$1"
    local targets
    read -r -a targets <<<"$3"
    shift 3
    local extra_sources=() defines=(-DBOOTMEND_TEXT_BLOCK="$block")
    local arg
    for arg in "$@"; do
        if [[ $arg == -D* ]]; then defines+=("$arg"); else extra_sources+=("$arg"); fi
    done
    rm -rf "$dir"
    mkdir -p "$dir"
    local objects=() pids=() source object target pid
    for source in config_update/config_update.cpp config_update/dos_text.cpp \
        config_update/files_line_scan.cpp "${extra_sources[@]}" platform/memory/memory_platform.cpp \
        platform/host/host_platform.cpp; do
        object="$dir/$(basename "$source" .cpp).o"
        local flags=()
        [[ $source == config_update/* ]] && flags=("${core_flags[@]}")
        "$cxx" "${common[@]}" "${defines[@]}" "${flags[@]}" -c "$source" -o "$object" &
        pids+=($!)
        objects+=("$object")
    done
    for target in "${targets[@]}"; do
        "$cxx" "${common[@]}" "${defines[@]}" -c "fuzz/${target}_fuzz.cpp" \
            -o "$dir/${target}_fuzz.o" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid"
    done
    for target in "${targets[@]}"; do
        "$cxx" "${common[@]}" "$dir/${target}_fuzz.o" "${objects[@]}" \
            -o "$out/${target}${suffix}_fuzz"
    done
}
build_variant "" 64 "text_reader scan_files_line update_config" &
small=$!
# The smallest blocks the quick way works in: a piece, the chunk read past
# it, and a chunk more; and blocks of 1 KiB, in which it goes chunk by chunk
# over several pieces of a long line.
build_variant _wide_1k 1024 update_config config_update/wide_text.cpp -DBOOTMEND_WIDE_TEXT=1 &
large=$!
build_variant _wide 176 update_config config_update/wide_text.cpp -DBOOTMEND_WIDE_TEXT=1
wait "$small"
wait "$large"

# The FAT image target: the wide build's core over the drive of
# platform/fat on an image in memory, in place of the in-memory disk.
fat_dir="$out/objects_fat"
# Made anew: the link takes every object there.
rm -rf "$fat_dir"
mkdir -p "$fat_dir"
for source in platform/fat/fat_mount.cpp platform/fat/fat_table.cpp platform/fat/fat_root.cpp \
    platform/fat/fat_files.cpp platform/fat/fat_calls.cpp platform/fat/fat_geometry.cpp \
    platform/fat/disk_format.cpp tests/fat/image_platform.cpp fuzz/fat_image_fuzz.cpp; do
    "$cxx" "${common[@]}" -c "$source" \
        -o "$fat_dir/$(basename "$source" .cpp).o"
done
core_objects=()
for object in "$out"/objects_wide/*.o; do
    case $(basename "$object") in
    memory_platform.o | host_platform.o | *_fuzz.o) ;;
    *) core_objects+=("$object") ;;
    esac
done
"$cxx" "${common[@]}" "$fat_dir"/*.o "${core_objects[@]}" -o "$out/fat_image_fuzz"
