#!/bin/sh
# The decoding library's builds against libmpg123 in the same run, on the same files:
# the open with prescan of a one-hour MP3 (beside libmpg123's mpg123_scan, which is what
# `mpg123 --scan` does), and the bare decode of a 300 s MP3, for x86-64 Linux, for i686
# Linux (gcc -m32 with the Windows build's code generation, cmake/i686-flags.cmake,
# against Debian's libmpg123-dev:i386) and for bass.dll under Wine; plus the reads that
# our library makes for an MP3 and a WAV file, and the filter's Load of the one-hour
# file under Wine beside the bare open through its bass.dll and the x86-64 open. Rounds alternate the programs, so the
# machine's load falls on all of them alike; each line is the best of its runs.
# Prints figures; asserts nothing.
#
# Environment: SARVEL_WIN32 the Windows build folder (default build/win32),
# BENCH_RACE_ROUNDS (default 3) and BENCH_RACE_RUNS, runs per program and round
# (default 3).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
win32="${SARVEL_WIN32:-$top/build/win32}"
rounds="${BENCH_RACE_ROUNDS:-3}"
runs="${BENCH_RACE_RUNS:-3}"
b64="$top/build/bench"
b32="$top/build/bench-i686"
work="$top/build/bench-race"
SARVEL_BUILD="$top/build"
. "$top/scripts/wine-env.sh"

configure() {  # folder, cmake arguments...
    dir=$1
    shift
    [ -f "$dir/build.ninja" ] || cmake -S "$top" -B "$dir" -G Ninja -DSARVEL_SANITIZE=OFF "$@" >/dev/null
}
configure "$b64" -DCMAKE_BUILD_TYPE=Release
configure "$b32" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386-linux.cmake"
ninja -C "$b64" api_time mpg123_time >/dev/null
ninja -C "$b32" api_time mpg123_time >/dev/null
if [ ! -f "$win32/build.ninja" ]; then
    cmake -S "$top" -B "$win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i686-w64-mingw32.cmake" \
        -DSARVEL_WINEPREFIX="$WINEPREFIX" >/dev/null
fi
ninja -C "$win32" bass SarvelRA3Verodu >/dev/null
mkdir -p "$work"
exe="$work/api_time.exe"
src="$top/bench/race/api_time.cpp"
# Linked against the import library of the build's bass.dll, which it loads from beside itself.
i686-w64-mingw32-g++-posix -O2 -std=c++17 -msse2 -mfpmath=sse -static -I"$top/decoder" "$src" \
    "$win32/decodelib/libbass.dll.a" -o "$exe"
cp "$win32/bin/bass.dll" "$work/"
load_exe="$work/load_time.exe"
i686-w64-mingw32-g++-posix -O2 -std=c++17 -msse2 -mfpmath=sse -municode -static -I"$top/include" -I"$top/decoder" \
    "$top/bench/race/load_time.cpp" -o "$load_exe" -lstrmiids -lole32 -loleaut32 -luuid

# 300 s with the spectrum of music (a sweep, a chord and pink noise), as WAV and as
# 128 kbit/s MP3; one hour as twelve copies of the MP3 without its information frame.
wav="$work/music-300s.wav"
mp3="$work/music-300s.mp3"
hour="$work/music-1h.mp3"
if [ ! -f "$hour" ]; then
    sox -n -r 44100 -c 2 -b 16 "$wav" synth 300 sine 50-12000 sine 220 sine 277 pinknoise remix 1,3,4 2,3,4 gain -6
    lame --quiet -b 128 "$wav" "$mp3"
    lame --quiet -t -b 128 "$wav" "$work/raw.mp3"
    for i in 1 2 3 4 5 6 7 8 9 10 11 12; do cat "$work/raw.mp3"; done >"$hour"
    rm -f "$work/raw.mp3"
fi
winpath() { printf 'Z:%s' "$(realpath -m -- "$1")" | tr '/' '\\'; }

wine_start
trap wine_stop EXIT INT TERM
echo "library against libmpg123, best of $runs runs per line ($(uptime | sed 's/.*load/load/'))"
for r in $(seq "$rounds"); do
    echo "round $r:"
    "$b64/bench/api_time" "ours x86-64" "$runs" "$hour" "$mp3" "$wav"
    "$b64/bench/mpg123_time" "mpg123 x86-64" "$runs" "$hour" "$mp3"
    "$b32/bench/api_time" "ours i686" "$runs" "$hour" "$mp3"
    "$b32/bench/mpg123_time" "mpg123 i686" "$runs" "$hour" "$mp3"
    wine "$exe" "ours bass.dll" "$runs" "$(winpath "$hour")" "$(winpath "$mp3")" "$(winpath "$wav")" </dev/null 2>/dev/null | tr -d '\r'
    # The filter's Load against the x86-64 open, each the best of its runs, taken in
    # this order in the same round.
    native=$("$b64/bench/api_time" "ours x86-64" "$runs" "$hour" | sed -n 's/.*open (prescan) *\([0-9.]*\) ms.*/\1/p')
    loads=$(wine "$load_exe" "filter" "$((runs * 3))" "$(winpath "$hour")" "$(winpath "$win32/bin/SarvelRA3Verodu.ax")" \
        </dev/null 2>/dev/null | tr -d '\r')
    printf '%s\n' "$loads"
    printf '%s\n' "$loads" | awk -v n="$native" '/filter Load/ { for (i = 1; i <= NF; i++) if ($i == "best") b = $(i + 1) }
        END { if (b && n) printf "  filter Load of music-1h.mp3 under Wine against the x86-64 open (%s ms): %.2f\n", n, b / n }'
done
