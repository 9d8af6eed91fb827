#!/bin/sh
# Fetches libopus from Debian's source package and unpacks it (Debian's patches applied)
# into the folder given, once: every build of the project compiles its decoder from this
# one tree (decodelib/opus/CMakeLists.txt). A second run with the tree in place returns.
#
# The package's files are checked against the checksums pinned here (the tarballs' copied
# from the Checksums-Sha256 field of its .dsc, the .dsc's own from the archive), so that another upload of the same version, or a
# mirror's corruption, stops the set-up instead of changing the decoder.
set -eu

DEST=$1
SOURCE=opus
VERSION=1.3.1-3
SUMS="c373ac82a1afb824819618c12e279ee47b6ac2fa18083b9ef2bb9e8e9e588419  opus_1.3.1-3.dsc
65b58e1e25b2a114157014736a3d9dfeaad8d41be1c8179866f144a2fb44ff9d  opus_1.3.1.orig.tar.gz
f4a145f0d5b9140106396fc0b0c515b1c3abd59f2aa5fb62b36b69886aa411bc  opus_1.3.1-3.debian.tar.xz"

want=$(printf '%s\n' "$SUMS" | sha256sum | cut -c1-64)
if [ -f "$DEST/.sarvel-source" ] && [ "$(cat "$DEST/.sarvel-source")" = "$want" ]; then
    exit 0
fi
if [ "$(id -u)" != 0 ]; then
    echo "setup: $SOURCE $VERSION is not unpacked in $DEST, and fetching it needs root" >&2
    exit 1
fi

# The source index of the archive that serves the binary package, when the machine has
# none: the same archive, suite and component, with the same key, as a deb-src entry.
if ! apt-cache showsrc "$SOURCE" 2>/dev/null | grep -qx "Version: $VERSION"; then
    set -- $(apt-cache policy libopus0 |
        sed -n 's/^ *[0-9]\{1,\} \([a-z]*:[^ ]*\) \([^ /]*\)\/\([^ ]*\) .* Packages$/\1 \2 \3/p' | head -n 1)
    if [ $# != 3 ]; then
        echo "setup: no configured Debian archive serves libopus0, so its source cannot be found" >&2
        exit 1
    fi
    uri=$1 suite=$2 component=$3
    # Its key, from the deb822 stanza or the one-line entry that names the archive.
    key=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v uri="$uri" '
        BEGIN { RS = "" }
        { n = split($0, l, "\n"); u = 0; k = ""
          for (i = 1; i <= n; i++) {
              if (l[i] ~ "^URIs:" && index(" " substr(l[i], 6) " ", " " uri " ")) u = 1
              if (l[i] ~ "^Signed-By:") { k = l[i]; sub("^Signed-By: *", "", k) }
          }
          if (u && k != "") { print k; exit } }')
    if [ -z "$key" ]; then
        key=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -n "s|^deb \[.*signed-by=\([^] ]*\).*\] $uri .*|\1|p" | head -n 1)
    fi
    {
        echo "# Written by the project's set-up (scripts/fetch-opus.sh): the source index of"
        echo "# the archive that serves libopus0 here."
        echo "Types: deb-src"
        echo "URIs: $uri"
        echo "Suites: $suite"
        echo "Components: $component"
        [ -z "$key" ] || echo "Signed-By: $key"
    } >/etc/apt/sources.list.d/sarvel-deb-src.sources
    apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source --download-only -qq "$SOURCE=$VERSION" >/dev/null 2>&1) || {
    echo "setup: apt-get source $SOURCE=$VERSION failed" >&2
    exit 1
}
if ! (cd "$work" && printf '%s\n' "$SUMS" | sha256sum --quiet -c -); then
    echo "setup: the files of $SOURCE $VERSION do not have the pinned checksums" >&2
    exit 1
fi
mkdir -p "$(dirname "$DEST")"
DEST=$(cd "$(dirname "$DEST")" && pwd)/$(basename "$DEST")
rm -rf "$DEST" "$DEST.new"
(cd "$work" && dpkg-source --no-check -x "${SOURCE}_$VERSION.dsc" "$DEST.new" >/dev/null)
mv "$DEST.new" "$DEST"
echo "$want" >"$DEST/.sarvel-source"
echo "setup: $SOURCE $VERSION unpacked in $DEST"
