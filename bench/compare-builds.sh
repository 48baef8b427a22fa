#!/usr/bin/env bash
# Runs two builds of the tool on the same generated pairs and compares, run by
# run, standard output, standard error, the exit status and ARatio.csv byte for
# byte.  Used to show that a change to speed or shape changed no output.
# After the generated pairs come the error paths a whole run can reach:
# missing, unreadable and odd inputs, bad values, named pipes, closed and
# refusing standard streams, and a table that cannot be written; each is run
# by both builds in a directory of its own, and everything left there (the
# captured streams, the status, every file) is compared.
# Usage: bench/compare-builds.sh OLD_BINARY NEW_BINARY [PAIRS] [SEED]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1"); new=$(realpath "$2"); pairs=${3:-240}; seed=${4:-2026}
work=$(mktemp -d); [ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT; echo "work in $work" >&2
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

# The error paths.  Each scenario is a function run as
#   scenario BINARY DIR
# in a fresh DIR holding a.txt and b.txt of a small good pair; it leaves the
# status in DIR/status and the streams in DIR/stdout and DIR/stderr where the
# run had them.  Files that only root could read or write are tried as the
# user nobody (with setpriv), so that permissions hold.
good="$work/pairs/$(ls "$work/pairs" | head -1)"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
ask() { printf '%s\n%s\n' "$1" "$2"; }
finish() { echo $? >status; }

s_missing_first()   { rm a.txt; ask a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_missing_dir()     { ask nodir/a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_directory_input() { mkdir d; ask d b.txt | "$1" >stdout 2>stderr; finish; }
s_unreadable()      { chmod 000 b.txt; chmod 777 .; ask a.txt b.txt | as_nobody "$1" >stdout 2>stderr; finish; chmod 644 b.txt; }
s_readonly_dir()    { rm b.txt; chmod 555 .; ask a.txt b.txt | as_nobody "$1" >stdout 2>stderr; finish; chmod 755 .; }
s_table_readonly()  { : >ARatio.csv; chmod 444 ARatio.csv; chmod 777 .; ask a.txt b.txt | as_nobody "$1" >stdout 2>stderr; finish; }
s_empty_file()      { : >b.txt; ask a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_header_only()     { head -1 a.txt >b.txt; ask a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_bad_value()       { printf '1 2 x 4\n' >>b.txt; ask a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_cut_row()         { printf '1 2' >>a.txt; ask a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_counts_differ()   { head -n -1 b.txt >c.txt; ask a.txt c.txt | "$1" >stdout 2>stderr; finish; }
s_one_row()         { head -2 a.txt >c.txt; ask c.txt c.txt | "$1" >stdout 2>stderr; finish; }
s_too_long()        { python3 -c 'print("h");[print(i*0.01,1,2,3) for i in range(32769)]' >c.txt
                      ask c.txt c.txt | "$1" >stdout 2>stderr; finish; }
s_fifo_inputs()     { mkfifo p1 p2; cat a.txt >p1 & cat b.txt >p2 & ask p1 p2 | "$1" >stdout 2>stderr; finish; wait; rm p1 p2; }
s_no_answers()      { "$1" </dev/null >stdout 2>stderr; finish; }
s_one_answer()      { echo a.txt | "$1" >stdout 2>stderr; finish; }
s_stdin_closed()    { "$1" <&- >stdout 2>stderr; finish; }
s_stdout_closed()   { ask a.txt b.txt | "$1" >&- 2>stderr; finish; }
s_stderr_closed()   { rm b.txt; ask a.txt b.txt | "$1" >stdout 2>&-; finish; }
s_both_closed()     { ask a.txt b.txt | "$1" >&- 2>&-; finish; }
s_stdout_full()     { ask a.txt b.txt | "$1" >/dev/full 2>stderr; finish; }
s_stdout_pipe_gone(){ ask a.txt b.txt | "$1" 2>stderr | true; echo "${PIPESTATUS[1]}" >status; }
s_table_full()      { ln -s /dev/full ARatio.csv; ask a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_table_directory() { mkdir ARatio.csv; ask a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_table_fifo()      { mkfifo ARatio.csv; (cat ARatio.csv >table.out &); ask a.txt b.txt | "$1" >stdout 2>stderr; finish; sleep 0.2; rm ARatio.csv; }
s_old_table_longer(){ head -c 3000000 /dev/zero | tr '\0' 'x' >ARatio.csv; ask a.txt b.txt | "$1" >stdout 2>stderr; finish; }
s_blank_padded()    { ask 'a.txt   ' 'b.txt '  | "$1" >stdout 2>stderr; finish; }
s_arguments()       { "$1" a.txt b.txt </dev/null >stdout 2>stderr; finish; }
s_help()            { "$1" --help >stdout 2>stderr; finish; }
s_version()         { "$1" --version >stdout 2>stderr; finish; }
s_bad_option()      { "$1" -x a.txt b.txt >stdout 2>stderr; finish; }
s_one_argument()    { "$1" a.txt >stdout 2>stderr; finish; }
s_long_argument()   { "$1" "$(printf 'n%.0s' {1..91})" b.txt >stdout 2>stderr; finish; }

scenarios=$(declare -F | awk '$3 ~ /^s_/ {print $3}')
paths=0; path_differ=0
for s in $scenarios; do
    paths=$((paths + 1))
    for build in old new; do
        dir="$work/paths/$build/$s"; mkdir -p "$dir"; cp "$good/a.txt" "$good/b.txt" "$dir/"
        binary=$old; [ "$build" = new ] && binary=$new
        (cd "$dir" && set +e +o pipefail && "$s" "$binary") 2>/dev/null || true
    done
    if ! diff -r -q "$work/paths/old/$s" "$work/paths/new/$s" >/dev/null; then
        path_differ=$((path_differ + 1)); echo "error path $s differs:"; diff -r "$work/paths/old/$s" "$work/paths/new/$s" | head -20 || true
    fi
done
echo "compared $paths error paths: $path_differ differ"
[ "$differ" -eq 0 ] && [ "$path_differ" -eq 0 ]
