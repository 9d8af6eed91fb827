#!/bin/sh
# A Debian 13 system beside the project, for trying what we ship with the Wine and the
# mingw-w64 that users of a current distribution have (Wine 10, binutils 2.44). make
# test does not use it. Run as root; a second run with the system in place only checks.
#   scripts/debian13.sh                  make the system (default build/debian13)
#   scripts/debian13.sh run CMD...       run CMD in it, in this tree (same path inside)
#   scripts/debian13.sh device-tests [CTEST-ARGS...]
#                                        the device tests and host_play under its Wine:
#                                        the 32-bit build of this tree in build/debian13-win32
#                                        (made on this machine, with a Wine prefix of its own in
#                                        build/debian13-wineprefix), the device fixtures made here,
#                                        then CTest inside (with -R 'device|host_play' unless told)
# SARVEL_DEBIAN13 names another folder for the system.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
root="${SARVEL_DEBIAN13:-$top/build/debian13}"

# What the tests run inside: Wine (both builds), the cross compilers, the build tools,
# and the audio device and fixture tools of the device tests.
PACKAGES="wine wine32:i386 wine64 mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  cmake ninja-build make file procps python3 pulseaudio pulseaudio-utils sox ffmpeg lame
  zip unzip gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good"

make_system() {
    if [ -f "$root/.complete" ]; then return 0; fi
    if ! command -v mmdebstrap >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
    fi
    rm -rf "$root"
    mkdir -p "$(dirname "$root")"
    echo "debian13: making $root (a few minutes)"
    # shellcheck disable=SC2086
    mmdebstrap --mode=root --variant=apt --architectures=amd64,i386 \
        --include="$(echo $PACKAGES | tr ' ' ',')" trixie "$root" >"$root.log" 2>&1 || {
        echo "debian13: mmdebstrap failed, see $root.log" >&2
        exit 1
    }
    touch "$root/.complete"
}

# Binds what a program inside needs (the kernel's file systems and this tree) for the
# length of one command, and takes them down again on every way out.
run_inside() {
    mounts=""
    bind() {
        mkdir -p "$root$2"
        mount --bind "$1" "$root$2"
        mounts="$root$2 $mounts"
    }
    trap 'for m in $mounts; do umount -l "$m" 2>/dev/null || true; done' EXIT INT TERM
    bind /proc /proc
    bind /sys /sys
    bind /dev /dev
    bind /dev/pts /dev/pts
    bind /dev/shm /dev/shm
    bind "$top" "$top"
    [ -d "$top/../shared" ] && bind "$(cd "$top/../shared" && pwd)" "$(cd "$top/../shared" && pwd)"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
        TERM="${TERM:-dumb}" sh -c 'cd "$0" && exec "$@"' "$PWD" "$@"
}

# The device tests of the win32 build under the system's Wine. The binaries are this
# machine's (PE files run the same under any Wine); what changes is the Wine, its
# renderer and its prefix, which must not be the host build's (a newer Wine updates a
# prefix it opens). The fixtures are made here, with the native tool of build/native,
# whose sanitizer runtime the system lacks; inside, CTest leaves those set-up steps out.
device_tests() {
    b="$top/build/debian13-win32"
    if [ ! -f "$b/build.ninja" ]; then
        cmake -S "$top" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i686-w64-mingw32.cmake" \
            -DSARVEL_WINEPREFIX="$top/build/debian13-wineprefix" -DSARVEL_NATIVE_BUILD="$top/build/native" >/dev/null
    fi
    ninja -C "$b" -j "${JOBS:-4}" --quiet SarvelRA3Verodu bass sarvel device_tests heard
    [ -f "$top/build/native/build.ninja" ] || cmake -S "$top" -B "$top/build/native" -G Ninja >/dev/null
    ninja -C "$top/build/native" -j "${JOBS:-4}" --quiet decode_s16
    sh "$top/tests/wine/device_test.sh" fixtures "$b/device/fixtures" "$top/build/native/tests/native/decode_s16"
    [ $# -gt 0 ] || set -- -R 'device|host_play'
    # shellcheck disable=SC2016
    run_inside sh -c '
        top=$1 b=$2; shift 2
        SARVEL_BUILD="$top/build" WINEPREFIX="$top/build/debian13-wineprefix"
        export SARVEL_BUILD WINEPREFIX
        . "$top/scripts/wine-env.sh"
        wine_start
        echo "debian13: $(wine --version), prefix $WINEPREFIX"
        rc=0
        ctest --test-dir "$b" -FS "wine_fixtures|device_fixtures" --output-on-failure "$@" || rc=$?
        wine_stop
        exit $rc' sh "$top" "$b" "$@"
}

make_system
case "${1:-}" in
run)
    shift
    run_inside "$@"
    ;;
device-tests)
    shift
    device_tests "$@"
    ;;
esac
