#!/bin/sh
# Makes the audio fixtures of the tests under Wine into the folder given, with sox.
# Each line records how its file was made; nothing here is committed.
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"
need() { [ ! -f "$1" ]; }
# -D: no dither, so the fixtures are the same on every run.
need mono22050.wav   && sox -n -D -r 22050 -c 1 -b 16 mono22050.wav synth 1.5 sine 440
need stereo44100.wav && sox -n -D -r 44100 -c 2 -b 16 stereo44100.wav synth 2.0 sine 440 sine 660
need stereo48000.wav && sox -n -D -r 48000 -c 2 -b 16 stereo48000.wav synth 2.0 sine 300 sine 500
need six48000.wav    && sox -n -D -r 48000 -c 6 -b 16 six48000.wav synth 1.0 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700
need s24.wav         && sox -n -D -r 44100 -c 2 -b 24 s24.wav synth 1.0 sine 440 sine 880
need float32.wav     && sox -n -D -r 44100 -c 2 -e floating-point -b 32 float32.wav synth 1.0 sine 440 sine 550
# 44101 frames: 1.0000226757... s, whose duration in 100-ns units is not whole.
need frames44101.wav && sox -D -r 44100 -c 2 -n -b 16 frames44101.wav synth 44101s sine 440
need notaudio.wav    && printf 'This is a text file, not audio.\n' > notaudio.wav
need empty.wav       && : > empty.wav
need stereo44100-copy.wav && cp stereo44100.wav stereo44100-copy.wav
exit 0
