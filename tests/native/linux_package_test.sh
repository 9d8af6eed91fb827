#!/bin/sh
# The Linux package as a user takes it: unpacked, its checksums right, the library
# exporting the BASS_* calls alone, and the decode example built against it through
# its pkg-config file and run on an MP3 from lame of exactly 3 s.
#   linux_package_test.sh TARBALL WORK
set -u
tarball="$1" work="$2"
top=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
bad() { echo "FAIL: $*"; fail=1; }
rm -rf "$work"
mkdir -p "$work"
tar -xzf "$tarball" -C "$work" || { bad "cannot unpack $tarball"; exit 1; }
name=$(basename "$tarball" .tar.gz)
pkg="$work/$name"
(cd "$pkg" && sha256sum --quiet -c SHA256SUMS) || bad "SHA256SUMS does not match"
sh "$top/tests/exports/check_exports.sh" elf "$pkg/lib/libbass.so" "$top/decodelib/bass.def" "$work/exports" "$top" \
    || bad "the package's libbass.so is not the library as it ships"
lib="$pkg/lib"
# shellcheck disable=SC2046
cc "$top/examples/decode.c" $(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs sarvel-bass) \
    -Wl,-rpath,"$lib" -o "$work/decode" || { bad "the example does not build against the package"; exit 1; }
ldd "$work/decode" | grep -q "$lib/libbass.so" || bad "the example does not load the package's libbass.so"
sh "$top/examples/decode_test.sh" "$work/decode" "$work/fixtures" || bad "the example fails against the package"
[ $fail = 0 ] && echo "package $name: unpacked, checked, built against and run"
exit $fail
