#!/bin/sh
# Runs every fuzz target of the libFuzzer build given for SECONDS each, all at once,
# each from a working copy of its committed seeds (the tree is not written), and
# prints each target's final figures. A crash leaves its input in the work folder:
# minimise it and commit it under fuzz/repro/<target>/ with a test.
#   run-fuzz.sh FUZZ_BUILD_FOLDER [SECONDS]
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
build="$1"
seconds="${2:-600}"
work="$build/fuzz-work"
mkdir -p "$work"
pids=""
for prog in "$build"/fuzz/fuzz_*; do
    [ -f "$prog" ] && [ -x "$prog" ] || continue
    name=$(basename "$prog")
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    cp -r "$top/fuzz/corpus/$name/." "$work/$name/corpus/" 2>/dev/null || true
    rm -f "$work/$name/corpus/README.md"
    repro="$top/fuzz/repro/$name"
    [ -d "$repro" ] || repro=""
    # shellcheck disable=SC2086
    "$prog" -max_total_time="$seconds" -malloc_limit_mb=512 -print_final_stats=1 \
        -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" $repro >"$work/$name/log" 2>&1 &
    pids="$pids $!"
done
rc=0
for p in $pids; do wait "$p" || rc=1; done
for log in "$work"/*/log; do
    name=$(basename "$(dirname "$log")")
    execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    rate=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
    cov=$(grep -E '#[0-9]+.*cov:' "$log" | tail -1 | sed -E 's/.*cov: ([0-9]+).*ft: ([0-9]+).*/cov \1, ft \2/')
    crashes=$(ls "$work/$name/artifacts" 2>/dev/null | wc -l)
    echo "$name: ${execs:-?} runs, ${rate:-?} exec/s, ${cov:-no coverage line}, $crashes findings"
done
exit $rc
