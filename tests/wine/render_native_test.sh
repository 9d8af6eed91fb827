#!/bin/sh
# ./sarvel render of compressed files equals the native library's decode converted to
# 16 bits as the filter converts it, sample for sample: the whole file, and from 60 s.
# Fixtures are made here with lame, twolame, ffmpeg, opusenc and flac. `info` of the Opus
# file gives its rate, length and title; of a FLAC file its format, exact duration and tags.
set -u
launcher="$1"; decode="$2"; dir="$3"
mkdir -p "$dir"
fail=0
[ -x "$decode" ] || { echo "FAIL: the native tool $decode is missing (build the native tree first)"; exit 1; }

[ -f "$dir/src.wav" ] || sox -n -D -r 44100 -c 2 -b 16 "$dir/src.wav" synth 70 sine 220-880 sine 330 gain -3
[ -f "$dir/src22.wav" ] || sox -n -D -r 22050 -c 1 -b 16 "$dir/src22.wav" synth 64 sine 200-2000 gain -3
[ -f "$dir/cbr.mp3" ] || lame --quiet -b 128 "$dir/src.wav" "$dir/cbr.mp3"
[ -f "$dir/vbr.mp3" ] || lame --quiet -V 4 "$dir/src22.wav" "$dir/vbr.mp3"
[ -f "$dir/l2.mp2" ] || twolame --quiet -b 192 "$dir/src.wav" "$dir/l2.mp2"
[ -f "$dir/v.ogg" ] || ffmpeg -nostdin -v error -y -i "$dir/src.wav" -c:a libvorbis -q:a 4 "$dir/v.ogg" 2>/dev/null \
    || ffmpeg -nostdin -v error -y -i "$dir/src.wav" -c:a vorbis -strict -2 "$dir/v.ogg"
[ -f "$dir/src48.wav" ] || sox -n -D -r 48000 -c 2 -b 16 "$dir/src48.wav" synth 61.5 sine 220-880 sine 330 gain -3
[ -f "$dir/o.opus" ] || opusenc --quiet --bitrate 96 --title 'Opus title' "$dir/src48.wav" "$dir/o.opus"

# FLAC: 16-bit stereo with a title, and 24-bit mono in Ogg.
[ -f "$dir/f.flac" ] || flac -s -f -T 'TITLE=Flac title' "$dir/src.wav" -o "$dir/f.flac"
[ -f "$dir/src22_24.wav" ] || sox "$dir/src22.wav" -b 24 "$dir/src22_24.wav"
[ -f "$dir/f.oga" ] || flac -s -f --ogg "$dir/src22_24.wav" -o "$dir/f.oga"

compare() {  # name, rendered wav, native raw
    got=$(($(stat -c %s "$2") - 44)); want=$(stat -c %s "$3")
    # A stop at the duration plays every frame the decoder gives: exactly as many bytes.
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $1: rendered $got bytes, native decode $want"; fail=1; return
    fi
    if ! tail -c +45 "$2" | cmp -s -n "$got" - "$3"; then
        echo "FAIL: $1: rendered samples differ from the native decode"; fail=1; return
    fi
    echo "ok: $1 ($got bytes)"
}

for f in cbr.mp3 vbr.mp3 l2.mp2 v.ogg o.opus f.flac f.oga; do
    [ -f "$dir/$f" ] || { echo "FAIL: no fixture $f"; fail=1; continue; }
    if ! "$decode" "$dir/$f" "$dir/$f.native.raw"; then echo "FAIL: native decode of $f"; fail=1; continue; fi
    if ! "$launcher" render "$dir/$f" -o "$dir/$f.render.wav" </dev/null >/dev/null 2>"$dir/$f.err"; then
        echo "FAIL: render of $f: $(cat "$dir/$f.err")"; fail=1; continue
    fi
    compare "$f" "$dir/$f.render.wav" "$dir/$f.native.raw"
    "$decode" "$dir/$f" "$dir/$f.native60.raw" 60 || { fail=1; continue; }
    if ! "$launcher" render "$dir/$f" -o "$dir/$f.render60.wav" --start 60 </dev/null >/dev/null 2>"$dir/$f.err"; then
        echo "FAIL: render of $f from 60 s: $(cat "$dir/$f.err")"; fail=1; continue
    fi
    compare "$f from 60 s" "$dir/$f.render60.wav" "$dir/$f.native60.raw"
done

# The encode of 61.5 s at 48 kHz is as long as its input, to the frame.
out=$("$launcher" info "$dir/o.opus" 2>&1 </dev/null)
for line in "^rate: 48000$" "^channels: 2$" "^duration: 61.500000$" "^duration-100ns: 615000000$" "Opus title"; do
    printf '%s\n' "$out" | grep -q -- "$line" || { echo "FAIL: info of o.opus: no line '$line'"; printf '%s\n' "$out"; fail=1; }
done
info=$("$launcher" info "$dir/f.flac" </dev/null 2>&1)
for line in "^channels: 2$" "^rate: 44100$" "^duration: 70.000000$" "^duration-100ns: 700000000$" "^title: Flac title$"; do
    printf '%s\n' "$info" | grep -q -- "$line" || { echo "FAIL: info of f.flac: no line '$line'"; printf '%s\n' "$info"; fail=1; }
done
exit $fail
