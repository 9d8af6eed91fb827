#!/bin/sh
# The installer as users and deployment scripts run it, in a fresh 32-bit and a fresh
# 64-bit Wine prefix: made by scripts/dist.sh from the win32 and win64 builds;
# installed silently into a folder of the user's choice (/D=), where each kind's folder
# is its zip's content, checksums right, and a host builds by its example's own line;
# installed again without /D=, which upgrades that folder in place, and with /D= naming
# another, which moves the install whole; uninstalled and set
# up again at once, as a script does, leaving a filter that plays from each kind of
# host (found through the registration alone: the hosts sit in a folder of their
# own); uninstalled last, after which no file, class key, filter category entry or
# Add/Remove Programs entry may be left. Then the ways an uninstall or upgrade cannot
# finish: a module in use (setup refuses with status 4 and changes nothing, the
# uninstaller leaves it for the next restart with status 3010) and a module that
# regsvr32 /u cannot load (status 3, its registration removed all the same).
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
(cd "$work" && sha256sum --quiet -c SHA256SUMS) || bad "the SHA256SUMS beside the installer does not match it"
cp "$bin32/minimal_host.exe" "$work/hosts32/"
cp "$bin64/minimal_host.exe" "$work/hosts64/"
# Holds a module loaded, as a running host does: makes FLAG once it has it, and lets
# it go when FLAG is removed.
printf '%s\n' '#include <windows.h>' \
    'int wmain(int argc, wchar_t **argv) {' \
    '    if (argc != 3 || !LoadLibraryExW(argv[1], NULL, LOAD_WITH_ALTERED_SEARCH_PATH)) return 1;' \
    '    CloseHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL));' \
    '    while (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) Sleep(50);' \
    '    return 0;' \
    '}' >"$work/hold.c"
i686-w64-mingw32-gcc -municode "$work/hold.c" -o "$work/hold.exe" || bad "no hold.exe"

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
plays() {  # KIND WHAT: both kinds of host the prefix runs play through the installed filter
    sh "$top/tests/wine/example_test.sh" wine "$work/hosts32/minimal_host.exe" "$(winpath "$file")" "$seconds" \
        || bad "$1: $2: the 32-bit host does not play through the installed filter"
    if [ "$1" = win64 ]; then
        sh "$top/tests/wine/example_test.sh" /usr/lib/wine/wine64 "$work/hosts64/minimal_host.exe" \
            "$(winpath "$file")" "$seconds" || bad "win64: $2: the 64-bit host does not play through the installed filter"
    fi
}
# The folders of each module, as its view's InprocServer32 names it.
# The uninstaller of the install in DIR, run in place and so waited for (_?=, which
# like /D= takes the rest of the command line unquoted); its status.
uninstall_waited() {
    w=$(winpath "$1")
    set -f
    # shellcheck disable=SC2086
    run wine "$w\\uninstall.exe" /S _?=$w
    rc=$?
    set +f
    return $rc
}
servers() { for view in $views; do $view query "$class\\InprocServer32" /ve | sed -n 's/.*REG_SZ *//p'; done; }

for kind in win32 win64; do
    export WINEPREFIX="$work/prefix-$kind" WINEARCH="$kind"
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot -i </dev/null >/dev/null 2>&1
    programs="$WINEPREFIX/drive_c/Program Files/Sarvel MP3 Source"
    chosen="$WINEPREFIX/drive_c/Audio Tools/Sarvel"
    case $kind in
        win32) sys32='C:\windows\system32' views=reg32 kinds=x86 ;;
        win64) sys32='C:\windows\syswow64' views="reg32 reg64" kinds="x86 x64" ;;
    esac
    key_exists reg32 "$class" && bad "$kind: the fresh prefix already knows the filter"

    # Into the folder given by /D=, which takes the rest of the command line, spaces
    # and all, unquoted: Wine joins its arguments with spaces, as cmd.exe has them.
    out=$(run wine "$setup" /S '/D=C:\Audio' 'Tools\Sarvel') || bad "$kind: the silent install with /D= failed ($out)"
    [ -e "$programs" ] && bad "$kind: /D= ignored, installed into Program Files"
    for f in uninstall.exe x86/SarvelRA3Verodu.ax x86/bass.dll x86/lib/bass.def x86/lib/libbass_delay.a \
             x86/README.txt x86/host-guide.txt x86/CHANGELOG.txt x86/include/IRADUZU3Zuruva.h \
             x86/examples/minimal_host.cpp x86/.debug/SarvelRA3Verodu.ax.debug x86/SHA256SUMS; do
        [ -f "$chosen/$f" ] || bad "$kind: no $f installed"
    done
    if [ $kind = win64 ]; then
        [ -f "$chosen/x64/SarvelRA3Verodu.ax" ] && [ -f "$chosen/x64/bass.dll" ] || bad "win64: no 64-bit module installed"
    else
        [ -e "$chosen/x64" ] && bad "win32: 64-bit files installed on 32-bit Windows"
    fi
    # Each kind's folder is what its README lists: its checksums hold.
    for k in $kinds; do
        (cd "$chosen/$k" && sha256sum --quiet -c SHA256SUMS) || bad "$kind: $k\\SHA256SUMS does not match the installed files"
    done
    server=$(servers)
    [ "$(printf '%s\n' "$server" | grep -ciF 'C:\Audio Tools\Sarvel\x')" = "$(echo $views | wc -w)" ] \
        || bad "$kind: the classes do not name the chosen folder: $server"
    key_exists "${views##* }" "$uninstall" || bad "$kind: no Add/Remove Programs entry"
    for view in $views; do
        key_exists $view "$category" || bad "$kind: no filter category entry in the $view view"
    done
    plays $kind "installed with /D="

    # A host built in the installed folder by its example's own line, for each kind.
    for k in $kinds; do
        case $k in x86) cross=i686-w64-mingw32 wine=wine ;; x64) cross=x86_64-w64-mingw32 wine=/usr/lib/wine/wine64 ;; esac
        line=$(sh "$top/tests/wine/build_line.sh" "$chosen/$k/examples/minimal_host.cpp" $cross)
        (cd "$chosen/$k" && sh -c "$line") || bad "$kind: minimal_host.cpp does not build in $k\\ by its line: $line"
        mkdir -p "$work/built-$k"
        mv "$chosen/$k/minimal_host.exe" "$work/built-$k/" 2>/dev/null
        sh "$top/tests/wine/example_test.sh" $wine "$work/built-$k/minimal_host.exe" "$(winpath "$file")" "$seconds" \
            || bad "$kind: the host built in $k\\ does not play"
    done

    # Again without /D=: the same folder, upgraded in place, nothing in Program Files,
    # a file of the old install that the new one lacks gone.
    : >"$chosen/x86/left-by-an-old-version.dll"
    out=$(run wine "$setup" /S) || bad "$kind: the second install failed ($out)"
    [ -e "$programs" ] && bad "$kind: the second install went into Program Files, not the earlier folder"
    [ -f "$chosen/x86/SarvelRA3Verodu.ax" ] || bad "$kind: the upgrade left no module in the earlier folder"
    [ -e "$chosen/x86/left-by-an-old-version.dll" ] && bad "$kind: the upgrade did not replace the earlier install whole"
    server=$(servers)
    [ "$(printf '%s\n' "$server" | grep -ciF 'C:\Audio Tools\Sarvel\x')" = "$(echo $views | wc -w)" ] \
        || bad "$kind: after the upgrade the classes name $server"
    plays $kind "upgraded"

    # With /D= naming another folder: the earlier install is removed whole from its own.
    other="$WINEPREFIX/drive_c/Other Place"
    out=$(run wine "$setup" /S '/D=C:\Other' 'Place') || bad "$kind: the install into another folder failed ($out)"
    [ -e "$chosen" ] && bad "$kind: installing elsewhere left the earlier folder: $(cd "$chosen" && find . | head -5 | tr '\n' ' ')"
    [ -f "$other/x86/SarvelRA3Verodu.ax" ] || bad "$kind: no module in the new folder"
    server=$(servers)
    [ "$(printf '%s\n' "$server" | grep -ciF 'C:\Other Place\x')" = "$(echo $views | wc -w)" ] \
        || bad "$kind: after moving the classes name $server"
    chosen="$other"

    # Uninstall, then set up at once, as a script does: uninstall.exe returns before its
    # copy has removed anything, and setup must wait for it.
    out=$(run wine "$chosen/uninstall.exe" /S) || bad "$kind: the silent uninstall failed ($out)"
    out=$(run wine "$setup" /S) || bad "$kind: setup right after the uninstaller failed (status $?: $out)"
    wineserver -w </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    [ -f "$programs/x86/SarvelRA3Verodu.ax" ] || [ -f "$chosen/x86/SarvelRA3Verodu.ax" ] \
        || bad "$kind: uninstall then setup left no module"
    key_exists "${views##* }" "$uninstall" || bad "$kind: uninstall then setup left no Add/Remove Programs entry"
    plays $kind "uninstalled and set up again"

    # A file that is not there: the host asks the library, through its delay-loaded
    # import, why Load failed (BASS_ERROR_FILEOPEN).
    for host in hosts32 hosts64; do
        [ $host = hosts64 ] && { [ $kind = win64 ] || continue; wine=/usr/lib/wine/wine64; } || wine=wine
        out=$(run $wine "$work/$host/minimal_host.exe" 'C:\no such file.mp3')
        printf '%s\n' "$out" | grep -qx 'minimal_host: library error 2' \
            || bad "$kind: $host: no library error for a missing file: $out"
    done

    # The last uninstall, waited for as a script does with _?=.
    [ -d "$programs" ] && dir="$programs" || dir="$chosen"
    out=$(uninstall_waited "$dir") \
        || bad "$kind: the last uninstall failed (status $?: $out)"
    rm -f "$dir/uninstall.exe"
    rmdir "$dir" 2>/dev/null
    for d in "$programs" "$chosen"; do
        [ -e "$d" ] && bad "$kind: left after uninstalling: $(cd "$d" && find . | tr '\n' ' ')"
    done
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
        -e 'Audio Tools' -e 'Other Place' "$WINEPREFIX"/*.reg | head -5)
    [ -z "$left" ] || bad "$kind: the registry still names the filter: $left"
    wineserver -p </dev/null >/dev/null 2>&1

    # A module in use by a running host: setup refuses to replace it (status 4) and
    # changes nothing; the uninstaller removes the rest and leaves it for the next
    # restart (status 3010).
    run wine "$setup" /S >/dev/null || bad "$kind: the install before the in-use case failed"
    ax="$programs/x86/SarvelRA3Verodu.ax"
    rm -f "$work/holding"
    wine "$work/hold.exe" "$(winpath "$ax")" "$(winpath "$work/holding")" </dev/null >/dev/null 2>&1 &
    holder=$!
    for _ in $(seq 300); do [ -f "$work/holding" ] && break; sleep 0.1; done
    [ -f "$work/holding" ] || bad "$kind: hold.exe did not load the module"
    out=$(run wine "$setup" /S); rc=$?
    [ $rc = 4 ] || bad "$kind: setup over a module in use: status $rc, not 4 ($out)"
    [ -f "$programs/uninstall.exe" ] && key_exists reg32 "$class" || bad "$kind: setup over a module in use changed the install"
    out=$(uninstall_waited "$programs"); rc=$?
    # 3010 as Linux sees a status: its low 8 bits.
    [ $rc = $((3010 % 256)) ] || bad "$kind: uninstall of a module in use: status $rc, not 3010 ($out)"
    [ -f "$ax" ] || bad "$kind: the module in use was removed under the running host"
    key_exists reg32 "$class" && bad "$kind: the class of the module in use is left registered"
    key_exists "${views##* }" "$uninstall" && bad "$kind: the Add/Remove Programs entry is left after the in-use uninstall"
    pending=$(reg32 query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations)
    printf '%s\n' "$pending" | grep -qiF 'x86\SarvelRA3Verodu.ax' \
        || bad "$kind: the module in use is not set to go at the next restart: $pending"
    rm -f "$work/holding"
    wait $holder

    # A module that regsvr32 /u cannot load: status 3, and no class left naming it.
    run wine "$setup" /S >/dev/null || bad "$kind: the install before the regsvr32 /u case failed"
    echo 'not a module' >"$programs/x86/SarvelRA3Verodu.ax"
    out=$(uninstall_waited "$programs"); rc=$?
    [ $rc = 3 ] || bad "$kind: uninstall with a module regsvr32 /u cannot load: status $rc, not 3 ($out)"
    key_exists reg32 "$class" && bad "$kind: the class is left after regsvr32 /u failed"
    key_exists reg32 "$category" && bad "$kind: the filter category entry is left after regsvr32 /u failed"
    [ -e "$programs/x86" ] && bad "$kind: files left after regsvr32 /u failed"
    wineserver -k </dev/null >/dev/null 2>&1
done

[ $fail = 0 ] && echo "installer $version: into a chosen folder, upgraded in place, uninstalled and set up again, built in, played from each kind of host, uninstalled without a trace; in use and unregistrable modules reported"
exit $fail
