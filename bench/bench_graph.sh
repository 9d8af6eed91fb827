#!/bin/sh
# Graph throughput under Wine: a long file rendered through a DirectShow graph with no
# reference clock (source -> Sample Grabber -> Null Renderer), for the project's filter
# and, on the same file, for Wine's own source path (File Source (Async.) and the parser
# and decoder the graph manager finds), where that path works here. Prints seconds of
# audio per second of wall time and CPU seconds per hour of audio; asserts nothing.
#
# Environment: SARVEL_WIN32 the Windows build folder (default build/win32, configured and
# built when missing), BENCH_GRAPH_MINUTES the length of the file (default 60),
# BENCH_GRAPH_RUNS the runs of each path (default 3; the machine's load shows in their
# spread), WINEPREFIX (default the project's prefix).
#
# Wine's own path needs the 32-bit GStreamer plugins (gstreamer1.0-plugins-base:i386
# and gstreamer1.0-plugins-good:i386), which the project's set-up does not install;
# without them that path says why it is not measured.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
win32="${SARVEL_WIN32:-$top/build/win32}"
minutes="${BENCH_GRAPH_MINUTES:-60}"
runs="${BENCH_GRAPH_RUNS:-3}"
work="$win32/bench-graph"
SARVEL_BUILD="$top/build"
. "$top/scripts/wine-env.sh"

if [ ! -f "$win32/build.ninja" ]; then
    cmake -S "$top" -B "$win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i686-w64-mingw32.cmake" \
        -DSARVEL_WINEPREFIX="$WINEPREFIX" >/dev/null
fi
ninja -C "$win32" SarvelRA3Verodu bass >/dev/null

# The measuring program is Windows code outside CMake's native bench build.
mkdir -p "$work"
src="$top/bench/bench_graph/graph_render.cpp"
exe="$work/graph_render.exe"
if [ ! -f "$exe" ] || [ "$src" -nt "$exe" ]; then
    i686-w64-mingw32-g++-posix -O2 -std=c++17 -msse2 -mfpmath=sse -municode -static -I"$top/include" -I"$top/host" "$src" \
        -o "$exe" -lstrmiids -lole32 -loleaut32 -luuid
fi

# The files, made once and kept in the build folder: a stereo 44100 Hz sweep, as WAV and
# as 192 kbit/s MP3.
wav="$work/sweep-${minutes}min.wav"
mp3="$work/sweep-${minutes}min.mp3"
[ -f "$wav" ] || sox -n -D -r 44100 -c 2 -b 16 "$wav" synth $((minutes * 60)) sine 100:8000 sine 150:9000
[ -f "$mp3" ] || lame --quiet -b 192 "$wav" "$mp3"

winpath() { printf 'Z:%s' "$(realpath -m -- "$1")" | tr '/' '\\'; }
module=$(winpath "$win32/bin/SarvelRA3Verodu.ax")

# CPU seconds used so far by this prefix's wineserver, which serves every wait and
# event of the graph's threads: its working folder is named for the prefix's device
# and inode.
server="server-$(stat -c '%D' "$WINEPREFIX")-$(printf '%x' "$(stat -c '%i' "$WINEPREFIX")")"
server_ticks() {
    for p in $(pgrep -x wineserver32 2>/dev/null; pgrep -x wineserver 2>/dev/null); do
        if [ "$(basename "$(readlink "/proc/$p/cwd" 2>/dev/null)")" = "$server" ]; then
            cut -d' ' -f14,15 "/proc/$p/stat" | awk '{print $1 + $2}'
            return
        fi
    done
    echo 0
}
measure() {  # graph_render arguments...
    before=$(server_ticks)
    wine "$exe" "$@" </dev/null 2>/dev/null || return 0
    after=$(server_ticks)
    awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v m="$minutes" \
        'BEGIN { printf "          wineserver meanwhile: %.2f CPU s, %.2f per hour of audio\n", t / hz, t / hz * 60 / m }'
}

wine_start
trap wine_stop EXIT INT TERM
echo "graph render under Wine, no clock, ${minutes} min of 44100 Hz stereo:"
for f in "$wav" "$mp3"; do
    echo "$(basename "$f"):"
    # Wine prints its own diagnostics (missing plugins, sound devices) on stderr.
    for i in $(seq "$runs"); do measure sarvel "$(winpath "$f")" "$module"; done
    for i in $(seq "$runs"); do measure wine "$(winpath "$f")"; done
done
