#!/bin/sh
# The zips' three examples as a user of a current toolchain builds and runs them: each
# zip of DIST (make dist) unpacked alone, its examples built by the lines they carry
# with the mingw-w64 of the system this runs on, the module registered with regsvr32 in
# a fresh Wine prefix, and each example played through it, the missing-file case too,
# and the minimal hosts on a name in Cyrillic and on a path past MAX_PATH.
# Meant for the Debian 13 system of scripts/debian13.sh (binutils 2.44, Wine 10):
#   sh scripts/debian13.sh run sh scripts/debian13-examples.sh build/dist build/debian13-examples
# make test does not run it.
#   debian13-examples.sh DIST WORK
set -u
dist=$(cd "$1" && pwd) work="$2"
top=$(cd "$(dirname "$0")/.." && pwd)
fail=0
bad() { echo "FAIL: $*"; fail=1; }
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
version=$(sh "$top/scripts/dist.sh" version)
fixture="$work/tone.mp3"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 3 sine 440 gain -6 || { bad "sox made no fixture"; exit 1; }
lame --quiet "$work/tone.wav" "$fixture" || { bad "lame made no fixture"; exit 1; }
seconds=3
cyrillic="$work/names/Песня.mp3"
deep="$work/names/$(printf 'папка-%.0s' $(seq 12))/$(printf 'x%.0s' $(seq 150)).mp3"
mkdir -p "$(dirname "$deep")"
cp "$fixture" "$cyrillic"
cp "$fixture" "$deep"
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
trap 'wineserver -k </dev/null >/dev/null 2>&1' EXIT
echo "toolchain: $(i686-w64-mingw32-ld --version | head -1); $(wine --version)"

for arch in win32 win64; do
    case $arch in
        win32) cross=i686-w64-mingw32 wine=wine ;;
        win64) cross=x86_64-w64-mingw32 wine=wine ;;
    esac
    name="sarvel-mp3-source-$version-$arch"
    [ -f "$dist/$name.zip" ] || { bad "no $dist/$name.zip: run make dist first"; continue; }
    (cd "$work" && unzip -q "$dist/$name.zip") || { bad "$arch: unzip failed"; continue; }
    pkg="$work/$name"
    for example in minimal_host.cpp minimal_host.c grabber_host.cpp; do
        line=$(sh "$top/tests/wine/build_line.sh" "$pkg/examples/$example" $cross)
        (cd "$pkg" && sh -c "$line -Wall -Wextra -Werror") || bad "$arch: $example does not build by its line: $line"
    done
    export WINEPREFIX="$work/prefix-$arch" WINEARCH=$arch
    wineserver -p </dev/null >/dev/null 2>&1
    $wine wineboot -i </dev/null >/dev/null 2>&1
    $wine regsvr32 /s "$(winpath "$pkg/SarvelRA3Verodu.ax")" </dev/null >/dev/null 2>&1 || bad "$arch: regsvr32 failed"
    host="$work/host-$arch"
    mkdir -p "$host"
    cp "$pkg"/*.exe "$host/" 2>/dev/null
    for exe in minimal_host minimal_host_c grabber_host; do
        [ -f "$host/$exe.exe" ] || continue
        sh "$top/tests/wine/example_test.sh" $wine "$host/$exe.exe" "$(winpath "$fixture")" "$seconds" \
            || bad "$arch: $exe does not play"
        out=$($wine "$host/$exe.exe" 'C:\no such file.mp3' </dev/null 2>&1 | tr -d "\r")
        case $exe in
            grabber_host) want="grabber_host: the file does not load (0x80004005)" ;;
            *) want="$exe: library error 2" ;;
        esac
        printf '%s\n' "$out" | grep -qxF "$want" || bad "$arch: $exe on a missing file says '$out', not '$want'"
        # Names the ANSI code page cannot spell, and a path past MAX_PATH.
        [ $exe = grabber_host ] && continue
        for name in "$cyrillic" "$deep"; do
            LC_ALL=C.UTF-8 sh "$top/tests/wine/example_test.sh" $wine "$host/$exe.exe" "$(winpath "$name")" "$seconds" \
                || bad "$arch: $exe does not play $name"
        done
    done
    $wine regsvr32 /s /u "$(winpath "$pkg/SarvelRA3Verodu.ax")" </dev/null >/dev/null 2>&1 || bad "$arch: regsvr32 /u failed"
    wineserver -k </dev/null >/dev/null 2>&1
    [ $fail = 0 ] && echo "$arch: three examples built with $cross, played (Cyrillic and long names too), missing file reported"
done
exit $fail
