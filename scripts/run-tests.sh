#!/bin/sh
# Runs every test: native (decoding library, sanitizers on; 64-bit, then i386), then
# under Wine (base classes, filter, module, host). Ends with one count line per suite.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
SARVEL_BUILD="$top/build"
. "$top/scripts/wine-env.sh"

summary() {  # suite-name ctest-log -> "suite: N passed, M failed"
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -1)
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    failed=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/')
    [ -n "$total" ] || { total=0; failed=1; }
    echo "$1: $((total - failed)) passed, $failed failed"
    [ "$failed" = 0 ] && [ "$total" -gt 0 ]
}

jobs=$(nproc)
native_log="$SARVEL_BUILD/native-tests.log"
i386_log="$SARVEL_BUILD/native-i386-tests.log"
wine_log="$SARVEL_BUILD/wine-tests.log"

ctest --test-dir "$SARVEL_BUILD/native" -j "$jobs" --output-on-failure --timeout 900 2>&1 | tee "$native_log" \
    | grep -E -v '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'

# The same tests with a 32-bit size_t, as the shipped bass.dll has it.
ctest --test-dir "$SARVEL_BUILD/i386" -j "$jobs" --output-on-failure --timeout 900 2>&1 | tee "$i386_log" \
    | grep -E -v '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'

trap wine_stop EXIT INT TERM
wine_start
ctest --test-dir "$SARVEL_BUILD/win32" -j "$jobs" --output-on-failure --timeout 600 2>&1 </dev/null | tee "$wine_log" \
    | grep -E -v '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
wine_stop

# The 64-bit build: the same tests in the 64-bit prefix, with its own server.
wine64_log="$SARVEL_BUILD/wine64-tests.log"
(
    SARVEL_ARCH=64
    unset WINEPREFIX
    . "$top/scripts/wine-env.sh"
    trap wine_stop EXIT INT TERM
    wine_start
    ctest --test-dir "$SARVEL_BUILD/win64" -j "$jobs" --output-on-failure --timeout 600 2>&1 </dev/null
) | tee "$wine64_log" | grep -E -v '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'

echo
rc=0
summary native "$native_log" || rc=1
summary native-i386 "$i386_log" || rc=1
summary wine "$wine_log" || rc=1
summary wine64 "$wine64_log" || rc=1
exit $rc
