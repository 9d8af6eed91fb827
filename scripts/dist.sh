#!/bin/sh
# Makes the release packages from built binaries. The version is read from
# module/version.h, the one place it is written.
#
#   dist.sh version                   prints the version
#   dist.sh win32|win64 BIN OUTDIR    sarvel-mp3-source-<version>-<arch>.zip from BIN
#   dist.sh installer BIN32 BIN64 OUTDIR  sarvel-mp3-source-<version>-setup.exe of both
#   dist.sh linux LIBDIR OUTDIR       sarvel-mp3-source-<version>-linux-x86_64.tar.gz
#
# Binaries are stripped in the package, their debug information beside them in
# .debug/ (the builds split it off at the link); each archive carries a SHA256SUMS of its
# files. BIN is a Windows build's bin folder, with its decodelib folder beside it.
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
    find "$1" -exec touch -h -t "$(stamp)" {} +
}

# The checksums of the packages in OUTDIR, beside them, for a user who has only the
# downloads: `sha256sum -c SHA256SUMS` on Linux, `certutil -hashfile FILE SHA256` on
# Windows. Made again with each package, so that it lists every package there.
beside() {
    (cd "$1" && ls sarvel-mp3-source-*.zip sarvel-mp3-source-*-setup.exe sarvel-mp3-source-*.tar.gz 2>/dev/null \
        | LC_ALL=C sort | xargs -r sha256sum > SHA256SUMS)
}

# The host guide as plain text, for Notepad: headings underlined, code indented and
# introduced by the program it is from, no fences, comments or backquotes.
guide_text() {
    awk '
        /^<!-- from .* -->$/ { from = $3; next }
        /^<!--/ { next }
        /^```/ { if (!code && from != "") { print "From " from ":"; print "" } code = !code; from = ""; next }
        code { print "    " $0; next }
        /^#+ / { level = length($1); $1 = ""; t = substr($0, 2); gsub(/`/, "", t); print t
                 u = t; gsub(/./, level == 1 ? "=" : "-", u); print u; next }
        { gsub(/`/, ""); print }
    '
}

# What a Windows user gets of one architecture, in folder $3: the binaries, their debug
# information, the headers, bass.def and import libraries, the example hosts and the
# documents (as text Notepad opens: CRLF line ends).
windows_files() {
    arch="$1" bin="$2" dir="$3"
    case "$arch" in
        win32) cross=i686-w64-mingw32 ;;
        win64) cross=x86_64-w64-mingw32 ;;
    esac
    lib="$bin/../decodelib"
    mkdir -p "$dir/include" "$dir/lib" "$dir/examples" "$dir/.debug"
    # strip writes a time into the PE header: the commit's, so that runs agree. It
    # keeps the .gnu_debuglink that names NAME.debug.
    SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
    export SOURCE_DATE_EPOCH
    for f in SarvelRA3Verodu.ax bass.dll; do
        [ -f "$bin/$f.debug" ] || { echo "dist: no $bin/$f.debug" >&2; exit 1; }
        "$cross-strip" --strip-unneeded -o "$dir/$f" "$bin/$f"
        cp "$bin/$f.debug" "$dir/.debug/"
    done
    cp "$top/include/IRADUZU3Zuruva.h" "$top/decoder/decoder_api.h" "$dir/include/"
    # The 64-bit build's bass.def is the tree's without the stdcall decorations.
    if [ "$arch" = win64 ]; then cp "$lib/bass.def" "$dir/lib/"; else cp "$top/decodelib/bass.def" "$dir/lib/"; fi
    cp "$lib/libbass.dll.a" "$lib/libbass_delay.a" "$dir/lib/"
    cp "$top/examples/minimal_host.cpp" "$top/examples/minimal_host.c" "$top/examples/grabber_host.cpp" "$dir/examples/"
    sed 's/$/\r/' "$top/docs/README-windows.txt" > "$dir/README.txt"
    guide_text <"$top/docs/host-guide.md" | sed 's/$/\r/' > "$dir/host-guide.txt"
    sed 's/$/\r/' "$top/CHANGELOG.md" > "$dir/CHANGELOG.txt"
    sed 's/$/\r/' "$top/LICENSE" > "$dir/LICENSE.txt"
}

v=$(version)
[ -n "$v" ] || { echo "dist: no version in module/version.h" >&2; exit 1; }
case "${1:-}" in
version)
    echo "$v"
    ;;
win32|win64)
    arch="$1" bin="$2" out="$3"
    name="sarvel-mp3-source-$v-$arch"
    stage="$out/$name"
    rm -rf "$stage" "$out/$name.zip"
    windows_files "$arch" "$bin" "$stage"
    finish "$stage"
    (cd "$out" && zip -q -X -r "$name.zip" "$name")
    rm -rf "$stage"
    beside "$out"
    echo "$out/$name.zip"
    ;;
installer)
    bin32="$2" bin64="$3" out="$4"
    name="sarvel-mp3-source-$v-setup"
    stage="$out/$name.files"
    rm -rf "$stage" "$out/$name.exe"
    # Each kind's folder is its zip's content, whole: its README, checksums and build
    # lines hold in the installed folder as in the unpacked zip.
    windows_files win32 "$bin32" "$stage/x86"
    windows_files win64 "$bin64" "$stage/x64"
    finish "$stage/x86"
    finish "$stage/x64"
    makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$v" -DFILES="$stage" -DOUTFILE="$out/$name.exe" \
        "$top/installer/sarvel-mp3-source.nsi" >"$out/$name.log" 2>&1 \
        || { cat "$out/$name.log" >&2; exit 1; }
    rm -rf "$stage" "$out/$name.log"
    touch -t "$(stamp)" "$out/$name.exe"
    beside "$out"
    echo "$out/$name.exe"
    ;;
linux)
    lib="$2" out="$3"
    name="sarvel-mp3-source-$v-linux-x86_64"
    stage="$out/$name"
    rm -rf "$stage" "$out/$name.tar.gz"
    mkdir -p "$stage/lib/pkgconfig" "$stage/lib/.debug" "$stage/include" "$stage/examples"
    # The release build leaves libbass.so.1 stripped, its debug information in
    # libbass.so.1.debug, which gdb finds in lib/.debug through the debug link.
    cp "$lib/libbass.so.1" "$lib/libbass.a" "$stage/lib/"
    cp "$lib/libbass.so.1.debug" "$stage/lib/.debug/"
    ln -s libbass.so.1 "$stage/lib/libbass.so"
    # A program of this API links these names alone; anything else exported could
    # clash with its own symbols.
    extra=$(nm -D --defined-only "$stage/lib/libbass.so.1" | awk '{ print $3 }' \
        | grep -v -x -E 'BASS_[A-Za-z0-9]+|_init|_fini|_edata|_end|__bss_start' || true)
    if [ -n "$extra" ]; then
        echo "dist: $lib/libbass.so.1 exports more than the BASS_* calls:" $extra >&2
        exit 1
    fi
    extra=$(nm -g --defined-only "$stage/lib/libbass.a" | awk 'NF == 3 { print $3 }' \
        | grep -v -x -E 'BASS_[A-Za-z0-9]+' || true)
    if [ -n "$extra" ]; then
        echo "dist: $lib/libbass.a has global names besides the BASS_* calls:" $extra >&2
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
Libs.private: -lstdc++ -lm -lpthread
Cflags: -I\${includedir}
EOF
    cp "$top/examples/decode.c" "$stage/examples/"
    cp "$top/examples/Makefile.package" "$stage/examples/Makefile"
    sed "s/@VERSION@/$v/g" "$top/docs/README-linux.txt" > "$stage/README.txt"
    cp "$top/LICENSE" "$stage/"
    cp "$top/CHANGELOG.md" "$top/docs/host-guide.md" "$stage/"
    finish "$stage"
    tar -C "$out" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out/$name.tar.gz" "$name"
    rm -rf "$stage"
    beside "$out"
    echo "$out/$name.tar.gz"
    ;;
*)
    echo "usage: dist.sh version | win32|win64 BIN OUTDIR | installer BIN32 BIN64 OUTDIR | linux LIBDIR OUTDIR" >&2
    exit 2
    ;;
esac
