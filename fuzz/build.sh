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
# The core is built as in the program, with no library at all.  Each target
# is built twice: with text blocks so small that short inputs already cross
# block ends (<target>_fuzz), and with the smallest blocks that select the
# host's quick ways of reading, scanning and writing (<target>_wide_fuzz).
core_flags=(-ffreestanding -fno-exceptions -fno-rtti -nostdinc -nostdinc++)
targets=(text_reader scan_files_line update_config)

build_variant() { # suffix, block size
    local suffix=$1 block=$2 dir="$out/objects$1"
    mkdir -p "$dir"
    local objects=() pids=() source object target pid
    for source in config_update/config_update.cpp config_update/dos_text.cpp \
        config_update/files_line_scan.cpp platform/memory/memory_platform.cpp; do
        object="$dir/$(basename "$source" .cpp).o"
        local flags=()
        [[ $source == config_update/* ]] && flags=("${core_flags[@]}")
        "$cxx" "${common[@]}" -DBOOTMEND_TEXT_BLOCK="$block" "${flags[@]}" -c "$source" \
            -o "$object" &
        pids+=($!)
        objects+=("$object")
    done
    for target in "${targets[@]}"; do
        "$cxx" "${common[@]}" -DBOOTMEND_TEXT_BLOCK="$block" -c "fuzz/${target}_fuzz.cpp" \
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
build_variant "" 64 &
small=$!
build_variant _wide 4096
wait "$small"
