#!/bin/sh
# Graph throughput under Wine: a long file rendered through a DirectShow graph with no
# reference clock, into the Sample Grabber and the Null Renderer or into a sink of the
# measuring program that never waits, for the project's filter and, on the same file,
# for Wine's own source path (File Source (Async.) and the parser and decoder the graph
# manager finds), where that path works here; the runs alternate. Prints seconds of audio
# per second of wall time and CPU seconds per hour of audio, of the process and of
# wineserver apart. Then the server requests per delivered sample of a short run,
# counted from a server debug log, by thread; and the memory of loaded filters. Last,
# the throughput rounds again with the server and the graph on one core.
# Asserts nothing.
#
# Environment: SARVEL_WIN32 the Windows build folder (default build/win32, configured and
# built when missing), BENCH_GRAPH_MINUTES the length of the file (default 60),
# BENCH_GRAPH_RUNS the runs of each path (default 3; the machine's load shows in their
# spread), WINEPREFIX (default the project's prefix).
#
# Wine's own path needs the 32-bit GStreamer plugins (gstreamer1.0-plugins-base:i386
# and gstreamer1.0-plugins-good:i386, installed by the set-up); without them that path
# says why it is not measured.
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

# The measuring programs are Windows code outside CMake's native bench build.
mkdir -p "$work"
for prog in graph_render filter_memory; do
    src="$top/bench/bench_graph/$prog.cpp"
    if [ ! -f "$work/$prog.exe" ] || [ "$src" -nt "$work/$prog.exe" ]; then
        i686-w64-mingw32-g++-posix -O2 -std=c++17 -msse2 -mfpmath=sse -municode -static -I"$top/include" \
            -I"$top/host" "$src" -o "$work/$prog.exe" -lstrmiids -lole32 -loleaut32 -luuid
    fi
done
exe="$work/graph_render.exe"

# The files, made once and kept in the build folder: a stereo 44100 Hz sweep, as WAV and
# as 192 kbit/s MP3.
wav="$work/sweep-${minutes}min.wav"
mp3="$work/sweep-${minutes}min.mp3"
[ -f "$wav" ] || sox -n -D -r 44100 -c 2 -b 16 "$wav" synth $((minutes * 60)) sine 100:8000 sine 150:9000
[ -f "$mp3" ] || lame --quiet -b 192 "$wav" "$mp3"
short_wav="$work/sweep-10s.wav"
short_mp3="$work/sweep-10s.mp3"
[ -f "$short_wav" ] || sox -n -D -r 44100 -c 2 -b 16 "$short_wav" synth 10 sine 100:8000 sine 150:9000
[ -f "$short_mp3" ] || lame --quiet -b 192 "$short_wav" "$short_mp3"

winpath() { printf 'Z:%s' "$(realpath -m -- "$1")" | tr '/' '\\'; }
module=$(winpath "$win32/bin/SarvelRA3Verodu.ax")

# CPU seconds used so far by this prefix's wineserver, which serves every wait and
# event of the graph's threads: its working folder is named for the prefix's device
# and inode.
server="server-$(stat -c '%D' "$WINEPREFIX")-$(printf '%x' "$(stat -c '%i' "$WINEPREFIX")")"
server_ticks() {
    for p in $(pgrep -x wineserver64 2>/dev/null; pgrep -x wineserver32 2>/dev/null; pgrep -x wineserver 2>/dev/null); do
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

# Server requests per delivered sample: a short run against a server of this prefix that
# logs every request (wineserver -d1), between the two named events the program
# creates around the run; counted by thread, the delivering one named.
requests() {  # label, graph_render arguments...
    label=$1
    shift
    log="$work/server.log"
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    wineserver -f -d1 </dev/null >/dev/null 2>"$log" &
    wine wineboot </dev/null >/dev/null 2>&1 || true
    out=$(wine "$exe" "$@" </dev/null 2>/dev/null | tr -d '\r') || true
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wait
    samples=$(printf '%s\n' "$out" | sed -n 's/.* \([0-9]*\) samples delivered by thread \([0-9a-f]*\).*/\1/p')
    thread=$(printf '%s\n' "$out" | sed -n 's/.* samples delivered by thread \([0-9a-f]*\).*/\1/p')
    if [ -z "$samples" ] || [ "$samples" = 0 ]; then
        echo "  $label: not measured"
        return 0
    fi
    awk -v label="$label" -v samples="$samples" -v worker="$thread" '
        /graph-render-run-begins/ { on = 1; next }
        /graph-render-run-ends/ { on = 0 }
        on && /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]: [a-z_]+\(/ && !/\) = / {
            tid = substr($0, 1, 4); req = substr($0, 7); sub(/\(.*/, "", req)
            n[tid " " req]++; t[tid]++; all++
        }
        END {
            printf "  %s: %d samples, %.2f server requests per sample\n", label, samples, all / samples
            for (k in n) {
                split(k, f, " ")
                if (n[k] >= samples / 20)
                    printf("    %.2f %-18s by thread %s%s\n", n[k] / samples, f[2], f[1],
                        f[1] == worker ? " (delivers the samples)" : "") | "sort -rn"
            }
            close("sort -rn")
        }' "$log"
    rm -f "$log"
}

graph_rounds() {
    for f in "$wav" "$mp3"; do
        echo "$(basename "$f"):"
        # Wine prints its own diagnostics (missing plugins, sound devices) on stderr.
        for i in $(seq "$runs"); do
            measure sarvel "$(winpath "$f")" "$module"
            measure sarvel "$(winpath "$f")" "$module" sink
            measure wine "$(winpath "$f")"
            measure wine "$(winpath "$f")" sink
        done
    done
}

wine_start
trap wine_stop EXIT INT TERM
echo "graph render under Wine, no clock, ${minutes} min of 44100 Hz stereo ($(uptime | sed 's/.*load/load/')):"
graph_rounds

echo "memory, the ${minutes} min MP3 loaded:"
wine "$work/filter_memory.exe" "$(winpath "$mp3")" "$module" </dev/null 2>/dev/null | tr -d '\r' || true

echo "server requests during a 10 s run (the delivering thread is the one that calls the sink):"
for f in "$short_mp3" "$short_wav"; do
    requests "$(basename "$f") ours, own sink" sarvel "$(winpath "$f")" "$module" sink
    requests "$(basename "$f") ours, grabber" sarvel "$(winpath "$f")" "$module"
    requests "$(basename "$f") Wine's, own sink" wine "$(winpath "$f")" sink
done

# Every wait and release of the allocator's buffers is a round trip to wineserver. When
# the server and the delivering thread run on different cores, each trip also pays for
# waking an idle core, which weighs on a source that does little else between trips
# more than on a path with busy threads of its own. The same rounds with this script,
# the server and the graph on one core show the cost without those wake-ups.
cpu=$(taskset -cp $$ | sed 's/.*: //; s/[,-].*//')
wine_stop
taskset -cp "$cpu" $$ >/dev/null
wine_start
echo "the same, the server and the graph on one core (CPU $cpu):"
graph_rounds
