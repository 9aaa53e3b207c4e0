#!/usr/bin/env bash
# The packages come out the same to the byte whatever the time zone they
# are made in (a ZIP archive keeps its stamps in local time): made once
# fourteen hours east of UTC and once ten hours west of it, from the same
# build, they must not differ.
set -euo pipefail
cpack=$1 config=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for zone in Pacific/Kiritimati Pacific/Honolulu; do
  TZ=$zone "$cpack" --config "$config" -B "$work/$zone" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "cpack failed in $zone"; exit 1; }
done
made=0
for package in "$work"/Pacific/Kiritimati/*.{zip,deb}; do
  [[ -f $package ]] || continue
  name=${package##*/}
  cmp "$package" "$work/Pacific/Honolulu/$name" || { echo "$name differs between the zones"; exit 1; }
  made=$((made + 1))
done
((made > 0)) || { echo "cpack made no package"; exit 1; }
