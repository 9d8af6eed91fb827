#!/bin/sh
# The export check's reading of objdump -p, on an export table as binutils 2.40
# prints it and as 2.44 does: both must give the same names, and the rows of the
# export address table (no names) and of the import tables none.
#   pe_names_test.sh CHECK_EXPORTS_SH
set -u
check="$1"
fail=0
expected='BASS_ChannelGetData
BASS_ErrorGetCode
BASS_Init
_Decorated@8'
for style in 2.40 2.44; do
    case $style in
        2.40) row() { printf '\t[%4d] %s\n' "$1" "$2"; } ;;
        2.44) row() { printf '\t[%4d] +base[%4d]  %04x %s\n' "$1" $(($1 + 1)) "$1" "$2"; } ;;
    esac
    got=$({
        printf 'The Export Tables (interpreted .edata section contents)\n\n'
        printf 'Export Address Table -- Ordinal Base 1\n'
        printf '\t[   0] +base[   1] 1920 Export RVA\n\t[   1] +base[   2] 1690 Export RVA\n\n'
        printf '[Ordinal/Name Pointer] Table\n'
        row 0 BASS_ChannelGetData
        row 1 BASS_ErrorGetCode
        row 2 BASS_Init
        row 3 _Decorated@8
        printf '\nThe Import Tables (interpreted .idata section contents)\n'
        printf '\tDLL Name: KERNEL32.dll\n\t[   0] 0000 GetLastError\n\n'
    } | sh "$check" pe-names)
    if [ "$got" != "$expected" ]; then
        echo "FAIL: objdump $style rows read as:"; printf '%s\n' "$got" | sed 's/^/    /'; fail=1
    fi
done
[ $fail = 0 ] && echo "export rows of objdump 2.40 and 2.44 read alike"
exit $fail
