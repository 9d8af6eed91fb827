#!/bin/sh
# The Windows package as a user takes it: made by scripts/dist.sh from this build's
# binaries (the same twice), unpacked into a fresh Wine prefix, registered with regsvr32 from there,
# played through by the C++ example host, and unregistered, leaving no key of the
# filter behind.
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
expected=$(printf '%s\n' IRADUZU3Zuruva.h LICENSE.txt README.txt SHA256SUMS SarvelRA3Verodu.ax bass.dll \
    | sed "s|^|$name/|" | LC_ALL=C sort | tr '\n' ' ')
[ "$listing" = "$expected" ] || bad "package holds '$listing', not '$expected'"
unzip -q "$zip" -d "$work/unpacked" || bad "unzip failed"
pkg="$work/unpacked/$name"
(cd "$pkg" && sha256sum --quiet -c SHA256SUMS) || bad "SHA256SUMS does not match"
case "$arch" in
    win32) machine=i386 cross=i686-w64-mingw32 ;;
    win64) machine=i386:x86-64 cross=x86_64-w64-mingw32 ;;
esac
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
host="$work/host"
mkdir -p "$host"
cp "$bin/minimal_host.exe" "$host/"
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
out=$(run "$host/minimal_host.exe" "$(winpath "$file")") && bad "the example played before registration: $out"

run regsvr32 /s "$ax" >/dev/null || bad "regsvr32 failed"
server=$(run reg query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve)
printf '%s\n' "$server" | grep -qiF "$ax" || bad "InprocServer32 does not name the unpacked module: $server"
key_exists "$category" || bad "no entry among the DirectShow filters"

# The example's own checks: its exit status, the duration, the seek, the end.
sh "$(dirname "$0")/example_test.sh" "$wine" "$host/minimal_host.exe" "$(winpath "$file")" "$seconds" \
    || bad "the example host does not play through the package"

run regsvr32 /s /u "$ax" >/dev/null || bad "regsvr32 /u failed"
key_exists "HKCR\\CLSID\\$clsid" && bad "HKCR\\CLSID\\$clsid is left after unregistering"
key_exists "$category" && bad "the filter's category entry is left after unregistering"

[ $fail = 0 ] && echo "package $name: unpacked, registered, played, unregistered"
exit $fail
