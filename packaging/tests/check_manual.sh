#!/usr/bin/env bash
# The manual page renders with no warning from either formatter: any
# message at all fails the test.
set -euo pipefail
manual=$1
for tool in groff mandoc; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
status=0
out=$(groff -man -ww -z "$manual" 2>&1) || status=1
[[ -z $out ]] || { echo "groff: $out"; status=1; }
out=$(mandoc -T lint -W all "$manual" 2>&1) || status=1
[[ -z $out ]] || { echo "mandoc: $out"; status=1; }
exit $status
