#!/usr/bin/env bash
# A private, headless sound server for the tests that need one (ctest label "pulse"): PulseAudio,
# or PipeWire with pipewire-pulse (what most current desktops serve libpulse through). Source this
# file, then:
#
#   pulse_testbed_start [--no-cable]
#                            starts the server in a fresh temporary folder and points this shell
#                            (and everything it starts) at it; returns non-zero when it fails.
#                            --no-cable leaves the cable pair out (for tests that set it up)
#   pulse_testbed_stop       stops what it started by the pids, removes the folder and restores
#                            the environment; safe to call twice (put it in an EXIT trap)
#
# TVX_SOUND_SERVER chooses the server: "pulseaudio" (the default) or "pipewire".
#
# The test bed, the same on both servers:
#   "Mic Feed" (null sink) -> "Test Microphone" (its monitor, remapped as a real source)
#   "CABLE Input" (null sink) -> "CABLE Output" (its monitor, remapped), and "Speakers";
#   "Test Microphone" and "Speakers" are the defaults.
# What the tests see: XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_DATA_HOME in
# the temporary folder (the real home is never touched), PULSE_SERVER the bed's socket (libpulse,
# pactl, paplay and parec reach the bed and nothing else: the variable wins over client.conf and
# over a desktop's X11 root window property, which would name the user's own server),
# PULSE_RUNTIME_PATH, PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE unset,
# TVX_PULSE_TESTBED=1, TVX_SOUND_SERVER (the server that runs), TVX_PULSE_SERVER_PID (the process
# that answers libpulse: pulseaudio or pipewire-pulse; tests stop it with SIGSTOP to see how the
# program meets a server that has stopped answering), TVX_E2E_DIR (a scratch folder)
# and, where espeak-ng and sox exist, TVX_SPEECH_WAV (a spoken sentence, 48 kHz mono 16-bit; the
# tests fall back to a synthetic voice). On PipeWire also DBUS_SESSION_BUS_ADDRESS: WirePlumber,
# which links the streams, does not run without a session bus, so the bed has its own.

pulse_testbed_dir=""
pulse_testbed_pids=""
pulse_testbed_vars="XDG_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_DATA_HOME PULSE_SERVER
    PULSE_RUNTIME_PATH PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS TVX_PULSE_TESTBED TVX_SOUND_SERVER
    TVX_PULSE_SERVER_PID TVX_E2E_DIR TVX_SPEECH_WAV"

# The devices, as pactl commands: "$1" runs (or writes down) each one. Property lists keep their
# single quotes as one word: the server must get them (without them PipeWire cuts
# "CABLE Input" at the blank).
pulse_testbed_devices() {
    local _do="$1" _cable="$2"
    "$_do" load-module module-null-sink sink_name=mic_feed rate=48000 channels=1 channel_map=mono \
        "sink_properties='device.description=\"Mic Feed\"'"
    "$_do" load-module module-remap-source master=mic_feed.monitor source_name=test_mic channels=1 channel_map=mono \
        "source_properties='device.description=\"Test Microphone\"'"
    if [ "$_cable" = 1 ]; then
        "$_do" load-module module-null-sink sink_name=cable_in rate=48000 \
            "sink_properties='device.description=\"CABLE Input\"'"
        "$_do" load-module module-remap-source master=cable_in.monitor source_name=cable_out \
            "source_properties='device.description=\"CABLE Output\"'"
    fi
    "$_do" load-module module-null-sink sink_name=speakers rate=48000 \
        "sink_properties='device.description=\"Speakers\"'"
    "$_do" set-default-source test_mic
    "$_do" set-default-sink speakers
}

# PulseAudio reads the same commands from its start-up script.
pulse_testbed_write_line() { printf '%s\n' "$*" >> "$pulse_testbed_dir/testbed.pa"; }

pulse_testbed_pactl() {
    pactl "$@" > /dev/null || { echo "pulse_testbed: pactl $* failed" >&2; return 1; }
}

# Waits until "pactl info" answers (up to 10 s).
pulse_testbed_wait_for_server() {
    local _
    for _ in $(seq 200); do pactl info > /dev/null 2>&1 && return 0; sleep 0.05; done
    return 1
}

pulse_testbed_start_pulseaudio() {
    printf 'load-module module-native-protocol-unix auth-anonymous=1\n' > "$pulse_testbed_dir/testbed.pa"
    pulse_testbed_devices pulse_testbed_write_line "$1"
    pulseaudio -n -F "$pulse_testbed_dir/testbed.pa" --daemonize=no --exit-idle-time=-1 \
        --log-target=file:"$pulse_testbed_dir/pulse.log" > "$pulse_testbed_dir/pulse.out" 2>&1 < /dev/null &
    pulse_testbed_pids="$!"
    TVX_PULSE_SERVER_PID="$!"
    pulse_testbed_wait_for_server && return 0
    echo "pulse_testbed: PulseAudio did not start:" >&2
    cat "$pulse_testbed_dir/pulse.out" "$pulse_testbed_dir/pulse.log" >&2
    return 1
}

# True when the file is not empty and ends with a line feed.
pulse_testbed_line_ended() {
    [ -s "$1" ] && [ -z "$(tail -c 1 "$1")" ]
}

pulse_testbed_start_pipewire() {
    local _d="$pulse_testbed_dir" _
    # The session bus first, as a child of ours (stopped by its pid like the rest); it writes
    # its address to fd 3 once it listens.
    dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" \
        --print-address=3 3> "$_d/dbus.address" > "$_d/dbus.out" 2>&1 < /dev/null &
    pulse_testbed_pids="$!"
    # Whole once its line has ended: the file exists, empty or half written, before that.
    for _ in $(seq 100); do pulse_testbed_line_ended "$_d/dbus.address" && break; sleep 0.05; done
    pulse_testbed_line_ended "$_d/dbus.address" || { echo "pulse_testbed: dbus-daemon did not start:" >&2; cat "$_d/dbus.out" >&2; return 1; }
    DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$_d/dbus.address")"
    export DBUS_SESSION_BUS_ADDRESS

    pipewire > "$_d/pipewire.log" 2>&1 < /dev/null &
    pulse_testbed_pids="$! $pulse_testbed_pids"
    for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.05; done
    [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || { echo "pulse_testbed: pipewire did not start:" >&2; cat "$_d/pipewire.log" >&2; return 1; }
    wireplumber > "$_d/wireplumber.log" 2>&1 < /dev/null &
    pulse_testbed_pids="$! $pulse_testbed_pids"
    # pipewire-pulse makes its folder after a stat() that found none, and fails when a client
    # (the pactl that waits for it) made it in between: the folder is there before it starts.
    mkdir -p -m 700 "$XDG_RUNTIME_DIR/pulse"
    pipewire-pulse > "$_d/pipewire-pulse.log" 2>&1 < /dev/null &
    pulse_testbed_pids="$! $pulse_testbed_pids"
    TVX_PULSE_SERVER_PID="$!"
    if ! pulse_testbed_wait_for_server; then
        echo "pulse_testbed: pipewire-pulse did not start:" >&2
        cat "$_d/pipewire-pulse.log" "$_d/wireplumber.log" >&2
        return 1
    fi
    pulse_testbed_devices pulse_testbed_pactl "$1" || return 1
    # The nodes appear and the defaults settle a moment after the commands return.
    for _ in $(seq 100); do
        [ "$(pactl get-default-source 2>/dev/null)" = test_mic ] \
            && [ "$(pactl get-default-sink 2>/dev/null)" = speakers ] && return 0
        sleep 0.05
    done
    echo "pulse_testbed: the defaults did not settle on PipeWire:" >&2
    pactl info >&2
    return 1
}

pulse_testbed_start() {
    command -v pactl >/dev/null || { echo "pulse_testbed: pactl is not installed" >&2; return 1; }
    [ -z "$pulse_testbed_dir" ] || { echo "pulse_testbed: already running" >&2; return 1; }
    local _cable=1 _server="${TVX_SOUND_SERVER:-pulseaudio}" _program _v
    case "${1:-}" in
        "") ;;
        --no-cable) _cable=0 ;;
        *) echo "pulse_testbed: unknown option $1" >&2; return 1 ;;
    esac
    case "$_server" in
        pulseaudio) _program="pulseaudio" ;;
        pipewire) _program="pipewire wireplumber pipewire-pulse dbus-daemon" ;;
        *) echo "pulse_testbed: TVX_SOUND_SERVER must be pulseaudio or pipewire, not $_server" >&2; return 1 ;;
    esac
    for _v in $_program; do
        command -v "$_v" >/dev/null || { echo "pulse_testbed: $_v is not installed" >&2; return 1; }
    done

    pulse_testbed_saved_env=""
    for _v in $pulse_testbed_vars; do
        [ -z "${!_v+set}" ] || pulse_testbed_saved_env+="export $_v=$(printf '%q' "${!_v}"); "
    done
    pulse_testbed_dir="$(mktemp -d)"
    mkdir -p -m 700 "$pulse_testbed_dir/xdg" "$pulse_testbed_dir/home" "$pulse_testbed_dir/config" \
        "$pulse_testbed_dir/state" "$pulse_testbed_dir/data"
    export XDG_RUNTIME_DIR="$pulse_testbed_dir/xdg" HOME="$pulse_testbed_dir/home" \
        XDG_CONFIG_HOME="$pulse_testbed_dir/config" XDG_STATE_HOME="$pulse_testbed_dir/state" \
        XDG_DATA_HOME="$pulse_testbed_dir/data" TVX_SOUND_SERVER="$_server"
    unset PULSE_RUNTIME_PATH PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE
    # Both servers listen on $XDG_RUNTIME_DIR/pulse/native; pactl's wait for the server below
    # already goes there and nowhere else.
    export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"

    if ! "pulse_testbed_start_$_server" "$_cable"; then
        pulse_testbed_stop
        return 1
    fi

    mkdir -p "$pulse_testbed_dir/scratch"
    export TVX_PULSE_TESTBED=1 TVX_PULSE_SERVER_PID TVX_E2E_DIR="$pulse_testbed_dir/scratch"
    unset TVX_SPEECH_WAV
    if command -v espeak-ng > /dev/null && command -v sox > /dev/null; then
        espeak-ng -v en-us -s 150 -w "$pulse_testbed_dir/speech_raw.wav" \
            "The quick brown fox jumps over the lazy dog. Testing the virtual cable, one two three." \
            && sox "$pulse_testbed_dir/speech_raw.wav" -r 48000 -c 1 -b 16 "$pulse_testbed_dir/speech.wav" \
            && export TVX_SPEECH_WAV="$pulse_testbed_dir/speech.wav"
    fi
    return 0
}

pulse_testbed_stop() {
    local _pid
    # Newest first: pipewire-pulse, wireplumber, pipewire, then the session bus.
    # SIGCONT after SIGTERM: a test that stopped the server (SIGSTOP) and died before it let it
    # go on would otherwise leave the TERM pending and this wait waiting for ever.
    for _pid in $pulse_testbed_pids; do
        kill "$_pid" 2>/dev/null
        kill -CONT "$_pid" 2>/dev/null
        wait "$_pid" 2>/dev/null
    done
    pulse_testbed_pids=""
    if [ -n "$pulse_testbed_dir" ]; then
        rm -rf "$pulse_testbed_dir"
        pulse_testbed_dir=""
        unset $pulse_testbed_vars
        eval "$pulse_testbed_saved_env"
    fi
    return 0
}
