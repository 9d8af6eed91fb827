#!/bin/sh
# ./sarvel render as a person runs it, checked natively with ffmpeg: the WAV it writes
# holds exactly the file's samples converted to 16 bits (a 16-bit sample s decodes to
# s / 32768 and leaves the filter as trunc(s / 32768 * 32767) = s - sign(s)), all of
# them, or those from --start to --stop; a missing input and an unwritable output give
# a clear message and a non-zero exit.
#   graph_render_test.sh LAUNCHER FIXTURES WORKDIR
set -u
launcher="$1"
fixtures="$2"
work="$3"
src="$fixtures/sweep300.wav"
rm -rf "$work"
mkdir -p "$work"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# The expected bytes: s - sign(s) for every sample, in double arithmetic (exact here),
# optionally trimmed to frames [from, to).
expected() {  # out.raw [from to]
    trim=""
    [ $# -gt 1 ] && trim="atrim=start_sample=$2:end_sample=$3,asetpts=N/SR/TB,"
    ffmpeg -v error -nostdin -y -i "$src" \
        -af "${trim}aeval=exprs=val(ch)-sgn(val(ch))/32768:c=same,aformat=sample_fmts=s16" \
        -f s16le -c:a pcm_s16le "$1"
}

# What ffmpeg reads back from a written WAV: its format line and its samples.
readback() {  # in.wav out.raw -> prints "codec rate channels"
    ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,sample_rate \
        -of default=noprint_wrappers=1:nokey=1 "$1" | tr '\n' ' '
    ffmpeg -v error -nostdin -y -i "$1" -f s16le -c:a pcm_s16le "$2"
}

check_render() {  # name expected.raw frames launcher-args...
    name="$1"; want="$2"; frames="$3"; shift 3
    out=$("$launcher" render "$src" -o "$work/$name.wav" "$@" 2>&1 </dev/null); rc=$?
    if [ $rc -ne 0 ]; then bad "$name: exit status $rc: $out"; return; fi
    printf '%s\n' "$out" | grep -q "wrote .*: $frames frames" || bad "$name: no report of $frames frames: $out"
    format=$(readback "$work/$name.wav" "$work/$name.raw")
    [ "$format" = "pcm_s16le 44100 2 " ] || bad "$name: ffmpeg reads the output as '$format'"
    got=$(stat -c %s "$work/$name.raw")
    [ "$got" = $((frames * 4)) ] || bad "$name: $((got / 4)) frames written, want $frames"
    cmp -s "$want" "$work/$name.raw" || bad "$name: the samples differ from the converted file: $(cmp "$want" "$work/$name.raw" 2>&1 | head -1)"
}

# The whole 300 s file: 13230000 frames.
expected "$work/all.expected"
check_render all "$work/all.expected" 13230000

# Ranges give exactly the frames from round(start x rate) to round(stop x rate): 60 s
# to 70 s is frames 2646000 to 3087000; 10 s to 110 s, 4410000 frames (it once gave
# eight more, the stamps of its buffers having fallen behind the frames).
expected "$work/part.expected" 2646000 3087000
check_render part "$work/part.expected" 441000 --start 60 --stop 70
expected "$work/long.expected" 441000 4851000
check_render long "$work/long.expected" 4410000 --start 10 --stop 110
# Seconds are rounded to 100-ns units: 11.697 s is 116970000 units, and the range holds
# frames round(11.697 x 44100) = 515838 to round(11.8 x 44100) = 520380. Truncating
# 11.697 x 10^7 would give 116969999, a start the filter takes as 11.696 s.
expected "$work/ms.expected" 515838 520380
check_render ms "$work/ms.expected" 4542 --start 11.697 --stop 11.8
rm -f "$work"/*.raw "$work"/*.expected "$work"/all.wav "$work"/long.wav

# Failures: the message names the file and the reason; the exit status is 1.
out=$("$launcher" render "$fixtures/no-such-file.wav" -o "$work/x.wav" 2>&1 </dev/null); rc=$?
[ $rc -eq 1 ] || bad "missing input: exit status $rc"
printf '%s\n' "$out" | grep -q "no-such-file.wav: no such file" || bad "missing input: message '$out'"
[ ! -e "$work/x.wav" ] || bad "missing input: an output file was left"

: > "$work/plainfile"
for target in "$work/plainfile/out.wav" "$work/no-such-folder/out.wav" "$work"; do
    out=$("$launcher" render "$fixtures/stereo44100.wav" -o "$target" 2>&1 </dev/null); rc=$?
    [ $rc -eq 1 ] || bad "unwritable output $target: exit status $rc"
    printf '%s\n' "$out" | grep -q "cannot write the output file" || bad "unwritable output $target: message '$out'"
done

[ $fail = 0 ] && echo "host render: all cases passed"
exit $fail
