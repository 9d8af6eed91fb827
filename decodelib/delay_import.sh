#!/bin/sh
# Makes the delay-load import library of bass.dll: dlltool -y, then its tables moved
# from .idata to .didat. dlltool of binutils 2.40 puts the delay IAT and name table
# in .idata$4/$5, which the linker merges into the regular import tables: the loader
# then takes the delayed calls for regular imports of whichever DLL precedes them, and
# on i686 a delayed call jumped to address 0. In a section of their own they are only
# what the delay descriptor points to. x86-64's library works as dlltool makes it
# (and moved, its delayed calls read from a wrong address): it is left alone.
#   delay_import.sh DLLTOOL OBJCOPY AR DEF OUTPUT
set -eu
dlltool="$1" objcopy="$2" ar="$3" def="$4" out="$5"
work="$out.parts"
rm -rf "$work" "$out"
mkdir -p "$work"
"$dlltool" -k -d "$def" -D bass.dll -y "$work/libbass_delay.a"
case "$dlltool" in
    *x86_64*) mv "$work/libbass_delay.a" "$out"; rm -rf "$work"; exit 0 ;;
esac
(
    cd "$work"
    "$ar" t libbass_delay.a >members
    "$ar" x libbass_delay.a
    while read -r o; do
        set --
        for n in 4 5 6 7; do
            if "$objcopy" --dump-section ".idata\$$n=/dev/null" "$o" 2>/dev/null; then
                set -- "$@" --rename-section ".idata\$$n=.didat\$$n,alloc,load,data,contents"
            fi
        done
        [ $# = 0 ] || "$objcopy" "$@" "$o"
    done <members
    # The members in dlltool's order.
    "$ar" rcsD new.a $(cat members)
)
mv "$work/new.a" "$out"
rm -rf "$work"
