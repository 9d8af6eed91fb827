#!/bin/sh
# The Windows package as a user takes it: made by scripts/dist.sh from this build's
# binaries (the same twice), the zip alone unpacked in a folder of its own, its example
# hosts built there by the build lines they carry, with its header and import library,
# its binaries registered with regsvr32 in a fresh Wine prefix, played through by both
# examples, which also give the library's error code for a missing file, and
# unregistered, leaving no key of the filter behind.
#   package_test.sh ARCH(win32|win64) BIN WORK FILE SECONDS
set -u
arch="$1" bin="$2" work="$3" file="$4" seconds="$5"
top=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
bad() { echo "FAIL: $*"; fail=1; }

rm -rf "$work"
mkdir -p "$work"
zip=$(sh "$top/scripts/dist.sh" "$arch" "$bin" "$work") || { bad "dist.sh failed"; exit 1; }
version=$(sh "$top/scripts/dist.sh" version)
name="sarvel-mp3-source-$version-$arch"
[ "$zip" = "$work/$name.zip" ] || bad "package named $zip, not $name.zip"
# The same binaries give the same package, a second later as well.
sleep 1
again=$(sh "$top/scripts/dist.sh" "$arch" "$bin" "$work/again") || bad "dist.sh failed the second time"
cmp -s "$zip" "$again" || bad "two runs of dist.sh gave different packages"

# Contents: exactly these files, the checksums right, the binaries stripped.
listing=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
expected=$(printf '%s\n' LICENSE.txt README.txt CHANGELOG.txt host-guide.txt SHA256SUMS \
    SarvelRA3Verodu.ax bass.dll .debug/SarvelRA3Verodu.ax.debug .debug/bass.dll.debug \
    include/IRADUZU3Zuruva.h include/decoder_api.h lib/bass.def lib/libbass.dll.a lib/libbass_delay.a \
    examples/minimal_host.cpp examples/minimal_host.c examples/grabber_host.cpp \
    | sed "s|^|$name/|" | LC_ALL=C sort | tr '\n' ' ')
[ "$listing" = "$expected" ] || bad "package holds '$listing', not '$expected'"
# The zip alone, in a folder of its own: nothing of the tree in reach of what is built.
mkdir -p "$work/user"
cp "$zip" "$work/user/"
(cd "$work/user" && unzip -q "$name.zip") || bad "unzip failed"
pkg="$work/user/$name"
(cd "$pkg" && sha256sum --quiet -c SHA256SUMS) || bad "SHA256SUMS does not match"
case "$arch" in
    win32) machine=i386 cross=i686-w64-mingw32 ;;
    win64) machine=i386:x86-64 cross=x86_64-w64-mingw32 ;;
esac
# Nothing in the package names the machine it was built on: not the tree's folder, nor
# a build folder under it, also as a symbol name spells a path (dlltool's, from the
# import library's output path: every character but letters and digits a _).
named=$(cd "$pkg" && grep -a -l -F -e "$top" -e "$(printf '%s' "$top" | sed 's/[^A-Za-z0-9]/_/g')" -r . || true)
[ -z "$named" ] || bad "files of the package name the build machine's folder $top: $named"
# The documents open in Notepad: CRLF line ends.
for f in README.txt host-guide.txt CHANGELOG.txt LICENSE.txt; do
    [ "$(grep -c "$(printf '\r')\$" "$pkg/$f")" = "$(wc -l <"$pkg/$f")" ] || bad "$f has lines without CRLF"
done
# Each binary tied to its debug information: the debug link names the file shipped.
for f in SarvelRA3Verodu.ax bass.dll; do
    $cross-objdump -s -j .gnu_debuglink "$pkg/$f" | grep -q "$(printf '%s' "$f.debug" | cut -c1-10)" \
        || bad "$f has no debug link to $f.debug"
    $cross-objdump -h "$pkg/.debug/$f.debug" | grep -q ' \.debug_info' || bad ".debug/$f.debug holds no debug information"
done
# bass.dll carries the version of the package.
strings -el "$pkg/bass.dll" | grep -qx "$version" || bad "bass.dll has no version resource of $version"

# The examples, built by the mingw-w64 line written at their top, from the package's
# folder (the win32 line, with the cross compiler of this package's kind).
for example in minimal_host.cpp minimal_host.c grabber_host.cpp; do
    line=$(sh "$top/tests/wine/build_line.sh" "$pkg/examples/$example" $cross)
    case "$line" in "$cross-"*) ;; *) bad "no mingw-w64 build line in $example: $line"; continue ;; esac
    (cd "$pkg" && sh -c "$line -Wall -Wextra -Werror") || bad "$example does not build as its first lines say: $line"
done
# The filter's header alone, in C and C++, included in two files of one program.
printf '#include "IRADUZU3Zuruva.h"\nconst GUID *other(void);\nint main(void) { return other() == &CLSID_RA3Verodu ? 0 : 1; }\n' \
    >"$work/header_a.c"
printf '#include "IRADUZU3Zuruva.h"\nextern "C" const GUID *other(void) { return &CLSID_RA3Verodu; }\n' >"$work/header_b.cpp"
($cross-gcc -std=c99 -Wall -Wextra -Werror -pedantic -I"$pkg/include" -c "$work/header_a.c" -o "$work/header_a.o" \
    && $cross-g++ -Wall -Wextra -Werror -I"$pkg/include" -c "$work/header_b.cpp" -o "$work/header_b.o" \
    && $cross-g++ -static "$work/header_a.o" "$work/header_b.o" -o "$work/header.exe") \
    || bad "IRADUZU3Zuruva.h alone does not compile and link in C and C++"
# A host that asks the library for its error before any filter loaded it, linked with
# the package's delay-loaded import library, with another DLL named bass.dll beside it
# on the search path: it must get BASS_ERROR_INIT, not a fault or that DLL's answer.
printf '#include <stdio.h>\n#include "decoder_api.h"\nint main(void) { printf("error %%d\\n", BASS_ErrorGetCode()); return 0; }\n' \
    >"$work/early.c"
mkdir -p "$work/early"
$cross-gcc -Wall -Wextra -Werror -I"$pkg/include" "$work/early.c" -L"$pkg/lib" -lbass_delay -o "$work/early/early.exe" \
    || bad "a program of BASS_ErrorGetCode alone does not link with libbass_delay.a"
cp "$pkg/SarvelRA3Verodu.ax" "$work/early/bass.dll"
# The build's check of shipped binaries: bass.dll's exports exactly those of bass.def,
# and neither binary with symbols or debug sections.
OBJDUMP=$cross-objdump NM=$cross-nm sh "$top/tests/exports/check_exports.sh" pe "$pkg/bass.dll" \
    "$top/decodelib/bass.def" "$work/exports" "$pkg/SarvelRA3Verodu.ax" >/dev/null \
    || bad "the package's binaries are not as they ship"
for f in SarvelRA3Verodu.ax bass.dll; do
    objdump -f "$pkg/$f" | grep -q "^architecture: $machine," || bad "$f is not for $machine"
done

# A fresh prefix of the package's own kind, with nothing of the build in reach.
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$arch" in
    win32) export WINEARCH=win32; wine=wine ;;
    win64) export WINEARCH=win64; wine=/usr/lib/wine/wine64 ;;
esac
unset WINEPATH
trap 'wineserver -k </dev/null >/dev/null 2>&1' EXIT
wineserver -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i </dev/null >/dev/null 2>&1
# The hosts built from the package, each in a folder of its own: they reach the filter
# through its registration, and bass.dll through the filter.
host="$work/host"
mkdir -p "$host"
cp "$pkg/minimal_host.exe" "$pkg/minimal_host_c.exe" "$pkg/grabber_host.exe" "$host/"
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
ax=$(winpath "$pkg/SarvelRA3Verodu.ax")
clsid='{3EBAFB99-9586-4FE8-B7C4-FBABB1E17A0F}'
# The category of DirectShow filters, where the filter mapper keeps its entry.
category='HKCR\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance'"\\$clsid"
run() {  # the program's output without CRs, and its exit status
    "$wine" "$@" </dev/null >"$work/run.out" 2>&1
    rc=$?
    tr -d '\r' <"$work/run.out"
    return $rc
}
key_exists() { "$wine" reg query "$1" </dev/null >/dev/null 2>&1; }

key_exists "HKCR\\CLSID\\$clsid" && bad "the fresh prefix already knows the filter"

# The module without its library beside it, or with another DLL of that name: regsvr32
# fails, the reason names the bass.dll it looked for, and nothing is registered.
# A DLL of the other kind (one of Wine's own) as bass.dll: the system's text for that
# error has an insert for the file, which must be filled in.
case "$arch" in
    win32) other_kind=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/version.dll ;;
    win64) other_kind=/usr/lib/i386-linux-gnu/wine/i386-windows/version.dll ;;
esac
for case in missing foreign other-kind; do
    alone="$work/alone-$case"
    mkdir -p "$alone"
    cp "$pkg/SarvelRA3Verodu.ax" "$alone/"
    [ $case = foreign ] && cp "$pkg/SarvelRA3Verodu.ax" "$alone/bass.dll"
    [ $case = other-kind ] && cp "$other_kind" "$alone/bass.dll"
    out=$(run regsvr32 /s "$(winpath "$alone/SarvelRA3Verodu.ax")") && bad "$case bass.dll: regsvr32 succeeded"
    printf '%s\n' "$out" | grep -qiF "$(winpath "$alone/bass.dll")" \
        || bad "$case bass.dll: regsvr32's failure does not name the bass.dll it needs: $out"
    case "$out" in *%[0-9]*) bad "$case bass.dll: regsvr32's failure leaves an insert unfilled: $out" ;; esac
    key_exists "HKCR\\CLSID\\$clsid" && bad "$case bass.dll: the filter was registered all the same"
done
out=$(run "$host/minimal_host.exe" "$(winpath "$file")") && bad "the example played before registration: $out"
out=$(run "$work/early/early.exe") || bad "BASS_ErrorGetCode before any filter: exit status $?: $out"
[ "$out" = "error 8" ] || bad "BASS_ErrorGetCode before any filter says '$out', not 'error 8' (BASS_ERROR_INIT)"

run regsvr32 /s "$ax" >/dev/null || bad "regsvr32 failed"
server=$(run reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve)
printf '%s\n' "$server" | grep -qiF "$ax" || bad "InprocServer32 does not name the unpacked module: $server"
key_exists "$category" || bad "no entry among the DirectShow filters"

# The examples' own checks: the exit status, the duration, the seek, the end; and for a
# file that is not there, the library's error code (BASS_ERROR_FILEOPEN).
for example in minimal_host minimal_host_c; do
    sh "$(dirname "$0")/example_test.sh" "$wine" "$host/$example.exe" "$(winpath "$file")" "$seconds" \
        || bad "$example does not play through the package"
    out=$(run "$host/$example.exe" 'C:\no such file.mp3') && bad "$example played a missing file"
    printf '%s\n' "$out" | grep -qx "$example: library error 2" || bad "$example gives no library error for a missing file: $out"
done
# Names the ANSI code page cannot spell, and a path past MAX_PATH: the command line
# reaches the filter wide.
cyrillic="$work/names/Песня.mp3"
deep="$work/names/$(printf 'папка-%.0s' $(seq 12))/$(printf 'x%.0s' $(seq 150)).mp3"
mkdir -p "$(dirname "$deep")"
cp "$file" "$cyrillic"
cp "$file" "$deep"
[ ${#deep} -gt 300 ] || bad "the long path is only ${#deep} characters"
for example in minimal_host minimal_host_c; do
    for name in "$cyrillic" "$deep"; do
        LC_ALL=C.UTF-8 sh "$(dirname "$0")/example_test.sh" "$wine" "$host/$example.exe" "$(winpath "$name")" "$seconds" \
            || bad "$example does not play $(winpath "$name")"
    done
done
# The title through IAMMediaContent, as the C++ host reads it, in any script.
tagged="$work/names/tagged.mp3"
ffmpeg -v error -i "$file" -c copy -id3v2_version 3 -metadata title='Заголовок' "$tagged" || bad "ffmpeg made no tagged file"
out=$(run "$host/minimal_host.exe" "$(winpath "$tagged")")
printf '%s\n' "$out" | grep -qx 'title: Заголовок' || bad "minimal_host gives no title for a tagged file: $out"
sh "$(dirname "$0")/example_test.sh" "$wine" "$host/grabber_host.exe" "$(winpath "$file")" "$seconds" \
    "$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 44100 / 2 }')" || bad "grabber_host does not play through the package"

run regsvr32 /s /u "$ax" >/dev/null || bad "regsvr32 /u failed"
key_exists "HKCR\\CLSID\\$clsid" && bad "HKCR\\CLSID\\$clsid is left after unregistering"
key_exists "$category" && bad "the filter's category entry is left after unregistering"

[ $fail = 0 ] && echo "package $name: unpacked, registered, played, unregistered"
exit $fail
