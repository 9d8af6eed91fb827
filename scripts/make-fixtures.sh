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
# Tone p on WAVE speaker position p (70 Hz on the LFE's, position 3; 250 + 100 p Hz on the
# others), for 3 to 8 channels in ffmpeg's layouts, whose channels are in the WAVE order;
# libvorbis stores them in the Vorbis order.
for l in 3.0:3 quad:4 5.0:5 5.1:6 6.1:7 7.1:8; do
    n=${l#*:}
    need tones$n.ogg || continue
    e="" p=0
    while [ $p -lt $n ]; do
        e="$e${e:+|}0.5*sin(2*PI*$((p == 3 ? 70 : 250 + 100 * p))*t)" p=$((p + 1))
    done
    ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=$e:s=48000:d=1:c=${l%:*}" -c:a libvorbis -q:a 4 tones$n.ogg
done
# An MP3 with a LAME tag, so its length is exactly the 3 s put in.
need sweep3.mp3      && sox -V1 -n -D -r 44100 -c 2 -b 16 -t wav - synth 3 sine 100:8000 sine 150:9000 \
                        | lame --quiet -b 128 - sweep3.mp3
# A mono MP3 of another rate and length, for a name whose best-fit narrow form
# ("Lodz" for "Łódź") names another file.
need mono22050.mp3   && sox -V1 -n -D -r 22050 -c 1 -b 16 -t wav - synth 2 sine 300:3000 \
                        | lame --quiet -m m -b 64 - mono22050.mp3
# Tagged files, each by another tool; the tests compare what the filter shows with the
# values written here. ID3v2.3 in Latin-1 (id3v2: one TXXX frame at most; an ID3v1 tag
# as well, with the title cut to 30 bytes), ID3v2.3 in UTF-16 and ID3v2.4 in UTF-8 with a
# cover (eyeD3).
need tag23.mp3       && cp sweep3.mp3 tag23.mp3 && id3v2 -t "Café Noir, a title longer than thirty" \
                        -a "Zoë Keating" -A "Ünder Glass" --TCOP "2024 Café Records" \
                        --TXXX "REPLAYGAIN_TRACK_GAIN:-6.50 dB" tag23.mp3
need tag23u16.mp3    && cp sweep3.mp3 tag23u16.mp3 && eyeD3 -Q --to-v2.3 --encoding utf16 -t "Привет мир" \
                        -a "Кино" -A "Группа крови" --user-text-frame "REPLAYGAIN_TRACK_GAIN:+1.25 dB" \
                        --user-text-frame "REPLAYGAIN_TRACK_PEAK:0.988831" \
                        --user-text-frame "REPLAYGAIN_ALBUM_GAIN:-7.10 dB" \
                        --user-text-frame "REPLAYGAIN_ALBUM_PEAK:1.000000" tag23u16.mp3 >/dev/null
need cover.png       && ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 cover.png
need tag24.mp3       && cp sweep3.mp3 tag24.mp3 && eyeD3 -Q --to-v2.4 --encoding utf8 -t "音楽 🎵 テスト" \
                        --add-image "cover.png:FRONT_COVER" \
                        -a "Артист" -A "Альбом" -c "Комментарий" \
                        --user-text-frame "REPLAYGAIN_TRACK_GAIN:-3.20 dB" \
                        --user-text-frame "REPLAYGAIN_TRACK_PEAK:0.500000" \
                        --user-text-frame "REPLAYGAIN_ALBUM_GAIN:-4.00 dB" \
                        --user-text-frame "REPLAYGAIN_ALBUM_PEAK:0.750000" tag24.mp3 >/dev/null
# Vorbis comments, one field with two values.
need tags.ogg        && ffmpeg -nostdin -v error -y -i stereo44100.wav -c:a libvorbis -q:a 2 tags-plain.ogg \
                        && vorbiscomment -w -t "TITLE=Ogg Τίτλος" -t "ARTIST=Anna" -t "ARTIST=Bob" \
                        -t "ALBUM=Vorbis Album" -t "REPLAYGAIN_TRACK_GAIN=-2.00 dB" \
                        -t "REPLAYGAIN_TRACK_PEAK=0.250000" -t "REPLAYGAIN_ALBUM_GAIN=-2.50 dB" \
                        -t "REPLAYGAIN_ALBUM_PEAK=0.300000" tags-plain.ogg tags.ogg && rm -f tags-plain.ogg
# LIST/INFO (INAM, IART, IPRD, ICOP, ICMT) as ffmpeg writes it.
need taginfo.wav     && ffmpeg -nostdin -v error -y -i stereo44100.wav -c copy -metadata title="Wave Title" \
                        -metadata artist="Wave Artist" -metadata album="Wave Album" \
                        -metadata copyright="2023 Wave" -metadata comment="Wave comment" taginfo.wav
# AIFF text chunks, added by hand after sox's chunks (less the comment sox writes of
# itself in COMT): NAME, AUTH, "(c) ", ANNO, each padded to an even size, and the FORM size set
# to what the file then holds.
need tagname.aiff    && sox -n -D -r 44100 -c 2 -b 16 tagname-plain.aiff synth 1.0 sine 440 sine 550 \
                        && python3 - tagname-plain.aiff tagname.aiff <<'PY' && rm -f tagname-plain.aiff
import struct, sys
src = open(sys.argv[1], "rb").read()
data, pos = bytearray(src[:12]), 12
while pos + 8 <= len(src):
    size = struct.unpack(">I", src[pos + 4:pos + 8])[0]
    end = pos + 8 + size + (size & 1)
    if src[pos:pos + 4] not in (b"ANNO", b"COMT"):
        data += src[pos:end]
    pos = end
for cid, text in ((b"NAME", b"Aiff Name"), (b"AUTH", b"Aiff Author"), (b"(c) ", b"2022 Aiff"),
                  (b"ANNO", b"Aiff annotation")):
    data += cid + struct.pack(">I", len(text)) + text + (b"\0" if len(text) % 2 else b"")
data[4:8] = struct.pack(">I", len(data) - 8)
open(sys.argv[2], "wb").write(bytes(data))
PY
# Files whose tags once cost their playback, each beside the untagged audio it must play
# as: a front cover of 300 KB then a back cover of 2 KB (ID3v2.3, before MPEG audio and in
# a WAV "id3 " chunk), an ID3v2.3 tag, an appended ID3v2.4 and an ID3v1 on one file, an
# ID3v2 header whose size runs past the end of the file, and a Vorbis comment header of
# 40 MB (a title, then a comment of 40 million bytes).
need tagfaults.done  && python3 - sweep3.mp3 stereo44100.wav <<'PY' && touch tagfaults.done
import struct, sys
mp3, wav = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
def syncsafe(n): return bytes([n >> 21 & 127, n >> 14 & 127, n >> 7 & 127, n & 127])
def frame(fid, data): return fid + struct.pack(">I", len(data)) + b"\0\0" + data
def tag(version, body, size=None): return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(body) if size is None else size) + body
def cover(n, kind, seed):
    img = b"\x89PNG" + bytes((i * 7 + seed) % 251 for i in range(n - 4))
    return frame(b"APIC", b"\0image/png\0" + bytes([kind]) + b"cover\0" + img)
covers = tag(3, frame(b"TIT2", b"\0Front and back") + cover(300000, 3, 0) + cover(2000, 4, 1))
open("covers.mp3", "wb").write(covers + mp3)
chunk = b"id3 " + struct.pack("<I", len(covers)) + covers + (b"\0" if len(covers) % 2 else b"")
body = wav[12:] + chunk
open("covers.wav", "wb").write(b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body)
appended = tag(4, frame(b"TIT2", b"\3Appended") + frame(b"TPE1", b"\3Appended artist"))
appended = appended[:5] + b"\x10" + appended[6:] + b"3DI" + appended[3:10]
v1 = b"TAG" + b"ID3v1 title".ljust(30, b"\0") + b"ID3v1 artist".ljust(30, b"\0") + bytes(65)
open("twotags.mp3", "wb").write(tag(3, frame(b"TIT2", b"\0First")) + mp3 + appended + v1)
open("pastend.mp3", "wb").write(tag(3, frame(b"TIT2", b"\0Past the end"), 0x0FFFFFFF) + mp3)
PY
need bigcomment.ogg  && ffmpeg -nostdin -v error -y -i stereo44100.wav -map_metadata -1 -c:a libvorbis -q:a 2 \
                        bigcomment-plain.ogg && cp bigcomment-plain.ogg bigcomment.ogg && /usr/bin/python3 - bigcomment.ogg <<'PY'
import sys
from mutagen.oggvorbis import OggVorbis
f = OggVorbis(sys.argv[1])
f["TITLE"] = "Big comment"
f["COMMENT"] = "x" * 40000000
f.save()
PY
exit 0
