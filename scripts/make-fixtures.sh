#!/bin/sh
# Makes the audio fixtures of the tests under Wine into the folder given, with sox.
# Each line records how its file was made; nothing here is committed.
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"
s() { [ -f "$1" ] || sox -n -D "$@" ; }  # -D: no dither, so fixtures are reproducible

s mono22050.wav   -r 22050 -c 1 -b 16 synth 1.5 sine 440
s stereo44100.wav -r 44100 -c 2 -b 16 synth 2.0 sine 440 sine 660
s stereo48000.wav -r 48000 -c 2 -b 16 synth 2.0 sine 300 sine 500
s six48000.wav    -r 48000 -c 6 -b 16 synth 1.0 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700
s s24.wav         -r 44100 -c 2 -b 24 synth 1.0 sine 440 sine 880
s float32.wav     -r 44100 -c 2 -e floating-point -b 32 synth 1.0 sine 440 sine 550
# 44101 frames: 1.0000226757... s, whose duration in 100-ns units is not whole.
s frames44101.wav -r 44100 -c 2 -b 16 synth 44101s sine 440
[ -f notaudio.wav ] || printf 'This is a text file, not audio.\n' > notaudio.wav
[ -f empty.wav ] || : > empty.wav
# A name outside the ANSI code page is made by the test itself, from this copy.
[ -f stereo44100-copy.wav ] || cp stereo44100.wav stereo44100-copy.wav
