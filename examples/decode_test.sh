#!/bin/sh
# The decode example on an MP3 from lame of exactly 3 s (132300 frames at 44100 Hz,
# gapless through its LAME tag): it must exit 0, report the exact length and read the
# second half from 1.5 s.
#   decode_test.sh DECODE FOLDER
set -u
decode="$1" dir="$2"
mkdir -p "$dir"
mp3="$dir/sweep3.mp3"
[ -f "$mp3" ] || sox -V1 -n -D -r 44100 -c 2 -b 16 -t wav - synth 3 sine 100:8000 sine 150:9000 \
    | lame --quiet -b 128 - "$mp3" || exit 1
out=$("$decode" "$mp3" 2>&1); rc=$?
fail=0
[ $rc = 0 ] || { echo "FAIL: exit status $rc"; fail=1; }
for line in "44100 Hz, 2 channels, 132300 frames, 3.000 s" "read 66150 frames from 1.500 s"; do
    printf '%s\n' "$out" | grep -qx -- "$line" || { echo "FAIL: no line '$line'"; fail=1; }
done
[ $fail = 0 ] || printf '%s\n' "$out"
exit $fail
