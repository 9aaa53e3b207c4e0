#!/usr/bin/env bash
# An install into a staging folder holds exactly the files given, under the
# prefix, and nothing else: usage: check_install.sh CMAKE BUILD FILE...
set -euo pipefail
cmake=$1 build=$2
shift 2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/usr/local
DESTDIR=$stage "$cmake" --install "$build" --prefix "$prefix" >/dev/null

expected=$(printf '%s\n' "$@" | sed "s|^|.$prefix/|" | LC_ALL=C sort)
found=$(cd "$stage" && find . ! -type d | LC_ALL=C sort)
if [[ $found != "$expected" ]]; then
  echo "installed files differ from those expected:"
  diff <(echo "$expected") <(echo "$found") || true
  exit 1
fi
root=$stage$prefix
[[ -x $root/bin/bootmend ]] || { echo "bin/bootmend is not executable"; exit 1; }
for file in "$@"; do
  [[ -s $root/$file ]] || { echo "$file is empty"; exit 1; }
done
