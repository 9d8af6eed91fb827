#!/bin/sh
# ./sarvel's command line as a person writes it: every usage error says what was wrong
# in one line, then the usage, and exits 2 having written nothing; -o - gives the same
# WAV on standard output as -o gives in a file, through a pipe as well; names in any
# script and with leading dashes reach the program as written and are named so; each
# way a file or an output cannot be used has its own message.
#   host_cli_test.sh LAUNCHER FIXTURES WORKDIR
set -u
launcher="$1"
fixtures="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
fail=0
bad() { printf 'FAIL: %s\n' "$*"; fail=1; }
good="$fixtures/stereo48000.wav"
mp3="$fixtures/sweep3.mp3"

run() {  # launcher args... -> rc, out (standard output), err (standard error)
    "$@" </dev/null >"$work/stdout" 2>"$work/stderr"; rc=$?
    out=$(cat "$work/stdout"); err=$(cat "$work/stderr")
}

# Usage errors: the arguments (as the shell reads them), then the line that must come
# first on standard error. The usage follows it; nothing goes to standard output.
while IFS='|' read -r args want; do
    [ -n "$args" ] || continue
    eval "set -- $args"
    run "$launcher" "$@"
    first=$(printf '%s\n' "$err" | head -1)
    second=$(printf '%s\n' "$err" | sed -n 2p)
    [ "$rc" = 2 ] || bad "$args: exit status $rc, want 2"
    [ "$first" = "sarvel: $want" ] || bad "$args: says '$first', want 'sarvel: $want'"
    [ "$second" = "usage: sarvel info FILE" ] || bad "$args: no usage after the message: '$second'"
    [ -z "$out" ] || bad "$args: wrote to standard output: $out"
done <<EOF
|no command given: sarvel info FILE, sarvel render FILE -o OUT.wav or sarvel play FILE
frobnicate "$good"|unknown command 'frobnicate': the commands are info, render and play
--start 1 info "$good"|the command comes first (info, render or play), not the option '--start'
info|no file named: sarvel info FILE
render -o "$work/o.wav"|no file named: sarvel render FILE -o OUT.wav
info -|'-' (standard input) cannot be read: the filter opens files; name one (a file called '-' is ./-)
info -dash.mp3|unknown option '-dash.mp3'; a file whose name begins with '-' goes after --, as in sarvel info -- -dash.mp3
play --loud "$good"|unknown option '--loud'; a file whose name begins with '-' goes after --, as in sarvel play -- --loud
info "$good" "$mp3"|two files named ('$good' and '$mp3'): sarvel info takes one FILE
info "$good" ""|an empty argument (a file name or a value left out?)
render "$good"|render needs the file to write: sarvel render FILE -o OUT.wav, or -o - for standard output
render "$good" -o|-o needs the file to write: -o OUT.wav, or -o - for standard output
render "$good" -o "$work/a.wav" -o "$work/b.wav"|-o given twice: render writes one file
play "$good" -o "$work/o.wav"|-o belongs to render: sarvel play writes no file
render "$good" -o "$work/o.wav" --start abc|--start takes seconds as a decimal number, as in --start 1.5, not 'abc'
render "$good" -o "$work/o.wav" --start 0x1|--start takes seconds as a decimal number, as in --start 1.5, not '0x1'
render "$good" -o "$work/o.wav" --start -1|--start takes seconds from the file's start, 0 or more, as in --start 1.5, not '-1'
play "$good" --stop|--stop needs seconds from the file's start, as in --stop 1.5
render "$good" -o "$work/o.wav" --stop 1 --stop 2|--stop given twice: a range has one start and one stop
render "$good" -o "$work/o.wav" --start 1.5 --stop 1|--stop lies before --start: the range runs from --start to a later --stop
info "$good" --start 1|--start and --stop belong to render and play: info reads the whole file
render "$good" -o "$work/o.wav" --start 2|--start lies at or past the end of $good (2.000 s)
EOF
[ -z "$(ls -A "$work" | grep -v '^std')" ] || bad "refused commands left files: $(ls -A "$work")"
# --help wins wherever it stands, even beside a mistake, and goes to standard output.
run "$launcher" info -x --help
[ "$rc" = 0 ] && [ -z "$err" ] && printf '%s\n' "$out" | grep -q "^usage: sarvel info FILE$" ||
    bad "info -x --help: exit status $rc, output '$out', errors '$err'"

# -o -: the WAV on standard output is the one -o writes to a file, byte for byte, when
# the output is a file (its sizes set at the end) and when it is a pipe (the header
# written first, for the length the range gives). An MP3 and a range whose ends are
# not whole milliseconds, where that length is easiest to get wrong.
for case in "$good" "$mp3 --start 0.3337 --stop 2.10005"; do
    # shellcheck disable=SC2086
    set -- $case
    run "$launcher" render "$@" -o "$work/file.wav"
    [ "$rc" = 0 ] || bad "render $case -o FILE: exit status $rc: $err"
    "$launcher" render "$@" -o - </dev/null >"$work/redirected.wav" 2>"$work/stderr"; rc=$?
    [ "$rc" = 0 ] || bad "render $case -o - > FILE: exit status $rc: $(cat "$work/stderr")"
    frames=$((($(stat -c %s "$work/file.wav") - 44) / 4))
    grep -qx "wrote standard output: $frames frames.*" "$work/stderr" ||
        bad "render $case -o -: no report of $frames frames on standard error: $(cat "$work/stderr")"
    { "$launcher" render "$@" -o - </dev/null 2>"$work/stderr"; echo $? >"$work/rc"; } | cat >"$work/piped.wav"
    [ "$(cat "$work/rc")" = 0 ] || bad "render $case -o - | cat: exit status $(cat "$work/rc"): $(cat "$work/stderr")"
    cmp "$work/file.wav" "$work/redirected.wav" || bad "render $case: -o - into a file differs from -o FILE"
    cmp "$work/file.wav" "$work/piped.wav" || bad "render $case: -o - through a pipe differs from -o FILE"
done
# A pipe closed by its reader ends the render with an error, not a hang.
"$launcher" render "$fixtures/sweep300.wav" -o - </dev/null 2>"$work/stderr" | head -c 1000 >/dev/null
grep -q "^sarvel: standard output: writing failed" "$work/stderr" ||
    bad "render -o - | head: '$(cat "$work/stderr")'"

# A --stop past the end renders to the end and says so, once.
run "$launcher" render "$good" -o "$work/stop.wav" --stop 99
[ "$rc" = 0 ] || bad "--stop 99: exit status $rc: $err"
[ "$err" = "sarvel: warning: --stop 99 lies past the end of $good (2.000 s); rendering to the end" ] ||
    bad "--stop 99: standard error '$err'"
run "$launcher" render "$good" -o "$work/all.wav"
cmp "$work/stop.wav" "$work/all.wav" || bad "--stop 99: not the whole file"
run "$launcher" render "$good" -o "$work/exact.wav" --stop 2
[ "$rc" = 0 ] && [ -z "$err" ] || bad "--stop at the very end: exit status $rc, '$err'"

# Outputs that cannot be written, each with its reason (exit status 1).
: >"$work/plainfile"
while IFS='|' read -r target want; do
    [ -n "$target" ] || continue
    run "$launcher" render "$good" -o "$target"
    [ "$rc" = 1 ] || bad "-o $target: exit status $rc"
    [ "$err" = "sarvel: $target: cannot write the output file$want" ] || bad "-o $target: says '$err'"
done <<EOF
$work|: it is a folder; name a file in it, as in -o FOLDER/out.wav
$work/no-such-folder/out.wav|: its folder does not exist
EOF

# Names in other scripts, with spaces and emoji, and one of 300 characters: a missing
# one is named as written and said to be missing, whatever the locale of the shell.
chars() { printf '%s' "$1" | LC_ALL=C.UTF-8 wc -m; }
long="$work/$(printf 'd%.0s' $(seq 120))/$(printf 'ü%.0s' $(seq 120))/"
long="$long$(printf 'x%.0s' $(seq $((300 - $(chars "$long") - 4)))).mp3"
[ "$(chars "$long")" = 300 ] || bad "the long name has $(chars "$long") characters"
for name in "$work/Привет мир.mp3" "$work/音楽テスト.mp3" "$work/emoji 🎵.wav" "$long"; do
    for locale in "" C; do
        if [ -n "$locale" ]; then run env LC_ALL=$locale LANG=$locale "$launcher" info "$name"
        else run "$launcher" info "$name"; fi
        [ "$rc" = 1 ] || bad "missing '$name' (locale '$locale'): exit status $rc"
        [ "$err" = "sarvel: $name: no such file" ] || bad "missing '$name' (locale '$locale'): says '$err'"
    done
done
# Names that begin with a dash go after --; names with spaces open as they are.
cp "$good" "$work/-dash.wav"
cp "$good" "$work/a name  with spaces.wav"
(cd "$work" && run "$launcher" info -- -dash.wav && [ "$rc" = 0 ] && printf '%s\n' "$out" | grep -qx "file: -dash.wav") ||
    bad "info -- -dash.wav: $(cat "$work/stdout" "$work/stderr")"
run "$launcher" info "$work/a name  with spaces.wav"
[ "$rc" = 0 ] && printf '%s\n' "$out" | grep -qx "file: $work/a name  with spaces.wav" || bad "a name with spaces: $out $err"
# The output's name is the program's to write: any script, as written.
run "$launcher" render "$good" -o "$work/выход 🎵.wav"
[ "$rc" = 0 ] && cmp -s "$work/выход 🎵.wav" "$work/all.wav" || bad "-o in Cyrillic and emoji: exit status $rc, $err"
printf '%s\n' "$out" | grep -q "^wrote $work/выход 🎵.wav: 96000 frames" || bad "-o in Cyrillic and emoji: reports '$out'"

# Inputs that cannot be used, each with its own reason (exit status 1).
mkdir -p "$work/folder.mp3"
printf 'not audio at all\n' >"$work/text.mp3"
while IFS='|' read -r file want; do
    [ -n "$file" ] || continue
    run "$launcher" info "$file"
    [ "$rc" = 1 ] || bad "$file: exit status $rc"
    [ "$err" = "sarvel: $file: $want" ] || bad "$file: says '$err', want '$want'"
done <<EOF
$work/missing.mp3|no such file
$work/no-such-folder/x.mp3|no such file
$work/folder.mp3|is a folder, not a file
$work/text.mp3|not an audio file of a supported format
EOF
# A file of mode 000. Root reads it all the same: as root the case runs as nobody, in a
# prefix of nobody's own. Nobody may not reach this tree (a clone in root's home, or in
# any folder of mode 700): what the case runs, the launcher with the script it sources
# and the programs, is copied into a folder of nobody's own, outside the tree.
bin="$SARVEL_WIN32_BIN"
nobody_top=$(mktemp -d)
trap 'rm -rf "$nobody_top"' EXIT
locked="$nobody_top/locked.wav"
cp "$good" "$locked"
chmod 000 "$locked"
as_user=""
nobody_launcher="$launcher"
if [ "$(id -u)" = 0 ]; then
    if command -v setpriv >/dev/null && chown 65534:65534 "$nobody_top"; then
        mkdir -p "$nobody_top/scripts" "$nobody_top/bin"
        cp "$launcher" "$nobody_top/sarvel"
        cp "$(dirname "$launcher")/scripts/wine-env.sh" "$nobody_top/scripts/"
        cp "$bin/sarvel.exe" "$bin/SarvelRA3Verodu.ax" "$bin/bass.dll" "$nobody_top/bin/"
        chown -R 65534:65534 "$nobody_top/scripts" "$nobody_top/bin" "$nobody_top/sarvel"
        nobody_launcher="$nobody_top/sarvel"
        as_user="setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=$nobody_top SARVEL_WINEPREFIX=$nobody_top/prefix SARVEL_WIN32_BIN=$nobody_top/bin"
    else
        as_user=none
    fi
fi
if [ "$as_user" = none ]; then
    echo "skipped: the unreadable file, since root reads a file of mode 000 and setpriv is not there to run as nobody"
else
    # From a folder nobody can enter too (Wine starts in its working folder).
    here=$PWD
    cd "$nobody_top" || bad "cannot enter $nobody_top"
    # shellcheck disable=SC2086
    run $as_user "$nobody_launcher" info "$locked"
    [ "$rc" = 1 ] && [ "$err" = "sarvel: $locked: not readable (permission denied)" ] ||
        bad "unreadable file: exit status $rc, says '$err'"
    # shellcheck disable=SC2086
    [ -n "$as_user" ] && $as_user WINEPREFIX="$nobody_top/prefix" wineserver -k </dev/null >/dev/null 2>&1
    cd "$here" || bad "cannot go back to $here"
fi
chmod 600 "$locked"

# Not registered yet, and bass.dll missing beside the module: the launcher registers
# the module in its own process, which must answer with the reason, never wait on a
# message box that nobody sees.
nolib="$work/nolib"
mkdir -p "$nolib/bin"
cp "$bin/sarvel.exe" "$bin/SarvelRA3Verodu.ax" "$nolib/bin/"
run env SARVEL_WIN32_BIN="$nolib/bin" SARVEL_WINEPREFIX="$nolib/prefix" timeout 120 "$launcher" info "$good"
[ "$rc" != 0 ] && [ "$rc" != 124 ] && printf '%s\n' "$err" | grep -q 'bass\.dll' ||
    bad "unregistered, without bass.dll: exit status $rc (124: it waited), says '$err'"
WINEPREFIX="$nolib/prefix" wineserver -k </dev/null >/dev/null 2>&1

# On a terminal (script(1) gives one): -o - refuses to write audio there; with standard
# output redirected the bar goes to the terminal and the file holds only the WAV.
onterm() {  # command line -> out, rc
    out=$(cd "$work" && script -qec "$1; echo rc=\$?" /dev/null </dev/null 2>&1 \
        | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r')
    rc=$(printf '%s\n' "$out" | sed -n 's/^rc=\([0-9]*\)$/\1/p' | tail -1)
}
onterm "'$launcher' render '$good' -o -"
[ "$rc" = 2 ] || bad "-o - on a terminal: exit status $rc"
printf '%s\n' "$out" | grep -q "^sarvel: -o - writes the audio to standard output, which is a terminal here" ||
    bad "-o - on a terminal: '$out'"
onterm "'$launcher' render '$good' -o - > '$work/term.wav'"
[ "$rc" = 0 ] || bad "-o - > FILE on a terminal: exit status $rc: $out"
printf '%s\n' "$out" | tr -d ' ' | grep -q '100%0:02.0/0:02.0' || bad "-o - > FILE on a terminal: no progress bar: '$out'"
cmp "$work/term.wav" "$work/all.wav" || bad "-o - > FILE on a terminal: the file differs from -o FILE"
# Names on a terminal come out whole, through the console.
onterm "'$launcher' info '$work/音楽テスト.mp3'"
printf '%s\n' "$out" | grep -q "^sarvel: $work/音楽テスト.mp3: no such file" || bad "a Japanese name on a terminal: '$out'"

[ $fail = 0 ] && echo "host cli: all cases passed"
exit $fail
