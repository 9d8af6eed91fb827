# Sourced by the scripts that need an audio device: a private PulseAudio server whose
# only sink is a null sink "cap" (16-bit stereo 44100 Hz), a real device with a real clock
# on a machine without a sound card. Its resampler is the trivial one, which copies a
# stream of the sink's own rate as it is: a client that asks to be resampled even from
# 44100 to 44100 Hz (Wine 10's does) would get filtered audio, bit-exact no more.
# What is played into it can be recorded from "cap.monitor".
#
#   pulse_start DIR   starts the server with its socket, runtime folder, home and log
#                     in DIR; exports PULSE_SERVER for the programs started after it
#   pulse_record OUT  records the sink's monitor as raw s16le stereo into OUT
#   pulse_stop        ends the recorder and the server, by their process ids
#
# Callers trap pulse_stop on every exit path. A run killed before its trap ran leaves a
# server behind; the next pulse_start in the same DIR ends that one first.

PULSE_PID=""
PULSE_REC_PID=""

# True when process $1 is alive and its command line holds $2.
pulse_is_ours() {
    [ -n "$1" ] && [ -r "/proc/$1/cmdline" ] && tr '\0' ' ' <"/proc/$1/cmdline" | grep -qF -- "$2"
}

pulse_start() {
    mkdir -p "$1/run" "$1/home"
    # The server takes only absolute paths.
    PULSE_DIR=$(cd "$1" && pwd)
    # The server refuses a runtime folder that others may enter.
    chmod 700 "$PULSE_DIR/run"
    socket="$PULSE_DIR/native"
    for f in "$PULSE_DIR/server.pid" "$PULSE_DIR/recorder.pid"; do
        [ -f "$f" ] || continue
        stale=$(cat "$f")
        if pulse_is_ours "$stale" "$PULSE_DIR"; then kill "$stale" 2>/dev/null || true; fi
        rm -f "$f"
    done
    rm -f "$socket"
    # As root the server warns that it is not meant for root and runs on: --system
    # would be the system-wide mode, which is not wanted. No default script (-n), no
    # real-time scheduling to ask for, no pid file of its own, no exit when idle.
    XDG_RUNTIME_DIR="$PULSE_DIR/run" HOME="$PULSE_DIR/home" \
        pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
        --realtime=no --high-priority=no --log-target=stderr --resample-method=trivial \
        -L "module-null-sink sink_name=cap format=s16le rate=44100 channels=2" \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
        </dev/null >"$PULSE_DIR/pulseaudio.log" 2>&1 &
    PULSE_PID=$!
    echo "$PULSE_PID" >"$PULSE_DIR/server.pid"
    export PULSE_SERVER="unix:$socket"
    tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$PULSE_PID" 2>/dev/null; then
            echo "pulse_start: the server did not start; its log:" >&2
            cat "$PULSE_DIR/pulseaudio.log" >&2
            pulse_stop
            return 1
        fi
        sleep 0.1
    done
}

pulse_record() {
    : >"$1"
    parec -d cap.monitor --format=s16le --rate=44100 --channels=2 --raw --latency-msec=20 \
        </dev/null >"$1" 2>"$PULSE_DIR/parec.log" &
    PULSE_REC_PID=$!
    echo "$PULSE_REC_PID" >"$PULSE_DIR/recorder.pid"
    # The monitor gives the sink's silence while nothing plays: once the file grows, the
    # recorder hears everything played from then on.
    tries=0
    until [ -s "$1" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$PULSE_REC_PID" 2>/dev/null; then
            echo "pulse_record: the recorder did not start; its log:" >&2
            cat "$PULSE_DIR/parec.log" >&2
            return 1
        fi
        sleep 0.1
    done
}

pulse_stop() {
    for pid in $PULSE_REC_PID $PULSE_PID; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    PULSE_REC_PID=""
    PULSE_PID=""
    rm -f "$PULSE_DIR/server.pid" "$PULSE_DIR/recorder.pid"
}
