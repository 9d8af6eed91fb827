#!/bin/sh
# ./sarvel info opens every file a person can name, and only that file: names in
# Cyrillic, Japanese, emoji and Latin with look-alikes, and a path of 300 characters,
# under Wine's default code page; and it prints the tags that other people's tools
# wrote, after the format lines, one "key: value" line each.
#   host_names_test.sh LAUNCHER FIXTURES WORKDIR
set -u
launcher="$1"
fixtures="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }

info() {  # file -> rc, out (standard output), err
    "$launcher" info "$1" </dev/null >"$work/stdout" 2>"$work/stderr"; rc=$?
    out=$(cat "$work/stdout"); err=$(cat "$work/stderr")
}

# Each name holds a file of its own format, so that opening another file shows.
chars() { printf '%s' "$1" | LC_ALL=C.UTF-8 wc -m; }
long="$work/$(printf 'ディレクトリ%.0s' $(seq 12))/"
long="$long$(printf 'x%.0s' $(seq $((300 - $(chars "$long") - 4)))).wav"
mkdir -p "$(dirname "$long")"
[ "$(chars "$long")" = 300 ] || bad "the long name has $(chars "$long") characters"
while IFS="|" read -r name source; do
    [ -n "$name" ] || continue
    cp "$fixtures/$source" "$name"
done <<EOF
$work/Привет мир.wav|stereo48000.wav
$work/音楽テスト.wav|mono22050.wav
$work/emoji 🎵.wav|stereo44100.wav
$work/Ärger – ökologisch.mp3|sweep3.mp3
$work/Łódź.wav|stereo48000.wav
$work/Lódz.wav|mono22050.wav
$long|stereo44100.wav
EOF
while IFS='|' read -r name channels rate; do
    [ -n "$name" ] || continue
    info "$name"
    [ "$rc" = 0 ] || { bad "'$name': exit status $rc: $err"; continue; }
    printf '%s\n' "$out" | head -3 | tr '\n' '|' | grep -qxF "file: $name|channels: $channels|rate: $rate|" ||
        bad "'$name': reads as '$(printf '%s\n' "$out" | head -3 | tr '\n' '|')', want $channels channels at $rate Hz"
done <<EOF
$work/Привет мир.wav|2|48000
$work/音楽テスト.wav|1|22050
$work/emoji 🎵.wav|2|44100
$work/Ärger – ökologisch.mp3|2|44100
$work/Łódź.wav|2|48000
$work/Lódz.wav|1|22050
$long|2|44100
EOF

# Tags written by id3v2 (ID3v2.3, UTF-16 text for what Latin-1 lacks), and by ffmpeg
# (ID3v2.4, UTF-8), printed as the tool wrote them. The ReplayGain value may come as
# the tag's text or as its number.
cp "$fixtures/sweep3.mp3" "$work/id3v23.mp3"
id3v2 -2 -t "Привет мир" -a "音楽テスト" -A "Zürich – Nächte" -T 7 -y 2024 -c "first, then second" \
    --TCON "Ambient" --TXXX "REPLAYGAIN_TRACK_GAIN:-6.50 dB" "$work/id3v23.mp3" >/dev/null ||
    bad "id3v2 could not tag the file"
ffmpeg -v error -nostdin -y -i "$fixtures/sweep3.mp3" -c copy -id3v2_version 4 -metadata title="Привет мир" \
    -metadata artist="音楽テスト" -metadata album="Zürich – Nächte" -metadata track=7 -metadata date=2024 \
    -metadata comment="first, then second" -metadata genre=Ambient "$work/id3v24.mp3" ||
    bad "ffmpeg could not tag the file"
for file in id3v23.mp3 id3v24.mp3; do
    info "$work/$file"
    [ "$rc" = 0 ] || { bad "$file: exit status $rc: $err"; continue; }
    missing=""
    for line in "title: Привет мир" "artist: 音楽テスト" "album: Zürich – Nächte" "track: 7" "date: 2024" \
        "genre: Ambient" "comment: first, then second"; do
        printf '%s\n' "$out" | grep -qxF "$line" || missing="$missing '$line'"
    done
    [ -z "$missing" ] || bad "$file: lacks$missing in: $out"
    # After the format lines, which stay first.
    printf '%s\n' "$out" | sed -n 7p | grep -q "^title: " || bad "$file: the tags do not follow the format lines: $out"
done
info "$work/id3v23.mp3"
printf '%s\n' "$out" | grep -qx 'replaygain_track_gain: -6\.50* *\(dB\)\{0,1\}' ||
    bad "id3v23.mp3: no ReplayGain track gain of -6.50 dB in: $out"
# A file without tags: the six format lines and nothing else.
info "$fixtures/stereo48000.wav"
[ "$(printf '%s\n' "$out" | wc -l)" = 6 ] || bad "an untagged file prints more than its format: $out"

[ $fail = 0 ] && echo "host names: all cases passed"
exit $fail
