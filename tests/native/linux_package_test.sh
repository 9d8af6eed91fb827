#!/bin/sh
# The Linux package as a user takes it: the tarball alone copied to a folder of its
# own and unpacked there, its checksums right, the library exporting the BASS_* calls
# alone under the soname libbass.so.1, the glibc and libstdc++ versions its README
# names the newest that the library asks for, and examples/decode.c built by its own
# Makefile, shared and static, with no variable set but PATH and HOME, and run on an
# MP3 from lame of exactly 3 s.
#   linux_package_test.sh TARBALL WORK
set -u
tarball="$1" work="$2"
top=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
bad() { echo "FAIL: $*"; fail=1; }
rm -rf "$work"
mkdir -p "$work/user"
cp "$tarball" "$work/user/" || exit 1
name=$(basename "$tarball" .tar.gz)
(cd "$work/user" && tar -xzf "$name.tar.gz") || { bad "cannot unpack $tarball"; exit 1; }
pkg="$work/user/$name"
# Nothing in the package names the machine it was built on (debug information, the
# static library's objects): not the tree's folder, nor a build folder under it.
named=$(cd "$pkg" && grep -a -l -F -e "$top" -r . || true)
[ -z "$named" ] || bad "files of the package name the build machine's folder $top: $named"
(cd "$pkg" && sha256sum --quiet -c SHA256SUMS) || bad "SHA256SUMS does not match"
lib="$pkg/lib"
sh "$top/tests/exports/check_exports.sh" elf "$lib/libbass.so" "$top/decodelib/bass.def" "$work/exports" "$top" \
    || bad "the package's libbass.so is not the library as it ships"
[ "$(readlink "$lib/libbass.so")" = libbass.so.1 ] || bad "lib/libbass.so is not a link to libbass.so.1"
readelf -d "$lib/libbass.so.1" | grep -q 'Library soname: \[libbass.so.1\]' || bad "libbass.so.1 has not that soname"
[ -f "$lib/.debug/libbass.so.1.debug" ] || bad "no debug information for libbass.so.1"
objdump -s -j .gnu_debuglink "$lib/libbass.so.1" | grep -q 'libbass.so.1.deb' || bad "libbass.so.1 has no debug link"
[ -f "$pkg/include/decoder_api.h" ] && [ -f "$pkg/README.txt" ] || bad "no header or README"

# The README's glibc and GLIBCXX are the newest versions the library needs.
newest() { objdump -T "$lib/libbass.so.1" | grep -o "($1_[0-9.]*)" | tr -d '()' | sed "s/^$1_//" | sort -V | tail -1; }
glibc=$(newest GLIBC) glibcxx=$(newest GLIBCXX)
grep -q "glibc $glibc or later" "$pkg/README.txt" || bad "README does not say glibc $glibc, which libbass.so.1 needs"
grep -q "GLIBCXX_$glibcxx\b" "$pkg/README.txt" || bad "README does not say GLIBCXX_$glibcxx, which libbass.so.1 needs"

# Built and run as the README says, from a clean environment.
clean_env() { env -i PATH=/usr/bin:/bin HOME="$work/user" "$@"; }
(cd "$pkg/examples" && clean_env make >"$work/make.log" 2>&1 && clean_env make decode-static >>"$work/make.log" 2>&1) \
    || { cat "$work/make.log"; bad "the example does not build with its Makefile"; exit 1; }
ldd "$pkg/examples/decode" | grep -q "$lib/libbass.so.1" || bad "the example does not load the package's libbass.so.1"
ldd "$pkg/examples/decode-static" | grep -q libbass && bad "the static example still needs libbass.so"
for exe in decode decode-static; do
    clean_env sh "$top/examples/decode_test.sh" "$pkg/examples/$exe" "$work/fixtures" \
        || bad "examples/$exe fails against the package"
done
out=$(clean_env "$pkg/examples/decode" "$work/no such file.mp3" 2>&1) && bad "decode opened a missing file"
[ "$out" = "decode: $work/no such file.mp3: error 2" ] || bad "decode of a missing file says '$out', not error 2"
[ $fail = 0 ] && echo "package $name: unpacked alone, checked, built with its Makefile and run"
exit $fail
