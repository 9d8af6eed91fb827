#!/bin/sh
# Runs one of the example hosts on a file: it must exit 0 and report the file's
# duration, the start it seeked to (the middle) and that it ran to EC_COMPLETE; given
# FRAMES, also that the frames it was delivered from the middle on were exactly those.
#   example_test.sh RUNNER EXE FILE SECONDS [FRAMES]
set -u
runner="$1" exe="$2" file="$3" seconds="$4" frames="${5:-}"
out=$("$runner" "$exe" "$file" 2>&1 </dev/null); rc=$?
fail=0
[ "$rc" = 0 ] || { echo "FAIL: exit status $rc"; fail=1; }
half=$(awk -v s="$seconds" 'BEGIN { printf "%.3f", s / 2 }')
full=$(awk -v s="$seconds" 'BEGIN { printf "%.3f", s }')
for line in "duration: $full s" "start: $half s" "complete" ${frames:+"delivered: $frames frames"}; do
    printf '%s\n' "$out" | tr -d '\r' | grep -qx -- "$line" || { echo "FAIL: no line '$line'"; fail=1; }
done
[ $fail = 0 ] || printf '%s\n' "$out"
exit $fail
