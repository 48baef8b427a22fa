#!/usr/bin/env bash
# Builds the tool with the bench preset (build-bench/) and with the
# phase-timing preset (build-phase/), and runs the whole-run benchmark on
# them.  Usage: bench/whole-run.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target whole_run >/dev/null
cmake --workflow --preset phase-timing >/dev/null
build-bench/bench/whole_run build-bench/aratio build-phase/aratio "${1:-11}"
