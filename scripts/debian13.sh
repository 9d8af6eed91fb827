#!/bin/sh
# A Debian 13 system beside the project, for trying what we ship with the Wine and the
# mingw-w64 that users of a current distribution have (Wine 10, binutils 2.44). make
# test does not use it. Run as root; a second run with the system in place only checks.
#   scripts/debian13.sh                  make the system (default build/debian13)
#   scripts/debian13.sh run CMD...       run CMD in it, in this tree (same path inside)
# SARVEL_DEBIAN13 names another folder for the system.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
root="${SARVEL_DEBIAN13:-$top/build/debian13}"

# What the tests run inside: Wine (both builds), the cross compilers, the build tools,
# and the audio device and fixture tools of the device tests.
PACKAGES="wine wine32:i386 wine64 mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  cmake ninja-build make file procps python3 pulseaudio pulseaudio-utils sox ffmpeg lame
  zip unzip"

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

make_system
if [ "${1:-}" = run ]; then
    shift
    run_inside "$@"
fi
