#!/bin/sh
# Makes the release packages from built binaries. The version is read from
# module/version.h, the one place it is written.
#
#   dist.sh version                   prints the version
#   dist.sh win32|win64 BIN OUTDIR    sarvel-mp3-source-<version>-<arch>.zip from BIN
#   dist.sh linux LIBDIR OUTDIR       sarvel-mp3-source-<version>-linux-x86_64.tar.gz
#
# Binaries are stripped in the package (the build keeps its symbols); each package
# carries a SHA256SUMS of its files.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

version() {
    sed -n 's/^#define SARVEL_VERSION_\(MAJOR\|MINOR\|PATCH\|BUILD\) \([0-9]*\)$/\2/p' "$top/module/version.h" \
        | paste -sd.
}

# Files are dated by the last commit, so that two runs give the same archives.
stamp() {
    git -C "$top" log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || date +%Y%m%d%H%M.%S
}

finish() {  # folder -> SHA256SUMS inside, every file dated alike
    (cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum > SHA256SUMS)
    find "$1" -exec touch -t "$(stamp)" {} +
}

v=$(version)
[ -n "$v" ] || { echo "dist: no version in module/version.h" >&2; exit 1; }
case "${1:-}" in
version)
    echo "$v"
    ;;
win32|win64)
    arch="$1" bin="$2" out="$3"
    case "$arch" in
        win32) strip=i686-w64-mingw32-strip ;;
        win64) strip=x86_64-w64-mingw32-strip ;;
    esac
    name="sarvel-mp3-source-$v-$arch"
    stage="$out/$name"
    rm -rf "$stage" "$out/$name.zip"
    mkdir -p "$stage"
    # strip writes a time into the PE header: the commit's, so that runs agree.
    SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
    export SOURCE_DATE_EPOCH
    for f in SarvelRA3Verodu.ax bass.dll; do
        "$strip" --strip-unneeded -o "$stage/$f" "$bin/$f"
    done
    cp "$top/include/IRADUZU3Zuruva.h" "$stage/"
    # Windows users open these with Notepad: CRLF line ends.
    sed 's/$/\r/' "$top/docs/README-windows.txt" > "$stage/README.txt"
    sed 's/$/\r/' "$top/LICENSE" > "$stage/LICENSE.txt"
    finish "$stage"
    (cd "$out" && zip -q -X -r "$name.zip" "$name")
    rm -rf "$stage"
    echo "$out/$name.zip"
    ;;
linux)
    lib="$2" out="$3"
    name="sarvel-mp3-source-$v-linux-x86_64"
    stage="$out/$name"
    rm -rf "$stage" "$out/$name.tar.gz"
    mkdir -p "$stage/lib/pkgconfig" "$stage/include"
    strip --strip-unneeded -o "$stage/lib/libbass.so" "$lib/libbass.so"
    # A program of this API links these names alone; anything else exported could
    # clash with its own symbols.
    extra=$(nm -D --defined-only "$stage/lib/libbass.so" | awk '{ print $3 }' \
        | grep -v -x -E 'BASS_[A-Za-z0-9]+|_init|_fini|_edata|_end|__bss_start' || true)
    if [ -n "$extra" ]; then
        echo "dist: $lib/libbass.so exports more than the BASS_* calls:" $extra >&2
        exit 1
    fi
    cp "$top/decoder/decoder_api.h" "$stage/include/"
    cat > "$stage/lib/pkgconfig/sarvel-bass.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: sarvel-bass
Description: Sarvel decoding library: MP3, MP2, MP1, WAV, AIFF and Ogg Vorbis to 32-bit float
Version: $v
Libs: -L\${libdir} -lbass
Cflags: -I\${includedir}
EOF
    cp "$top/LICENSE" "$stage/"
    finish "$stage"
    tar -C "$out" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$name.tar.gz" "$name"
    rm -rf "$stage"
    echo "$out/$name.tar.gz"
    ;;
*)
    echo "usage: dist.sh version | win32|win64 BIN OUTDIR | linux LIBDIR OUTDIR" >&2
    exit 2
    ;;
esac
