#!/bin/sh
# ./sarvel as a person runs it: a missing file and a text file renamed .wav give clear
# errors and exit 1; a good file gives its report; what cannot be asked exits 2 before
# anything is opened or written, on a terminal as elsewhere.
set -u
launcher="$1"
fixtures="$2"
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
check() {  # description, expected exit status, pattern expected in the output
    if [ "$rc" != "$2" ]; then
        echo "FAIL: $1: exit status $rc"; fail=1
    fi
    if ! printf '%s\n' "$out" | grep -q -- "$3"; then
        echo "FAIL: $1: output lacks '$3':"; printf '%s\n' "$out"; fail=1
    fi
}

out=$("$launcher" info "$fixtures/no-such-file.mp3" 2>&1 </dev/null); rc=$?
check "missing file" 1 "no-such-file.mp3: no such file"

out=$("$launcher" info "$fixtures/notaudio.wav" 2>&1 </dev/null); rc=$?
check "text file renamed .wav" 1 "notaudio.wav: not an audio file of a supported format"

out=$("$launcher" info "$fixtures/stereo48000.wav" 2>&1 </dev/null); rc=$?
check "good file" 0 "^channels: 2$"
for line in "^rate: 48000$" "^bits: 16$" "^duration: 2.000000$" "^duration-100ns: 20000000$" "^file: $fixtures/stereo48000.wav$"; do
    printf '%s\n' "$out" | grep -q -- "$line" || { echo "FAIL: good file: no line '$line'"; printf '%s\n' "$out"; fail=1; }
done

# The release number, as the package names and the version resource carry it.
out=$("$launcher" --version 2>&1 </dev/null); rc=$?
check "version" 0 "^sarvel $(sh "$(dirname "$0")/../../scripts/dist.sh" version)\$"

out=$("$launcher" info 2>&1 </dev/null); rc=$?
check "no file named" 2 "usage: sarvel"
out=$("$launcher" info "" 2>&1 </dev/null); rc=$?
check "an empty file name" 2 "an empty argument"
good="$fixtures/stereo48000.wav"
out=$("$launcher" render "$good" -o "$tmp/o.wav" --start 2 2>&1 </dev/null); rc=$?
check "a start at the end" 2 "--start lies at or past the end of $good (2.000 s)"
out=$("$launcher" play "$good" --start 7.5 2>&1 </dev/null); rc=$?
check "a start past the end, playing" 2 "--start lies at or past the end"
out=$("$launcher" render "$good" -o "$tmp/o.wav" --start 0x1 2>&1 </dev/null); rc=$?
check "a start in hexadecimal" 2 "usage: sarvel"
[ -e "$tmp/o.wav" ] && { echo "FAIL: a refused render wrote its output file"; fail=1; }

# On a terminal the launcher asks for progress; nothing else changes (script(1) gives
# the terminal). Wine's console draws there with escape sequences, spaces as cursor
# moves: the output is compared without them and without blanks.
onterm() {  # command line -> out, rc
    out=$(cd "$tmp" && script -qec "$1; echo rc=\$?" /dev/null </dev/null 2>&1 \
        | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r ')
    rc=$(printf '%s\n' "$out" | sed -n 's/^rc=\([0-9]*\)$/\1/p' | tail -1)
}
onterm "'$launcher' --version"
check "version on a terminal" 0 "^sarvel[0-9]"
onterm "'$launcher' render '$good' -o"
check "an output option without its path, on a terminal" 2 "usage:sarvel"
[ -z "$(ls -A "$tmp")" ] || { echo "FAIL: files left by refused commands: $(ls -A "$tmp")"; fail=1; }
onterm "'$launcher' render '$good' -o '$tmp/t.wav'"
check "a render on a terminal" 0 "^wrote$tmp/t.wav:96000frames"
[ $fail = 0 ] && echo "host info: all cases passed"
exit $fail
