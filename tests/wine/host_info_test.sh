#!/bin/sh
# ./sarvel info as a person runs it: a missing file and a text file renamed .wav give
# clear errors and a non-zero exit; a good file gives its report.
set -u
launcher="$1"
fixtures="$2"
fail=0
check() {  # description, expected exit (0 or nonzero), pattern expected in the output
    if [ "$2" = 0 ] && [ "$rc" -ne 0 ] || [ "$2" != 0 ] && [ "$rc" -eq 0 ]; then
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
[ $fail = 0 ] && echo "host info: all cases passed"
exit $fail
