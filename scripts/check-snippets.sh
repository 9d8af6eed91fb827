#!/bin/sh
# Checks that every C or C++ snippet of a guide is taken from a program that builds:
# each such fenced block follows a line "<!-- from PATH -->", its lines appear in PATH
# one after another, exactly as there, and PATH builds, warning-free, into a program
# with the public headers alone (include/, decoder/): a Windows program with the
# mingw-w64 cross compiler against an import library of bass.def, a portable C program
# natively and for Windows. A snippet edited in the guide alone, code changed under it,
# or a program that no longer builds, fails.
#   check-snippets.sh GUIDE TOP
set -u
guide="$1" top="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Splits the guide into tmp/N.src (the source's path) and tmp/N.txt (the block).
awk -v dir="$tmp" '
    /^<!-- from .* -->$/ { src = $3; next }
    /^```(c|cpp)$/ && !inblock { inblock = 1; n++; file = dir "/" n ".txt"; printf "" > file
                                 print (src == "" ? "-" : src) > (dir "/" n ".src"); src = ""; next }
    /^```/ && inblock { inblock = 0; close(file); next }
    inblock { print > file; next }
    { if ($0 != "") src = "" }
' "$guide"
fail=0 count=0
for block in "$tmp"/*.txt; do
    [ -f "$block" ] || continue
    count=$((count + 1))
    src=$(cat "${block%.txt}.src")
    n=$(basename "$block" .txt)
    if [ "$src" = - ]; then
        echo "FAIL: snippet $n of $guide names no source"; fail=1; continue
    fi
    if [ ! -f "$top/$src" ]; then
        echo "FAIL: snippet $n: no file $src"; fail=1; continue
    fi
    # Is the block a run of consecutive lines of the source?
    if ! awk 'NR == FNR { b[++nb] = $0; next }
              { s[++ns] = $0 }
              END { for (i = 1; i + nb - 1 <= ns; i++) { for (j = 1; j <= nb && s[i + j - 1] == b[j]; j++) ;
                                                        if (j > nb) exit 0 }
                    exit 1 }' "$block" "$top/$src"; then
        echo "FAIL: snippet $n is not in $src as written:"; sed 's/^/    /' "$block"; fail=1
    fi
done
[ "$count" -gt 0 ] || { echo "FAIL: $guide has no snippets"; fail=1; }

# Each program named, built as a user would build it.
cross=i686-w64-mingw32
($cross-gcc -O2 -I"$top/decoder" -c "$top/decodelib/bass_delay.c" -o "$tmp/bass_delay.o" \
    && $cross-ar rcs "$tmp/libbass_delay.a" "$tmp/bass_delay.o") || { echo "FAIL: no libbass_delay.a"; exit 1; }
$cross-dlltool -k -d "$top/decodelib/bass.def" -D bass.dll -l "$tmp/libbass.dll.a" || exit 1
for src in $(cat "$tmp"/*.src | LC_ALL=C sort -u); do
    [ -f "$top/$src" ] || continue
    case "$src" in *.c) lang=gcc std=-std=c99 ;; *.cpp) lang=g++ std= ;; *) continue ;; esac
    exe="$tmp/$(basename "$src").exe"
    if grep -q '^#include <dshow.h>' "$top/$src"; then
        $cross-$lang $std -municode -static -Wall -Wextra -Werror -I"$top/include" -I"$top/decoder" "$top/$src" -L"$tmp" -lbass_delay \
            -lstrmiids -luuid -lole32 -loleaut32 -o "$exe" || { echo "FAIL: $src does not build"; fail=1; }
    else
        cc $std -Wall -Wextra -Werror -I"$top/decoder" -c "$top/$src" -o "$tmp/native.o" \
            || { echo "FAIL: $src does not build natively"; fail=1; }
        $cross-$lang $std -Wall -Wextra -Werror -I"$top/decoder" "$top/$src" -L"$tmp" -lbass -o "$exe" \
            || { echo "FAIL: $src does not build for Windows"; fail=1; }
    fi
done
[ $fail = 0 ] && echo "$count snippets of $guide found in their sources, which build"
exit $fail
