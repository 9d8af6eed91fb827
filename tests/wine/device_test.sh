#!/bin/sh
# Runs device tests with an audio device of their own: a private PulseAudio server whose
# null sink's monitor is recorded for the test program, both ended on every way out.
#   device_test.sh fixtures FIXTURES DECODE_S16    makes the noise fixtures and their decodes
#   device_test.sh run FIXTURES WORK COMMAND...    runs COMMAND with the device
# COMMAND finds the fixtures in SARVEL_DEVICE_WORK and the recording (raw 16-bit stereo
# at 44100 Hz, growing while it runs) in SARVEL_RECORDING.
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/pulse-env.sh"

if [ "$1" = fixtures ]; then
    dir="$2"; decode=$(realpath -m -- "$3")
    [ -x "$decode" ] || { echo "FAIL: the native tool $decode is missing (build the native tree first)"; exit 1; }
    mkdir -p "$dir" && cd "$dir" || exit 1
    # Noise: any four frames of it are found in one place only. -V1: no clipping notes.
    [ -f noise57331.wav ] || sox -V1 -D -r 44100 -c 2 -n -b 16 noise57331.wav synth 57331s whitenoise gain -4
    [ -f noise20.wav ] || sox -V1 -n -D -r 44100 -c 2 -b 16 noise20.wav synth 20 whitenoise gain -4
    [ -f noise.mp3 ] || lame --quiet -b 192 noise57331.wav noise.mp3
    for f in noise57331.wav noise20.wav noise.mp3; do
        [ -f "$f.raw" ] || "$decode" "$f" "$f.raw" || { echo "FAIL: native decode of $f"; exit 1; }
    done
    # What Wine's own WAV path plays: the file's samples as they are.
    for f in noise57331.wav noise20.wav; do
        [ -f "$f.pcm" ] || sox "$f" -t s16 "$f.pcm"
    done
    exit 0
fi

[ "$1" = run ] || { echo "usage: $0 fixtures|run ..." >&2; exit 2; }
fixtures=$(realpath -m -- "$2"); work=$(realpath -m -- "$3"); shift 3
mkdir -p "$work"
trap pulse_stop EXIT
trap 'exit 1' INT TERM HUP
pulse_start "$work/pa" || { echo "FAIL: no PulseAudio server"; exit 1; }
pulse_record "$work/recording.raw" || { echo "FAIL: no recorder"; exit 1; }
SARVEL_DEVICE_WORK="$fixtures" SARVEL_RECORDING="$work/recording.raw" "$@"
