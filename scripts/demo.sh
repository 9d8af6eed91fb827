#!/bin/sh
# The main job on an embedded default: make a short demo file, register the filter in
# the project's Wine prefix, and show what the filter makes of the file.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/build/demo"
mkdir -p "$demo"
src="$demo/demo.wav"
mp3="$demo/demo.mp3"
if [ ! -f "$mp3" ]; then
    # Five seconds of a chord with a slow sweep, made by sox and encoded by lame.
    sox -n -D -r 44100 -c 2 -b 16 "$src" synth 5 sine 220-440 sine 330 sine 550 gain -6
    lame --quiet -b 128 "$src" "$mp3"
fi
out="$demo/demo-rendered.wav"
echo "demo: $mp3"
"$top/sarvel" info "$mp3"
if "$top/sarvel" render "$mp3" -o "$out"; then
    echo "demo: rendered through the DirectShow graph to $out"
fi
