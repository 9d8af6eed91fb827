# Sourced by the scripts that run Wine: the project's own 32-bit prefix inside the
# build folder, quiet, with the null graphics driver.
: "${SARVEL_BUILD:=$(cd "$(dirname "$0")/.." && pwd)/build}"
export WINEPREFIX="${WINEPREFIX:-$SARVEL_BUILD/wineprefix}"
export WINEARCH=win32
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
        wine wineboot -i </dev/null >/dev/null 2>&1 || true
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 || true
    fi
    # Both answer non-zero when the server and the services already run.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}
