#!/usr/bin/env bash
# The tests that read the clock, the zone or the caller's settings, run
# again at the clocks and in the settings that have broken them: before ten
# in the morning, a few seconds before midnight on 31 December, across the
# spring change of daylight saving time in Berlin, in a zone fourteen hours
# east of UTC, and once in the Turkish locale with mtools settings of the
# caller's.  libfaketime moves the clock of every process of a run alike.
# Each setting runs beside the others; a failing one shows its log.
source "$(dirname "$0")/preamble.bash" || exit 1

skip() {
  if [[ -n ${CI:-} ]]; then
    echo "FAIL $1: CI must run this step"
    exit 1
  fi
  echo "$1: skipped"
  exit 0
}
compgen -G '/usr/lib/*/faketime/libfaketime.so.1' >/dev/null ||
  skip "libfaketime is missing (tools/packages/clocks.txt)"
turkish=tr_TR.UTF-8
if ! locale -a 2>/dev/null | grep -qx 'tr_TR.utf8'; then
  [[ $(id -u) -eq 0 ]] || skip "the locale $turkish is missing, and only root can make it"
  localedef -i tr_TR -c -f UTF-8 "$turkish" || skip "the locale $turkish cannot be made"
fi
logs=build/clocks
rm -rf "$logs"
mkdir -p "$logs"
# at NAME ZONE CLOCK [VARIABLE=VALUE...]: the tests of one setting
# (clock-tests.bash) at that local clock.  libfaketime itself, not its
# faketime command: an offset from the real clock, the same in every process
# of the setting, keeps their clocks alike.  The shell that runs the tests
# is the first process libfaketime starts in, and makes the file of shared
# memory, named by its process id, that every later process of the setting
# finds (FAKETIME_SHARED), the runs as another user too; a file of that name
# left by a process killed long ago would fail it, so any such is removed
# first.
at() {
  local name=$1 zone=$2 clock=$3 target
  shift 3
  target=$(TZ=$zone date -d "$clock" +%s)
  (
    export TZ=$zone JOBS "$@" FAKETIME="$(printf %+d $((target - $(date +%s))))"
    rm -f "/dev/shm/faketime_shm_$BASHPID" "/dev/shm/sem.faketime_sem_$BASHPID"
    export LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1'
    exec bash tools/steps/clock-tests.bash
  ) >"$logs/$name.log" 2>&1
}
at before-ten UTC '2027-01-04 07:05:00' &
at new-year America/New_York '2026-12-31 23:59:56' windows=1 &
at daylight-saving Europe/Berlin '2027-03-28 01:59:50' &
at east-of-utc+12 Pacific/Kiritimati '2027-06-15 11:58:30' windows=1 &
at turkish-locale Europe/Istanbul '2027-02-01 09:30:00' more=1 LC_ALL=$turkish LANG=$turkish \
  MTOOLS_DOTTED_DIR=1 MTOOLS_TWENTY_FOUR_HOUR_CLOCK=0 MTOOLS_LOWER_CASE=1 &
failed=0
for job in $(jobs -p); do
  wait "$job" || failed=1
done
for log in "$logs"/*.log; do
  name=$(basename "$log" .log)
  if grep -q -E '^(FAIL|\[  FAILED  \])' "$log" || ! grep -q -E 'passed$|\[  PASSED  \]' "$log"; then
    echo "$name: failed"
    cat "$log"
    failed=1
  else
    echo "$name: passed"
  fi
done
exit "$failed"
