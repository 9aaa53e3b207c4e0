#!/usr/bin/env bash
# The fuzz targets, built by the fuzz preset (clang and libFuzzer), each
# run for a short while from its seed corpus.  New inputs go to a scratch
# folder, never into fuzz/corpus; a finding is kept in build-fuzz/findings
# and fails the step.
source "$(dirname "$0")/preamble.bash" || exit 1
seconds=${FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
rm -rf build-fuzz/corpus build-fuzz/findings
mkdir -p build-fuzz/findings
targets=(text_reader scan_files_line update_config update_config_wide_text update_config_wide_text_1k fat_image)
pids=()
for target in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$target"
    build-fuzz/"${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix=build-fuzz/findings/"$target"- \
        "build-fuzz/corpus/$target" "fuzz/corpus/${target%%_wide*}" >"build-fuzz/$target.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -m1 'stat::number_of_executed_units' "build-fuzz/$target.log" | awk '{print $2}') runs, no finding"
    else
        echo "$target: FINDING"
        tail -n 40 "build-fuzz/$target.log"
        failed=1
    fi
done
exit "$failed"
