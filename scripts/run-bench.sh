#!/bin/sh
# Runs every benchmark: each bench_* program of the native bench build given, then each
# bench/bench_*.sh script. They print figures; nothing is asserted, so a benchmark that
# fails is reported and the others still run.
#   run-bench.sh BENCH_BUILD_FOLDER
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$top/build/bench}"
rc=0
for prog in "$build"/bench/bench_*; do
    [ -f "$prog" ] && [ -x "$prog" ] || continue
    echo "== $(basename "$prog")"
    "$prog" || { echo "($(basename "$prog") failed with status $?)"; rc=1; }
done
for script in "$top"/bench/bench_*.sh; do
    [ -f "$script" ] || continue
    echo "== $(basename "$script")"
    sh "$script" || { echo "($(basename "$script") failed with status $?)"; rc=1; }
done
exit $rc
