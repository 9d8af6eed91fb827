#!/bin/sh
# Prints the mingw-w64 build line that an example writes at its top (the win32 one),
# with the cross compiler of the kind asked for: the line a user copies.
#   build_line.sh EXAMPLE CROSS(i686-w64-mingw32|x86_64-w64-mingw32)
set -eu
sed -n '/mingw-w64: /,/MSVC: /p' "$1" | sed '$d' | sed 's|^ *\(//\)\{0,1\} *\*\{0,1\} *||; s|^mingw-w64: ||' \
    | tr '\n' ' ' | sed "s/i686-w64-mingw32/$2/g"
