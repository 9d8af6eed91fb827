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
# Asserts nothing. After the rounds it sums the process's and the server's CPU per hour of
# audio, gives each figure's best and median over the runs, the ratio to Wine's own path
# taken in each round, and holds them against the figures of the last release, kept in
# bench/graph-release.txt with the machine they came from: a ratio whose median got worse
# by more than the noise of either set (the spread of its runs) is named as such.
#
# Environment: SARVEL_WIN32 the Windows build folder (default build/win32, configured and
# built when missing), BENCH_GRAPH_MINUTES the length of the file (default 5, as the
# release's figures were taken),
# BENCH_GRAPH_RUNS the runs of each path (default 3; the machine's load shows in their
# spread), WINEPREFIX (default the project's prefix). BENCH_GRAPH_CONTROL names another
# build's SarvelRA3Verodu.ax (an older commit's, bass.dll beside it), measured in every
# round between ours and Wine's: before and after, alternating. BENCH_GRAPH_RECORD=ours
# or control writes that module's figures as the release's into bench/graph-release.txt
# (BENCH_GRAPH_RELEASE names the release, default module/version.h's).
# BENCH_GRAPH_ONE_CORE=0 leaves out the rounds on one core.
#
# Wine's own path needs the 32-bit GStreamer plugins (gstreamer1.0-plugins-base:i386
# and gstreamer1.0-plugins-good:i386, installed by the set-up); without them that path
# says why it is not measured.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
win32="${SARVEL_WIN32:-$top/build/win32}"
minutes="${BENCH_GRAPH_MINUTES:-5}"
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
control=""
[ -n "${BENCH_GRAPH_CONTROL:-}" ] && control=$(winpath "$BENCH_GRAPH_CONTROL")
release_path="$top/bench/graph-release.txt"
release_file="$release_path"
[ -f "$release_file" ] || release_file=/dev/null
figures="$work/figures.txt"  # FILE PATH SINK ROUND CPU-PER-HOUR, of this run

# CPU seconds used so far by this prefix's wineserver, which serves every wait and
# event of the graph's threads: its working folder is named for the prefix's device
# and inode.
server_ticks() {
    server="server-$(stat -c '%D' "$WINEPREFIX")-$(printf '%x' "$(stat -c '%i' "$WINEPREFIX")")"
    for p in $(pgrep -x wineserver64 2>/dev/null; pgrep -x wineserver32 2>/dev/null; pgrep -x wineserver 2>/dev/null); do
        if [ "$(basename "$(readlink "/proc/$p/cwd" 2>/dev/null)")" = "$server" ]; then
            cut -d' ' -f14,15 "/proc/$p/stat" | awk '{print $1 + $2}'
            return
        fi
    done
    echo 0
}
measure() {  # label round graph_render arguments...
    label=$1 round=$2
    shift 2
    before=$(server_ticks)
    out=$(wine "$exe" "$@" </dev/null 2>/dev/null | tr -d '\r') || { printf '%s\n' "$out"; return 0; }
    after=$(server_ticks)
    printf '%s\n' "$out"
    # Process and server together, per hour of audio: the figure the rounds compare.
    printf '%s\n' "$out" | awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v m="$minutes" \
        -v label="$label" -v round="$round" -v figs="$figures" '
        /CPU s per hour of audio/ { for (i = 1; i < NF; i++) if ($(i + 1) == "CPU" && $(i + 2) == "s" && $(i + 3) == "per") own = $i }
        END {
            server = t / hz * 60 / m
            printf "          wineserver meanwhile: %.2f CPU s, %.2f per hour of audio; both %.2f\n", t / hz, server, own + server
            if (own != "") printf "%s %s %.3f\n", label, round, own + server >> figs
        }'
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

graph_rounds() {  # tag of the rounds
    for f in "$wav" "$mp3"; do
        echo "$(basename "$f"):"
        name="$1:$(basename "$f" | sed 's/.*\.//')"
        # Wine prints its own diagnostics (missing plugins, sound devices) on stderr.
        for i in $(seq "$runs"); do
            measure "$name ours grabber" "$i" sarvel "$(winpath "$f")" "$module"
            measure "$name ours sink" "$i" sarvel "$(winpath "$f")" "$module" sink
            if [ -n "$control" ]; then
                echo "      (the control build, $BENCH_GRAPH_CONTROL)"
                measure "$name control grabber" "$i" sarvel "$(winpath "$f")" "$control"
                measure "$name control sink" "$i" sarvel "$(winpath "$f")" "$control" sink
            fi
            measure "$name wine grabber" "$i" wine "$(winpath "$f")"
            measure "$name wine sink" "$i" wine "$(winpath "$f")" sink
        done
    done
}

machine() {
    printf '%s, %s cores, Debian %s, %s' "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" "$(nproc)" \
        "$(cat /etc/debian_version 2>/dev/null)" "$(wine --version 2>/dev/null)"
}

# Best, median and spread of each figure over the rounds, and of each ratio taken within
# a round (ours or the control against Wine's path, ours against the control); then the
# ratios against the release's. Lines "figure NAME best median spread" are what
# bench/graph-release.txt keeps.
summary() {
    [ -s "$figures" ] || { echo "no figures"; return 0; }
    awk -v rel="$release_file" -v record="${BENCH_GRAPH_RECORD:-}" -v recfile="$work/record.txt" -v minutes="$minutes" '
        function stats(list,   n, v, i, j, t) {
            n = split(list, v, " ")
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
            S_best = v[1]; S_spread = v[n] - v[1]
            S_median = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        function add(name) {
            for (i = ++n; i > 1 && order[i - 1] > name; i--) order[i] = order[i - 1]
            order[i] = name
        }
        FILENAME == rel { if ($1 == "figure") { rel_m[$2] = $4; rel_s[$2] = $5 } else if ($1 == "minutes") rel_min = $2; next }
        {   # tag:file who sink round value
            id = $1 " " $3; fig = id " " $2
            if (!(fig in list)) add(fig)
            list[fig] = list[fig] " " $5; val[fig, $4] = $5; ids[id] = 1
        }
        END {
            print "CPU s per hour of audio, process and wineserver (best, median, spread of the runs):"
            for (i = 1; i <= n; i++) {
                stats(list[order[i]])
                printf "  %-34s %8.2f %8.2f %7.2f\n", order[i], S_best, S_median, S_spread
                split(order[i], w, " ")
                if (w[3] == record) out[w[1] ":" w[2] ":cpu"] = sprintf("%.2f %.2f %.2f", S_best, S_median, S_spread)
            }
            print "ratios taken within each round (best, median, spread):"
            split("ours/wine control/wine ours/control", pairs, " ")
            for (id in ids) for (q = 1; q <= 3; q++) {
                split(pairs[q], ab, "/")
                a = id " " ab[1]; b = id " " ab[2]
                if (!(a in list) || !(b in list)) continue
                l = ""
                for (r = 1; r <= 1000; r++) if ((a, r) in val && (b, r) in val && val[b, r] > 0) l = l " " val[a, r] / val[b, r]
                if (l == "") continue
                stats(l)
                split(id, w, " ")
                name = w[1] ":" w[2] ":" pairs[q]
                line[name] = sprintf("  %-34s %6.3f %6.3f %6.3f", name, S_best, S_median, S_spread)
                cur_m[name] = S_median; cur_s[name] = S_spread
                if (ab[2] == "wine" && ab[1] == record)
                    out[w[1] ":" w[2] ":ratio"] = sprintf("%.3f %.3f %.3f", S_best, S_median, S_spread)
            }
            for (name in line) print line[name] | "sort"
            close("sort")
            print "against the last release (bench/graph-release.txt), the ratios to Wine'"'"'s path:"
            found = 0
            if (rel_min != "" && rel_min != minutes) {
                printf "  the release was measured on %s min files, this run on %s: not compared\n", rel_min, minutes
                for (name in cur_m) delete cur_m[name]
                found = 1
            }
            for (name in cur_m) {
                if (name !~ /:ours\/wine$/) continue
                rk = name; sub(/ours\/wine$/, "ratio", rk)
                if (!(rk in rel_m)) continue
                found = 1
                noise = rel_s[rk] > cur_s[name] ? rel_s[rk] : cur_s[name]
                d = cur_m[name] - rel_m[rk]
                if (d > noise) verdict = sprintf("WORSE by %.0f %%, more than its noise (%.3f)", 100 * d / rel_m[rk], noise)
                else if (d < -noise) verdict = sprintf("better by %.0f %%", -100 * d / rel_m[rk])
                else verdict = sprintf("within its noise (%.3f)", noise)
                printf "  %-24s now %.3f, release %.3f: %s\n", rk, cur_m[name], rel_m[rk], verdict
            }
            if (!found) print "  no figures of the release for these files and this length"
            for (k in out) print "figure", k, out[k] > recfile
        }' "$release_file" "$figures"
    if [ -n "${BENCH_GRAPH_RECORD:-}" ]; then
        version=$(sed -n 's/^#define SARVEL_VERSION_\(MAJOR\|MINOR\|PATCH\|BUILD\) //p' "$top/module/version.h" | paste -sd.)
        {
            echo "# Graph figures of a release, written by bench/bench_graph.sh with"
            echo "# BENCH_GRAPH_RECORD=${BENCH_GRAPH_RECORD}: CPU s per hour of audio, process and wineserver, and"
            echo "# its ratio to Wine's own path within each round, as best, median and spread of"
            echo "# ${runs} runs on ${minutes} min files. Ratios carry between machines; CPU seconds only"
            echo "# on the machine below."
            echo "release ${BENCH_GRAPH_RELEASE:-$version}"
            echo "minutes ${minutes}"
            echo "machine $(machine)"
            echo "date $(date -u +%Y-%m-%d)"
            sort "$work/record.txt"
        } >"$release_path"
        echo "wrote $release_path"
    fi
}

wine_start
trap wine_stop EXIT INT TERM
: >"$figures"
echo "graph render under Wine, no clock, ${minutes} min of 44100 Hz stereo ($(uptime | sed 's/.*load/load/')):"
echo "machine: $(machine)"
[ -f "$release_file" ] && echo "last release: $(sed -n 's/^release //p' "$release_file"), measured on $(sed -n 's/^machine //p' "$release_file")"
graph_rounds all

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
if [ "${BENCH_GRAPH_ONE_CORE:-1}" != 0 ]; then
    cpu=$(taskset -cp $$ | sed 's/.*: //; s/[,-].*//')
    wine_stop
    taskset -cp "$cpu" $$ >/dev/null
    wine_start
    echo "the same, the server and the graph on one core (CPU $cpu):"
    graph_rounds one-core
fi
summary
