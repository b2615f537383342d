#!/usr/bin/env bash
# Builds the CONFIG.SYS benchmark (optimised) and runs it: the time and peak
# memory of the update on large files of several kinds.
#   bench/config_sys_bench.sh [megabytes, default 50]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build build-bench -j"$jobs" --target config_sys_bench >build-bench/build.log 2>&1 || { cat build-bench/build.log; exit 1; }
exec build-bench/bench/config_sys_bench "${1:-50}"
