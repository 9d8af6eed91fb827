#!/bin/sh
# Runs every test: native (decoding library, sanitizers on; 64-bit and i386) and under
# Wine (base classes, filter, module, host; the 32-bit and the 64-bit build), the four
# suites side by side; then the device tests of both Wine builds, which play into audio
# devices in real time, with nothing else running. Ends with one count line per suite.
#   JOBS                   tests at once in each suite (default: the processors)
#   SARVEL_DEVICE_JOBS     device tests at once in each Wine build, both builds side by
#                          side (default 0: one at a time, one build after the other)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
SARVEL_BUILD="$top/build"
jobs=${JOBS:-$(nproc)}
# Device tests play in real time, so several at once end sooner; but a renderer that
# waits too long skips, and side by side (each into its own server, those of one build
# sharing its Wine server) they failed their control-bounded checks more often on a
# loaded machine: 54 of 60 at two of each build at once, against 20 of 20 alone. Until
# that is understood they run one at a time unless asked otherwise.
device_jobs=${SARVEL_DEVICE_JOBS:-0}

# The environment of a Wine build's prefix (32 or 64) in this shell.
wine_env() {
    # shellcheck disable=SC2034  # read by wine-env.sh
    SARVEL_ARCH=$1
    unset WINEPREFIX
    . "$top/scripts/wine-env.sh"
}
stop_servers() {
    for arch in 32 64; do (wine_env "$arch" && wine_stop); done
}
trap stop_servers EXIT
trap 'exit 1' INT TERM

# suite-name log... -> "suite: N passed, M failed", from the count line of each log.
summary() {
    name=$1; shift
    total=0 failed=0
    for log in "$@"; do
        line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" 2>/dev/null | tail -1)
        if [ -z "$line" ]; then
            failed=$((failed + 1))
            continue
        fi
        total=$((total + $(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')))
        failed=$((failed + $(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/')))
    done
    echo "$name: $((total - failed)) passed, $failed failed"
    [ "$failed" = 0 ] && [ "$total" -gt 0 ]
}

# What a finished suite printed, but for the tests that passed.
show() {
    grep -E -v '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$1"
}

# ctest of one build into a log: log build-folder ctest-arguments...
suite() {
    log=$1 dir=$2; shift 2
    ctest --test-dir "$SARVEL_BUILD/$dir" --output-on-failure "$@" </dev/null >"$log" 2>&1
}

native_log="$SARVEL_BUILD/native-tests.log"
i386_log="$SARVEL_BUILD/native-i386-tests.log"
wine_log="$SARVEL_BUILD/wine-tests.log"
wine64_log="$SARVEL_BUILD/wine64-tests.log"
device_log="$SARVEL_BUILD/wine-device-tests.log"
device64_log="$SARVEL_BUILD/wine64-device-tests.log"
rm -f "$native_log" "$i386_log" "$wine_log" "$wine64_log" "$device_log" "$device64_log"

echo "tests: native, native-i386, wine and wine64 side by side, $jobs at a time in each (logs in build/*-tests.log)"
suite "$native_log" native -j "$jobs" --timeout 900 &
native=$!
# The same tests with a 32-bit size_t, as the shipped bass.dll has it.
suite "$i386_log" i386 -j "$jobs" --timeout 900 &
i386=$!
# Each Wine build in its own prefix, with its own server, started detached first (see
# wine-env.sh) and left running for the device tests.
(wine_env 32 && wine_start && suite "$wine_log" win32 -j "$jobs" --timeout 600 -LE device) &
wine=$!
(wine_env 64 && wine_start && suite "$wine64_log" win64 -j "$jobs" --timeout 600 -LE device) &
wine64=$!
wait $native; show "$native_log"
wait $i386; show "$i386_log"
wait $wine; show "$wine_log"
wait $wine64; show "$wine64_log"

# The device tests, with the machine to themselves: several at a time may play into
# their own servers (SARVEL_DEVICE_TOGETHER lifts their RUN_SERIAL), each build's after
# the fixtures that the run above made (-FA: not made again).
export SARVEL_DEVICE_TOGETHER=1
device() {  # arch log build-folder jobs
    (wine_env "$1" && suite "$2" "$3" -j "$4" --timeout 600 -L device -FA '.*')
}
if [ "$device_jobs" -gt 0 ]; then
    echo "device tests: both Wine builds side by side, $device_jobs at a time in each"
    device 32 "$device_log" win32 "$device_jobs" &
    d32=$!
    device 64 "$device64_log" win64 "$device_jobs" &
    d64=$!
    wait $d32; show "$device_log"
    wait $d64; show "$device64_log"
else
    echo "device tests: one at a time"
    device 32 "$device_log" win32 1; show "$device_log"
    device 64 "$device64_log" win64 1; show "$device64_log"
fi

echo
rc=0
summary native "$native_log" || rc=1
summary native-i386 "$i386_log" || rc=1
summary wine "$wine_log" "$device_log" || rc=1
summary wine64 "$wine64_log" "$device64_log" || rc=1
exit $rc
