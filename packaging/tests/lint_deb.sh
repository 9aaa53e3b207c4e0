#!/usr/bin/env bash
# Lintian finds no error in the Debian package; its warnings are shown.
set -euo pipefail
command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }
exec lintian --fail-on error --tag-display-limit 0 "$1"
