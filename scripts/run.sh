#!/usr/bin/env bash
# Installs what is missing, builds Talvex (optimised) and launches it.
# Arguments are passed to talvex (for example --help or --set-api-key-stdin).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVEX_BENCH=OFF >/dev/null
cmake --build build-release --target talvex
exec build-release/talvex "$@"
