#!/bin/sh
# Runs every fuzz target of the libFuzzer builds given for SECONDS each, at most JOBS at
# once (default: the number of processors), each from a working copy of its committed
# seeds (the tree is not written), and prints each target's final figures. A crash
# leaves its input in the work folder: minimise it and commit it under
# fuzz/repro/<target>/ with a test.
#   run-fuzz.sh SECONDS FUZZ_BUILD_FOLDER...
set -u
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = --one ]; then  # --one SECONDS WORK PROG: one target, run by the pool below
    seconds="$2" work="$3" prog="$4"
    name=$(basename "$prog")
    mkdir -p "$work/corpus" "$work/artifacts"
    cp -r "$top/fuzz/corpus/$name/." "$work/corpus/" 2>/dev/null || true
    rm -f "$work/corpus/README.md"
    repro="$top/fuzz/repro/$name"
    [ -d "$repro" ] || repro=""
    start=$(date +%s)
    # shellcheck disable=SC2086
    "$prog" -max_total_time="$seconds" -malloc_limit_mb=512 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "$work/corpus" $repro >"$work/log" 2>&1
    echo $(($(date +%s) - start)) >"$work/seconds"
    exit 0
fi

seconds="$1"
shift
# A finding can take a minute or more to come from the seeds (an empty INFO list in a WAV
# took about 450 000 runs): a short run is a smoke test, not a clean bill.
if [ "$seconds" -lt 600 ]; then
    echo "run-fuzz: $seconds s per target is a smoke test; a run that clears a change takes 600 s or more"
fi
jobs="${JOBS:-$(nproc)}"
for build in "$@"; do
    for prog in "$build"/fuzz/fuzz_*; do
        [ -f "$prog" ] && [ -x "$prog" ] || continue
        work="$build/fuzz-work/$(basename "$prog")"
        rm -rf "$work"
        echo "$work $prog"
    done
done | xargs -P "$jobs" -n 2 sh -c 'exec sh "$0" --one "$1" "$2" "$3"' "$0" "$seconds"

rc=0
for build in "$@"; do
    for log in "$build"/fuzz-work/*/log; do
        [ -f "$log" ] || continue
        dir=$(dirname "$log")
        name="$(basename "$dir") ($(basename "$build"))"
        execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
        rate=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
        cov=$(grep -E '#[0-9]+.*cov:' "$log" | tail -1 | sed -E 's/.*cov: ([0-9]+).*ft: ([0-9]+).*/cov \1, ft \2/')
        secs=$(cat "$dir/seconds" 2>/dev/null || echo 0)
        findings=$(ls "$dir/artifacts" 2>/dev/null | wc -l)
        [ "$findings" = 0 ] || rc=1
        echo "$name: ${execs:-?} runs in $((secs / 60)) min $((secs % 60)) s, ${rate:-?} exec/s," \
            "${cov:-no coverage line}, $findings findings"
    done
done
exit $rc
