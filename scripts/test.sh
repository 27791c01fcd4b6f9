#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#  1. an optimised build running all tests inside a private headless desktop;
#  2. the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#     (this also replays the fuzz targets' saved inputs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

JOBS=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

echo "== optimised build =="
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEX_BENCH=ON >/dev/null
cmake --build build-test -j "$JOBS"

echo "== all tests, headless desktop =="
# Unit tests in parallel; tests that share the desktop (focus, clipboard,
# microphone) one at a time.
scripts/with-desktop.sh bash -c "
  ctest --test-dir build-test -L unit -j $JOBS --timeout 600 &&
  ctest --test-dir build-test -LE unit -j 1 --timeout 900"

echo "== unit tests under ASan + UBSan =="
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=ON -DTALVEX_BENCH=OFF -DTALVEX_UNIT_TESTS_ONLY=ON >/dev/null
cmake --build build-sanitize -j "$JOBS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
ctest --test-dir build-sanitize -L unit -j "$JOBS" --timeout 900
