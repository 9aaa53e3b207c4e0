#!/usr/bin/env bash
# The manual page renders with no warning from either formatter: any
# message at all fails the test.
set -euo pipefail
manual=$1
# shellcheck source=packaging/tests/need_tools.sh
source "$(dirname "$0")/need_tools.sh"
need_tools groff mandoc
status=0
out=$(groff -man -ww -z "$manual" 2>&1) || status=1
[[ -z $out ]] || { echo "groff: $out"; status=1; }
out=$(mandoc -T lint -W all "$manual" 2>&1) || status=1
[[ -z $out ]] || { echo "mandoc: $out"; status=1; }
exit $status
