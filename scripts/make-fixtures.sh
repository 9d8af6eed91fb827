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
# Lengths whose duration in 100-ns units is not whole, at the rates and channel counts
# where a truncated duration once cost the last frame.
need odd48000.wav    && sox -D -r 48000 -c 2 -n -b 16 odd48000.wav synth 48001s sine 440 sine 550
need odd96000.wav    && sox -D -r 96000 -c 1 -n -b 16 odd96000.wav synth 96001s sine 440
need odd22050.wav    && sox -D -r 22050 -c 1 -n -b 16 odd22050.wav synth 22051s sine 440
need odd11025.wav    && sox -D -r 11025 -c 2 -n -b 16 odd11025.wav synth 11027s sine 440 sine 660
need six48001.wav    && sox -D -r 48000 -c 6 -n -b 16 six48001.wav synth 48001s sine 200 sine 300 sine 400 sine 500 sine 600 sine 700
need seven48000.wav  && sox -n -D -r 48000 -c 7 -b 16 seven48000.wav synth 10 sine 100:4000 sine 150:5000 sine 200:6000 sine 250:7000 sine 300:8000 sine 350:9000 sine 400:10000
need notaudio.wav    && printf 'This is a text file, not audio.\n' > notaudio.wav
need empty.wav       && : > empty.wav
need stereo44100-copy.wav && cp stereo44100.wav stereo44100-copy.wav
# Peaks of both signs at full scale (-32768 and 32767), clipped on purpose; -V1 keeps
# sox's clipping warnings out of the test log.
need fullscale.wav   && sox -V1 -n -D -r 44100 -c 2 -b 16 fullscale.wav synth 0.3 sine 441 sine 300 gain 6
# Rising tones: no stretch of audio repeats, so a seek lands on audio found only there.
need sweep75.wav     && sox -n -D -r 44100 -c 2 -b 16 sweep75.wav synth 75 sine 100:8000 sine 150:9000
need sweep300.wav    && sox -n -D -r 44100 -c 2 -b 16 sweep300.wav synth 300 sine 100:8000 sine 150:9000
exit 0
