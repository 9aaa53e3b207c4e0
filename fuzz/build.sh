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
# The core is built as in the program, with no library at all.  Its text
# blocks are made small so that short inputs already cross block ends.
core_flags=(-ffreestanding -fno-exceptions -fno-rtti -nostdinc -nostdinc++)
block=(-DBOOTMEND_TEXT_BLOCK=64)

objects=()
compile() { # source, object, flags...
    local source=$1 object=$2
    shift 2
    "$cxx" "${common[@]}" "${block[@]}" "$@" -c "$source" -o "$object"
}
pids=()
for source in config_update/config_update.cpp config_update/dos_text.cpp \
    config_update/files_line_scan.cpp; do
    object="$out/$(basename "$source" .cpp).o"
    compile "$source" "$object" "${core_flags[@]}" &
    pids+=($!)
    objects+=("$object")
done
compile platform/memory/memory_platform.cpp "$out/memory_platform.o" &
pids+=($!)
objects+=("$out/memory_platform.o")
for target in text_reader scan_files_line update_config; do
    compile "fuzz/${target}_fuzz.cpp" "$out/${target}_fuzz.o" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid"
done
for target in text_reader scan_files_line update_config; do
    "$cxx" "${common[@]}" "$out/${target}_fuzz.o" "${objects[@]}" -o "$out/${target}_fuzz"
done
