#!/bin/sh
# Installs what the project needs on Debian 12 (run as root), idempotently: a second
# run with everything in place only checks and returns.
set -eu

PACKAGES="cmake ninja-build make g++ googletest
  mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64 zip unzip nsis
  sox ffmpeg lame twolame mpg123 libmpg123-dev libstb-dev pkgconf
  id3v2 eyed3 python3-mutagen vorbis-tools
  opus-tools dpkg-dev
  clang libclang-rt-14-dev file
  gcc-multilib g++-multilib lib32asan8 lib32ubsan1
  libmpg123-dev:i386 gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
  gstreamer1.0-plugins-base:amd64 gstreamer1.0-plugins-good:amd64
  pulseaudio pulseaudio-utils
  flac"

missing=""
for p in $PACKAGES; do
    st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$st" in
        *" installed") ;;
        *) missing="$missing $p" ;;
    esac
done
if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    if [ "$(id -u)" != 0 ]; then
        echo "setup: these packages are missing and installing them needs root:$missing" >&2
        exit 1
    fi
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# libopus, built by every build from Debian's source package.
sh "$(dirname "$0")/fetch-opus.sh" "$(dirname "$0")/../build/third_party/opus"
