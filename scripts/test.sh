#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#  1. an optimised build; its unit tests in one private headless desktop, then
#     the integration and end-to-end tests, each in a private desktop of its own;
#  2. the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#     (this also replays the fuzz targets' saved inputs).
# At the end (also when a step fails) it prints the time each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

# phase NAME: ends the running phase (recording its time) and starts NAME.
PHASE="" PHASE_START=0 PHASES=() RUN_START=$(date +%s)
phase() {
  local now
  now=$(date +%s)
  [ -n "$PHASE" ] && PHASES+=("$(printf '  %-34s %3d:%02d' "$PHASE" $(( (now - PHASE_START) / 60 )) $(( (now - PHASE_START) % 60 )))")
  PHASE=$1 PHASE_START=$now
  [ -z "$PHASE" ] || echo "== $PHASE ($(date -u +%H:%M:%S) UTC) =="
}
report() {
  local status=$? failed=$PHASE total
  phase ""
  total=$(( $(date +%s) - RUN_START ))
  echo "== time per phase =="
  printf '%s\n' "${PHASES[@]}"
  printf '  %-34s %3d:%02d  (%s cores, load %s)\n' total $(( total / 60 )) $(( total % 60 )) "$JOBS" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  [ "$status" -eq 0 ] || echo "== failed during: $failed ==" >&2
}
trap report EXIT

phase "install"
scripts/install-deps.sh

phase "optimised build"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEX_BENCH=OFF >/dev/null
cmake --build build-test -j "$JOBS"

phase "unit tests"
# Some unit tests use a display or the session bus: they share one desktop.
scripts/with-desktop.sh ctest --test-dir build-test -L unit -j "$JOBS" --timeout 600

phase "integration and end-to-end tests"
# Each starts a private desktop of its own (see talvex_add_test), so they can
# run side by side: TALVEX_DESKTOP_TEST_JOBS=2 runs two at a time. One at a
# time by default: on a loaded two-core machine, timing-bound end-to-end tests
# still fail when two run at once.
ctest --test-dir build-test -LE unit -j "${TALVEX_DESKTOP_TEST_JOBS:-1}" --timeout 900

phase "sanitizer build"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=ON -DTALVEX_BENCH=OFF -DTALVEX_UNIT_TESTS_ONLY=ON >/dev/null
cmake --build build-sanitize -j "$JOBS"

phase "unit tests under ASan + UBSan"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
ctest --test-dir build-sanitize -L unit -j "$JOBS" --timeout 900
