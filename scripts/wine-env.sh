# Sourced by the scripts that run Wine: the project's own prefix inside the build
# folder, quiet, with the null graphics driver. SARVEL_ARCH=64 selects the 64-bit
# prefix and Wine's 64-bit loader; the 32-bit ones are the default.
# Scripts set SARVEL_BUILD; a person sources this file from the top of the tree.
: "${SARVEL_BUILD:=$PWD/build}"
if [ "${SARVEL_ARCH:-32}" = 64 ]; then
    export WINEPREFIX="${WINEPREFIX:-$SARVEL_BUILD/wineprefix64}"
    export WINEARCH=win64
    WINE=/usr/lib/wine/wine64
else
    export WINEPREFIX="${WINEPREFIX:-$SARVEL_BUILD/wineprefix}"
    export WINEARCH=win32
    WINE=wine
fi
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

# Wine's service processes inherit the output of whatever starts them first. Start the
# server and the services here, detached from any pipe, so that test runners are never
# left waiting for a pipe that a Wine service holds open.
wine_start() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineserver -p </dev/null >/dev/null 2>&1 || true
        "$WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
        "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 || true
    fi
    # Both answer non-zero when the server and the services already run.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}
