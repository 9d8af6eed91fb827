#!/bin/sh
# The installer as a user runs it, in a fresh 32-bit and a fresh 64-bit Wine prefix:
# made by scripts/dist.sh from the win32 and win64 builds, installed silently, the
# filter created and played by the example host of each kind the prefix runs (found
# through the registration alone: the hosts sit in a folder of their own), then
# uninstalled silently, after which no file, class key, filter category entry or
# Add/Remove Programs entry may be left.
#   installer_test.sh BIN32 BIN64 WORK FILE SECONDS
set -u
bin32="$1" bin64="$2" work="$3" file="$4" seconds="$5"
top=$(cd "$(dirname "$0")/../.." && pwd)
fail=0
bad() { echo "FAIL: $*"; fail=1; }

rm -rf "$work"
mkdir -p "$work/hosts32" "$work/hosts64"
setup=$(sh "$top/scripts/dist.sh" installer "$bin32" "$bin64" "$work") || { bad "dist.sh installer failed"; exit 1; }
version=$(sh "$top/scripts/dist.sh" version)
[ "$setup" = "$work/sarvel-mp3-source-$version-setup.exe" ] || bad "installer named $setup"
cp "$bin32/minimal_host.exe" "$work/hosts32/"
cp "$bin64/minimal_host.exe" "$work/hosts64/"

winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
clsid='{3EBAFB99-9586-4FE8-B7C4-FBABB1E17A0F}'
class="HKCR\\CLSID\\$clsid"
# The category of DirectShow filters, where the filter mapper keeps its entry.
category='HKCR\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance'"\\$clsid"
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\SarvelMP3Source'
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
trap 'wineserver -k </dev/null >/dev/null 2>&1' EXIT

run() {  # WINE PROGRAM ARGS...: its output without CRs, and its exit status
    "$@" </dev/null >"$work/run.out" 2>&1
    rc=$?
    tr -d '\r' <"$work/run.out"
    return $rc
}
# reg of one view: the 32-bit reg.exe sees the 32-bit view, the 64-bit one the 64-bit view.
reg32() { run wine "$sys32\\reg.exe" "$@"; }
reg64() { run /usr/lib/wine/wine64 'C:\windows\system32\reg.exe' "$@"; }
key_exists() { "$1" query "$2" >/dev/null; }

for kind in win32 win64; do
    export WINEPREFIX="$work/prefix-$kind" WINEARCH="$kind"
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot -i </dev/null >/dev/null 2>&1
    dir="$WINEPREFIX/drive_c/Program Files/Sarvel MP3 Source"
    case $kind in
        win32) sys32='C:\windows\system32' views=reg32 ;;
        win64) sys32='C:\windows\syswow64' views="reg32 reg64" ;;
    esac
    key_exists reg32 "$class" && bad "$kind: the fresh prefix already knows the filter"

    out=$(run wine "$setup" /S) || bad "$kind: the silent install failed ($out)"
    for f in x86/SarvelRA3Verodu.ax x86/bass.dll x86/lib/bass.def x86/lib/libbass_delay.a uninstall.exe \
             README.txt host-guide.txt CHANGELOG.txt include/IRADUZU3Zuruva.h include/decoder_api.h \
             examples/minimal_host.cpp examples/minimal_host.c; do
        [ -f "$dir/$f" ] || bad "$kind: no $f installed"
    done
    if [ $kind = win64 ]; then
        [ -f "$dir/x64/SarvelRA3Verodu.ax" ] && [ -f "$dir/x64/bass.dll" ] || bad "win64: no 64-bit module installed"
    else
        [ -e "$dir/x64" ] && bad "win32: 64-bit files installed on 32-bit Windows"
    fi
    # Each module in the view of its own kind, pointing at its own folder.
    server=$(reg32 query "$class\\InprocServer32" /ve)
    printf '%s\n' "$server" | grep -qiF 'x86\SarvelRA3Verodu.ax' || bad "$kind: 32-bit class not the x86 module: $server"
    if [ $kind = win64 ]; then
        server=$(reg64 query "$class\\InprocServer32" /ve)
        printf '%s\n' "$server" | grep -qiF 'x64\SarvelRA3Verodu.ax' || bad "win64: 64-bit class not the x64 module: $server"
    fi
    for view in $views; do
        key_exists $view "$category" || bad "$kind: no filter category entry in the $view view"
    done
    key_exists "${views##* }" "$uninstall" || bad "$kind: no Add/Remove Programs entry"

    # Played from a host of each kind.
    sh "$top/tests/wine/example_test.sh" wine "$work/hosts32/minimal_host.exe" "$(winpath "$file")" "$seconds" \
        || bad "$kind: the 32-bit host does not play through the installed filter"
    if [ $kind = win64 ]; then
        sh "$top/tests/wine/example_test.sh" /usr/lib/wine/wine64 "$work/hosts64/minimal_host.exe" \
            "$(winpath "$file")" "$seconds" || bad "win64: the 64-bit host does not play through the installed filter"
    fi

    # A file that is not there: the host asks the library, through its delay-loaded
    # import, why Load failed (BASS_ERROR_FILEOPEN).
    for host in hosts32 hosts64; do
        [ $host = hosts64 ] && { [ $kind = win64 ] || continue; wine=/usr/lib/wine/wine64; } || wine=wine
        out=$(run $wine "$work/$host/minimal_host.exe" 'C:\no such file.mp3')
        printf '%s\n' "$out" | grep -qx 'minimal_host: library error 2' \
            || bad "$kind: $host: no library error for a missing file: $out"
    done

    # The uninstaller copies itself away and runs from there: wait for the prefix's
    # processes to end.
    out=$(run wine 'C:\Program Files\Sarvel MP3 Source\uninstall.exe' /S) || bad "$kind: the silent uninstall failed ($out)"
    wineserver -w </dev/null >/dev/null 2>&1
    [ -e "$dir" ] && bad "$kind: left after uninstalling: $(cd "$dir" && find . | tr '\n' ' ')"
    for view in $views; do
        key_exists $view "$class" && bad "$kind: $class is left in the $view view"
        key_exists $view "$category" && bad "$kind: the filter category entry is left in the $view view"
        key_exists $view "$uninstall" && bad "$kind: the Add/Remove Programs entry is left in the $view view"
    done
    out=$(run wine "$work/hosts32/minimal_host.exe" "$(winpath "$file")") && bad "$kind: the host still plays: $out"
    # Nor anywhere else in the registry, as the server wrote it out when it ended: no
    # value or key naming the class or the install folder.
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    left=$(grep -i -h -F -e '3EBAFB99-9586-4FE8-B7C4-FBABB1E17A0F' -e 'Sarvel MP3 Source' -e 'SarvelMP3Source' \
        "$WINEPREFIX"/*.reg | head -5)
    [ -z "$left" ] || bad "$kind: the registry still names the filter: $left"
    wineserver -k </dev/null >/dev/null 2>&1
done

[ $fail = 0 ] && echo "installer $version: installed, played from each kind of host, uninstalled without a trace"
exit $fail
