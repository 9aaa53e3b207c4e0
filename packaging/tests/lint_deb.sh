#!/usr/bin/env bash
# Lintian finds no error in the Debian package; its warnings are shown.
set -euo pipefail
# shellcheck source=packaging/tests/need_tools.sh
source "$(dirname "$0")/need_tools.sh"
need_tools lintian
# Its scratch files (an ELF cache) go to a folder of the test's own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch lintian --fail-on error --tag-display-limit 0 "$1"
