#!/bin/sh
# ./sarvel play as a person runs it, heard through the device that device_test.sh
# provides (PULSE_SERVER, SARVEL_RECORDING): a whole file from its first frame to its
# last, a range, Ctrl-C, no device; --help and messages that name the file as written.
# The plays are held against the same plays through Wine's own WAV path, in the same run
# on the same device (heard play): ours may show what the renderer does to the control's.
#   host_play_test.sh LAUNCHER WINE_RUN HEARD_EXE FIXTURES
set -u
launcher="$1"; winerun="$2"; heard="$3"; fixtures="$4"
rec="$SARVEL_RECORDING"
work=$(dirname "$rec")
fail=0
bad() { echo "FAIL: $*"; fail=1; }
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# What the device heard since frame $1 of the recording, once it has arrived: one line
# per fragment, "FRAME_IN_RECORDING FRAME_IN_FILE FRAMES".
heard_since() {  # from-frame reference
    sleep 0.7
    tail -c +$(($1 * 4 + 1)) "$rec" > "$work/since.raw"
    "$winerun" "$heard" "$(winpath "$2")" "$(winpath "$work/since.raw")" | tr -d '\r'
}
mark() { echo $(($(stat -c %s "$rec") / 4)); }

# Judges those fragments as a play from frame $1 to the frame before $2, as the device
# tests do: prints "drops gaps holes unknown tails cut" (steps forward shorter than one
# of our buffers without silence in their place, the device's silence inside the audio,
# silence standing in for as many frames, runs of audio found nowhere in the file, the
# play's last frames heard once more as the device stops, the frames missing at its end
# when it was heard in order but stopped short: Wine 10's renderer drops what it still
# holds at the end of stream), and is true when the play was heard in order from its
# first frame to its end, or to where it was cut, but for those. A tail is the
# renderer's only when shorter than one device period (441 frames) and than the play's
# last buffer ($3 frames): a last buffer delivered twice is heard as a tail of its
# whole length, and fails.
judge() {  # first end lastbuffer <fragments
    awk -v first="$1" -v end="$2" -v lastbuf="$3" '
        NR == 1 { ok = $2 == first; e = $2 + $3; last = $1 + $3; next }
        tail { ok = 0 }
        $2 == "?" { unknown++; stand += $3; last = $1 + $3; next }
        $2 < e && $2 + $3 == e && e == end && $3 < 441 && $3 < lastbuf { tails++; tail = 1; next }
        {
            silence = $1 - last; d = $2 - e
            if (d < 0 || d >= 1152 + stand) ok = 0
            else {
                step = d >= stand ? d - stand : d
                if (silence && step == silence) holes++
                else { if (silence) gaps++; if (step) drops++ }
            }
            e = $2 + $3; last = $1 + $3; stand = 0
        }
        END {
            cut = ok && e < end ? end - e : 0
            printf "%d %d %d %d %d %d\n", drops, gaps, holes, unknown, tails, cut; exit !(NR > 0 && ok && e <= end)
        }'
}

# Ours against the control's figures of the same run ("drops gaps holes unknown tails"
# summed over its plays, and the largest cut), as the device tests take them: no more
# drops, gaps or tails (the renderer's everyday skips and stops) than the control plus 2,
# no holes or unknown audio unless the control showed that kind too, then no more than
# it plus 2; an end cut short only where the control's was, by no more than the
# control's largest cut and one of our buffers (1152 frames).
within() {  # what "OURS" "CONTROL"
    msgs=$(echo "$2 $3" | awk -v what="$1" '{
        split("drops gaps holes unknown tails", kind, " ")
        for (i = 1; i <= 5; i++) {
            o = $i; c = $(i + 6)
            if ((i == 3 || i == 4) && c == 0 && o != 0) print what ": " o " " kind[i] ", which the control never showed"
            else if (o > c + 2) print what ": " o " " kind[i] ", the control showed " c
        }
        if ($6 && !$12) print what ": an end cut short by " $6 " frames, which the control never showed"
        else if ($6 > $12 + 1152) print what ": an end cut short by " $6 " frames, the control by " $12
    }')
    [ -z "$msgs" ] || bad "$msgs"
}
sum() {
    awk '{ for (i = 1; i <= 5; i++) s[i] += $i; if ($6 > cut) cut = $6 }
        END { printf "%d %d %d %d %d %d\n", s[1], s[2], s[3], s[4], s[5], cut }'
}

cd "$fixtures" || exit 1
# The whole file, named as a person in its folder names it; three times, for a start or
# an end that loses audio now and then, each after a play of the same file through
# Wine's own WAV path (heard play) on the same device: the control.
: >"$work/ours.fig"; : >"$work/control.fig"
for round in 1 2 3; do
    m=$(mark)
    "$winerun" "$heard" play "$(winpath "$fixtures/noise57331.wav")" </dev/null || bad "control play failed"
    got=$(heard_since "$m" "$fixtures/noise57331.wav.pcm")
    printf '%s\n' "$got" | judge 0 57331 883 >>"$work/control.fig" || bad "control play round $round: heard '$got'"
    m=$(mark)
    out=$("$launcher" play noise57331.wav 2>&1 </dev/null); rc=$?
    [ $rc -eq 0 ] || bad "play: exit status $rc: $out"
    [ "$out" = "playing noise57331.wav" ] || bad "play: output '$out'"
    got=$(heard_since "$m" "$fixtures/noise57331.wav.raw")
    printf '%s\n' "$got" | judge 0 57331 883 >>"$work/ours.fig" ||
        bad "play round $round: heard '$got', want all 57331 frames from the first"
done
ours=$(sum <"$work/ours.fig"); control=$(sum <"$work/control.fig")
echo "whole plays, drops gaps holes unknown tails cut: ./sarvel play $ours, Wine's WAV path $control"
within "play" "$ours" "$control"

# A range long enough for faults that come once in hundreds of buffers: 0.5 s to 12.5 s
# are frames 22050 to 551250; the control plays the same range.
m=$(mark)
"$winerun" "$heard" play "$(winpath "$fixtures/noise20.wav")" 500 12500 </dev/null || bad "control play of a range failed"
got=$(heard_since "$m" "$fixtures/noise20.wav.pcm")
control=$(printf '%s\n' "$got" | judge 22050 551250 432) || bad "control play of a range: heard '$got'"
m=$(mark)
"$launcher" play "$fixtures/noise20.wav" --start 0.5 --stop 12.5 </dev/null >/dev/null 2>&1 || bad "play of a range failed"
got=$(heard_since "$m" "$fixtures/noise20.wav.raw")
ours=$(printf '%s\n' "$got" | judge 22050 551250 432) ||
    bad "play --start 0.5 --stop 12.5: heard '$got', want 529200 frames from 22050"
echo "range, drops gaps holes unknown tails cut: ./sarvel play $ours, Wine's WAV path $control"
within "play --start 0.5 --stop 12.5" "$ours" "$control"

# Ctrl-C stops the play at once, with a word and the status of an interrupt.
m=$(mark)
"$launcher" play noise20.wav >"$work/int.out" 2>&1 </dev/null &
pid=$!
sleep 2
kill -INT $pid
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
    bad "Ctrl-C: the player still runs 10 s later"; kill $pid
fi
wait $pid; rc=$?
[ $rc -eq 130 ] || bad "Ctrl-C: exit status $rc"
grep -q "^stopped$" "$work/int.out" || bad "Ctrl-C: output '$(cat "$work/int.out")'"
# Heard from the first frame, and less than half of the file (the renderer may drop a
# few frames on a loaded machine: more fragments than one).
got=$(heard_since "$m" "$fixtures/noise20.wav.raw" | cut -d' ' -f2-)
first=$(printf '%s\n' "$got" | head -1 | cut -d' ' -f1)
end=$(printf '%s\n' "$got" | tail -1 | awk '{ print $1 + $2 }')
[ "$first" = 0 ] && [ "${end:-0}" -gt 0 ] && [ "${end:-0}" -lt 441000 ] || bad "Ctrl-C: heard '$got'"

# No device: a server that is not there.
out=$(PULSE_SERVER=unix:$work/no-such-socket "$launcher" play noise57331.wav 2>&1 </dev/null); rc=$?
[ $rc -eq 3 ] || bad "no device: exit status $rc"
printf '%s\n' "$out" | grep -q "^sarvel: no audio device to play on" || bad "no device: output '$out'"

# Messages name the file as written, not as Wine's path.
out=$("$launcher" play ./no-such-file.mp3 2>&1 </dev/null); rc=$?
[ $rc -eq 1 ] || bad "missing file: exit status $rc"
[ "$out" = "sarvel: ./no-such-file.mp3: no such file" ] || bad "missing file: output '$out'"

out=$("$launcher" --help 2>"$work/help.err" </dev/null); rc=$?
[ $rc -eq 0 ] || bad "--help: exit status $rc"
printf '%s\n' "$out" | grep -q "^usage: sarvel info FILE$" || bad "--help: no usage on standard output: '$out'"
printf '%s\n' "$out" | grep -q "sarvel play FILE \[--start SEC\] \[--stop SEC\]$" || bad "--help: no play line: '$out'"
[ ! -s "$work/help.err" ] || bad "--help: wrote to standard error: $(cat "$work/help.err")"

[ $fail = 0 ] && echo "host play: all cases passed"
exit $fail
