#!/bin/sh
# Checks that every C or C++ snippet of a guide is taken from the tree: each such
# fenced block follows a line "<!-- from PATH -->", and its lines appear in PATH
# one after another, exactly as there. A snippet edited in the guide alone, or code
# changed under it, fails.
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
[ $fail = 0 ] && echo "$count snippets of $guide found in their sources"
exit $fail
