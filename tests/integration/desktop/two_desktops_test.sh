#!/usr/bin/env bash
# Two test desktops side by side (scripts/with-desktop.sh), started at the same
# moment, each running a short probe. The first keeps running until the second
# has ended; then its accessibility bus must still be the same process, and
# each must have talked to its own X server only. Nothing outside the two
# desktops is stopped, and nothing of either is left running.
#
#   two_desktops_test.sh PATH/TO/with-desktop.sh
set -uo pipefail
WITH_DESKTOP=${1:?usage: $0 PATH/TO/with-desktop.sh}
T=$(mktemp -d /tmp/talvex-two-desktops.XXXXXX)
DECOY=
cleanup() {
  [ -n "$DECOY" ] && kill "$DECOY" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
wait_file() {  # wait_file SECONDS FILE
  local end=$(( $(date +%s) + $1 ))
  until [ -e "$2" ]; do
    [ "$(date +%s)" -ge "$end" ] && return 1
    sleep 0.05
  done
}
alive() {  # alive PID: running, not ended (an ended process may wait a while to be reaped)
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ -n "$stat" ] && [ "${stat%% *}" != Z ]
}

# Runs inside a desktop. $1 is "first" or "second", $2 the shared folder.
# It writes what it sees to $2/$1.info: runtime folder, display, the PID owning
# org.a11y.Bus on its session bus, and the mark it set on its X server's root
# window as read back at the end.
PROBE='
name=$1; T=$2
a11y_owner() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID org.a11y.Bus | sed -n "s/^(uint32 \([0-9]*\),)$/\1/p"
}
mark() { xprop -root TALVEX_DESKTOP_PROBE | sed -n "s/.* = \"\(.*\)\"$/\1/p"; }
a11y=$(a11y_owner)
[ -n "$a11y" ] || { echo "$name: nobody owns org.a11y.Bus on this session bus" >&2; exit 10; }
if [ "$name" = second ]; then
  # Set our mark only after the first has set its own.
  for _ in $(seq 1 1200); do [ -e "$T/first.marked" ] && break; sleep 0.05; done
fi
xprop -root -f TALVEX_DESKTOP_PROBE 8s -set TALVEX_DESKTOP_PROBE "$name" || exit 11
touch "$T/$name.marked"
if [ "$name" = first ]; then
  # Stay until the second desktop has ended and cleaned up after itself.
  for _ in $(seq 1 1200); do [ -e "$T/second.gone" ] && break; sleep 0.05; done
  [ -e "$T/second.gone" ] || { echo "first: the second desktop never ended" >&2; exit 12; }
fi
printf "%s %s %s %s %s\n" "$XDG_RUNTIME_DIR" "$DISPLAY" "$a11y" "$(a11y_owner)" "$(mark)" >"$T/$name.info"
kill -0 "$a11y" 2>/dev/null || { echo "$name: the accessibility bus launcher $a11y is gone" >&2; exit 13; }
'

# A process outside both desktops named like the accessibility bus launcher:
# it must survive both, whatever names they look for.
bash -c 'exec -a at-spi-bus-launcher sleep 120' &
DECOY=$!

"$WITH_DESKTOP" bash -c "$PROBE" probe first "$T" >"$T/first.log" 2>&1 &
FIRST=$!
"$WITH_DESKTOP" bash -c "$PROBE" probe second "$T" >"$T/second.log" 2>&1 &
SECOND=$!

wait "$SECOND"
second_status=$?
[ "$second_status" -eq 0 ] || { fail "the second desktop's probe ended with status $second_status"; cat "$T/second.log" >&2; }
touch "$T/second.gone"
wait "$FIRST"
first_status=$?
[ "$first_status" -eq 0 ] || { fail "the first desktop's probe ended with status $first_status"; cat "$T/first.log" >&2; }

if [ -s "$T/first.info" ] && [ -s "$T/second.info" ]; then
  read -r run1 disp1 a11y1 owner1_end mark1 <"$T/first.info"
  read -r run2 disp2 a11y2 owner2_end mark2 <"$T/second.info"
  echo "first:  runtime $run1, display $disp1, accessibility bus $a11y1 (after the second ended: $owner1_end), mark '$mark1'"
  echo "second: runtime $run2, display $disp2, accessibility bus $a11y2, mark '$mark2'"
  [ "$run1" != "$run2" ] || fail "both desktops used the runtime folder $run1"
  [ "$disp1" != "$disp2" ] || fail "both desktops used the display $disp1"
  [ "$a11y1" != "$a11y2" ] || fail "both desktops report the accessibility bus $a11y1"
  # The second's mark landed on the first's X server if they shared one.
  [ "$mark1" = first ] || fail "the first desktop's X server shows the mark '$mark1', not its own"
  [ "$mark2" = second ] || fail "the second desktop's X server shows the mark '$mark2', not its own"
  [ "$owner1_end" = "$a11y1" ] ||
    fail "the first desktop's accessibility bus changed from $a11y1 to '$owner1_end' while the second ended"
  ! alive "$a11y1" || fail "the first desktop's accessibility bus launcher $a11y1 outlived its desktop"
  ! alive "$a11y2" || fail "the second desktop's accessibility bus launcher $a11y2 outlived its desktop"
  for run in "$run1" "$run2"; do
    [ ! -e "$run" ] || fail "the runtime folder $run was not removed"
    left=$(grep -lzxF -- "XDG_RUNTIME_DIR=$run" /proc/[0-9]*/environ 2>/dev/null)
    [ -z "$left" ] || fail "processes of the desktop with $run are still running: $left"
  done
else
  fail "a probe did not report what it saw"
  cat "$T/first.log" "$T/second.log" >&2
fi
alive "$DECOY" || fail "a process outside both desktops (PID $DECOY) was stopped"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "two desktops side by side: all checks passed"
