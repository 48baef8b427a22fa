#!/usr/bin/env bash
# Builds the fuzz targets with the fuzz preset (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, in build-fuzz/) and runs
# each for a while.
#
#   fuzz/run.sh <seconds per target> [target...]
#
# Targets: waveform_fuzz answer_fuzz editing_fuzz sac_fuzz knet_fuzz saf_fuzz
# peer_fuzz mseed_fuzz (all when none is named).
# Each runs, one at a time and in one process, on a copy of its seed corpus
# in a scratch directory, so the repository never receives new inputs.  The
# script fails when a target finds a crash, a violated property, a leak, a
# hang or an out-of-memory; the scratch directory with the reproducer is then
# kept and its path printed, for
#   build-fuzz/fuzz/<target>_replay <reproducer>
set -euo pipefail

usage() {
    echo "usage: $0 <seconds per target> [waveform_fuzz|answer_fuzz|editing_fuzz|sac_fuzz|knet_fuzz|saf_fuzz|peer_fuzz|mseed_fuzz]..." >&2
    exit 2
}

[[ $# -ge 1 && $1 =~ ^[1-9][0-9]*$ ]] || usage
seconds=$1
shift
all_targets=(waveform_fuzz answer_fuzz editing_fuzz sac_fuzz knet_fuzz saf_fuzz peer_fuzz mseed_fuzz)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
    [[ " ${all_targets[*]} " == *" $target "* ]] || { echo "unknown target: $target" >&2; usage; }
done

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

(cd "$root" && cmake --preset fuzz >/dev/null)
build_targets=()
for target in "${targets[@]}"; do build_targets+=("$target" "${target}_replay"); done
(cd "$root" && cmake --build --preset fuzz --target "${build_targets[@]}")

# Longest input per target: waveform files long enough to cross the 8192-byte
# stream buffer; two answer lines with room for over-long ones; a few doubles;
# recordings of the converter's readers: a SAC header with a hundred samples
# and its version 7 footer, text files with their header and a few dozen
# lines of values; a few miniSEED records of 512 bytes, or one of 4096.
max_len() {
    case $1 in
        mseed_fuzz) echo 8192 ;;
        waveform_fuzz) echo 16384 ;;
        answer_fuzz) echo 512 ;;
        editing_fuzz) echo 128 ;;
        sac_fuzz) echo 1232 ;;
        knet_fuzz | saf_fuzz | peer_fuzz) echo 4096 ;;
    esac
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/aratio-fuzz.XXXXXX")
# Undefined behaviour stops the run like any other finding.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

failed=()
summary=()
for target in "${targets[@]}"; do
    corpus="$scratch/corpus/$target"
    artifacts="$scratch/artifacts/$target"
    log="$scratch/$target.log"
    mkdir -p "$corpus" "$artifacts"
    cp -R "$root/fuzz/corpus/$target/." "$corpus/"
    echo "== $target: ${seconds}s on $(find "$corpus" -type f | wc -l) seed inputs"
    rc=0
    "$build/fuzz/$target" "$corpus" \
        -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 || rc=$?

    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    # The last status line: "#N  DONE  cov: C ft: F corp: U/S ..."
    status=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
    corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$status")
    line=$(printf '%-14s executions %-10s (%s/s)  coverage %s edges, %s features, corpus %s inputs' \
        "$target" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}")
    summary+=("$line")
    if [[ $rc -ne 0 ]]; then
        failed+=("$target")
        echo "!! $target failed (exit status $rc); the end of its log ($log):"
        tail -n 60 "$log"
        for artifact in "$artifacts"/*; do
            [[ -e $artifact ]] && echo "!! reproducer: $artifact  (replay: $build/fuzz/${target}_replay $artifact)"
        done
    fi
done

echo "== summary"
printf '%s\n' "${summary[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]}; logs, reproducers and corpora kept in $scratch"
    exit 1
fi
rm -rf "$scratch"
echo "no findings"
