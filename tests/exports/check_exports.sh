#!/bin/sh
# Checks a decoding library as it ships: it exports the calls of bass.def, by their
# undecorated names, and nothing else.
#   check_exports.sh elf LIBBASS_SO BASS_DEF WORK_DIR SOURCE_DIR
#     also: no sanitizer runtime among its libraries, and a plain C program of the API
#     (use_api.c) links against it and decodes through it
#   check_exports.sh pe BASS_DLL BASS_DEF WORK_DIR [SHIPPED_BINARY...]
#     also: bass.dll and every other binary named carry no symbols or debug sections
#     (OBJDUMP and NM: the cross tools, by default those of i686 mingw-w64)
#   check_exports.sh pe-names <OBJDUMP_P_OUTPUT
#     prints the export names found in the output of objdump -p (the parser alone)
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }

# The names of objdump -p's "[Ordinal/Name Pointer] Table", one a line. binutils up to
# 2.43 prints its rows as "[   0] NAME", 2.44 as "[   0] +base[   1]  0000 NAME".
pe_names() {
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/p' \
        | sed -n 's/^[[:space:]]*\[ *[0-9]*\]\( +base\[ *[0-9]*\] *[0-9A-Fa-f]*\)\{0,1\}[[:space:]]*\([A-Za-z_][A-Za-z0-9_@]*\)[[:space:]]*$/\2/p'
}
if [ "${1:-}" = pe-names ]; then
    pe_names
    exit 0
fi

kind="$1" lib="$2" def="$3" work="$4"
shift 4
[ -f "$lib" ] || fail "no $lib (make test builds it; by hand: make release)"
mkdir -p "$work"

# bass.def lists stdcall names (BASS_Init@20); both libraries export them undecorated.
sed -n 's/^ *\(BASS_[A-Za-z0-9_]*\)@[0-9]*.*/\1/p' "$def" | sort >"$work/expected"
[ -s "$work/expected" ] || fail "no calls in $def"

case "$kind" in
elf)
    src="$1"
    nm -D --defined-only "$lib" | awk '{print $NF}' | sort >"$work/exported"
    ldd "$lib" >"$work/ldd"
    if grep -E 'lib(asan|ubsan|tsan|lsan|clang_rt)' "$work/ldd"; then fail "$lib needs a sanitizer runtime"; fi
    cc -std=c99 -Wall -Werror -I"$src/decoder" "$src/tests/exports/use_api.c" -o "$work/use_api" \
        -L"$(dirname "$lib")" -lbass -Wl,-rpath,"$(dirname "$lib")" || fail "a C program of the API does not link"
    "$work/use_api" || fail "a C program of the API does not decode through $lib"
    ;;
pe)
    objdump="${OBJDUMP:-i686-w64-mingw32-objdump}" nm="${NM:-i686-w64-mingw32-nm}"
    $objdump -p "$lib" | pe_names | sort >"$work/exported"
    for bin in "$lib" "$@"; do
        [ -f "$bin" ] || fail "no $bin"
        if $objdump -h "$bin" | grep -q ' \.debug'; then fail "$bin ships with debug sections"; fi
        if $nm "$bin" >/dev/null 2>&1 && [ -n "$($nm "$bin" 2>/dev/null)" ]; then
            fail "$bin ships with a symbol table"
        fi
    done
    ;;
*) fail "unknown kind $kind" ;;
esac

if ! cmp -s "$work/expected" "$work/exported"; then
    echo "exports of $lib differ from $def (< expected, > exported):" >&2
    diff "$work/expected" "$work/exported" >&2 || true
    exit 1
fi
echo "$lib: exports exactly the $(wc -l <"$work/expected") calls of $(basename "$def")"
