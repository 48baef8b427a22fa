#!/usr/bin/env bash
# Runs two builds of the tool on the same generated pairs and compares, run by
# run, standard output, standard error, the exit status and ARatio.csv byte for
# byte.  Used to show that a change to speed or shape changed no output.
# Usage: bench/compare-builds.sh OLD_BINARY NEW_BINARY [PAIRS] [SEED]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1"); new=$(realpath "$2"); pairs=${3:-240}; seed=${4:-2026}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
python3 "$here/generate_pairs.py" "$work/pairs" "$pairs" "$seed"

run() {  # run BINARY PAIRDIR OUTDIR
    mkdir -p "$3"; cp "$2/a.txt" "$2/b.txt" "$3/"
    set +e
    (cd "$3" && printf 'a.txt\nb.txt\n' | "$1" >stdout 2>stderr; echo $? >status)
    set -e
}

differ=0; tables=0; errors=0; n=0
for p in "$work"/pairs/*/; do
    id=$(basename "$p"); n=$((n + 1))
    run "$old" "$p" "$work/old/$id"; run "$new" "$p" "$work/new/$id"
    [ -f "$work/old/$id/ARatio.csv" ] && tables=$((tables + 1))
    [ "$(cat "$work/old/$id/status")" != 0 ] && errors=$((errors + 1))
    if ! diff -r -q "$work/old/$id" "$work/new/$id" >/dev/null; then
        differ=$((differ + 1)); echo "pair $id differs:"; diff -r -q "$work/old/$id" "$work/new/$id" || true
    fi
done
echo "compared $n pairs ($tables wrote a table, $errors ended with an error report): $differ differ"
[ "$differ" -eq 0 ]
