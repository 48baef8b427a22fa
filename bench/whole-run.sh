#!/usr/bin/env bash
# Builds the tool twice (normal, and with phase timing) and runs the
# whole-run benchmark on them.  Usage: bench/whole-run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DARATIO_BUILD_TESTS=OFF -DARATIO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j2 --target aratio whole_run >/dev/null
cmake -S . -B build-timing -DCMAKE_BUILD_TYPE=Release -DARATIO_BUILD_TESTS=OFF -DARATIO_PHASE_TIMING=ON >/dev/null
cmake --build build-timing -j2 --target aratio >/dev/null
build-bench/bench/whole_run build-bench/aratio build-timing/aratio "${1:-11}"
