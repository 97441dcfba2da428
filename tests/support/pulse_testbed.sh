#!/usr/bin/env bash
# A private, headless PulseAudio for the tests that need a sound server (ctest label "pulse").
# Source this file, then:
#
#   pulse_testbed_start [--no-cable]
#                            starts the daemon in a fresh temporary folder and points this shell
#                            (and everything it starts) at it; returns non-zero when it fails.
#                            --no-cable leaves the cable pair out (for tests that set it up)
#   pulse_testbed_stop       stops the daemon by its pid, removes the folder and restores the
#                            environment; safe to call twice (put it in an EXIT trap)
#
# The test bed:
#   "Mic Feed" (null sink) -> "Test Microphone" (its monitor, remapped as a real source)
#   "CABLE Input" (null sink) -> "CABLE Output" (its monitor, remapped), and "Speakers";
#   "Test Microphone" and "Speakers" are the defaults.
# What the tests see: XDG_RUNTIME_DIR and HOME in the temporary folder (libpulse, pactl, paplay
# and parec find the server there, the real home is never touched), PULSE_SERVER unset,
# TVX_PULSE_TESTBED=1, TVX_E2E_DIR (a scratch folder) and, where espeak-ng and sox exist,
# TVX_SPEECH_WAV (a spoken sentence, 48 kHz mono 16-bit; the tests fall back to a synthetic voice).

pulse_testbed_dir=""
pulse_testbed_pid=""
pulse_testbed_vars="XDG_RUNTIME_DIR HOME PULSE_SERVER TVX_PULSE_TESTBED TVX_E2E_DIR TVX_SPEECH_WAV"

pulse_testbed_start() {
    command -v pulseaudio >/dev/null || { echo "pulse_testbed: pulseaudio is not installed" >&2; return 1; }
    command -v pactl >/dev/null || { echo "pulse_testbed: pactl is not installed" >&2; return 1; }
    [ -z "$pulse_testbed_pid" ] || { echo "pulse_testbed: already running" >&2; return 1; }
    local _cable=1
    case "${1:-}" in
        "") ;;
        --no-cable) _cable=0 ;;
        *) echo "pulse_testbed: unknown option $1" >&2; return 1 ;;
    esac

    local _v
    pulse_testbed_saved_env=""
    for _v in $pulse_testbed_vars; do
        [ -z "${!_v+set}" ] || pulse_testbed_saved_env+="export $_v=$(printf '%q' "${!_v}"); "
    done
    pulse_testbed_dir="$(mktemp -d)"
    mkdir -p -m 700 "$pulse_testbed_dir/xdg" "$pulse_testbed_dir/home"
    export XDG_RUNTIME_DIR="$pulse_testbed_dir/xdg" HOME="$pulse_testbed_dir/home"
    unset PULSE_SERVER

    {
        cat <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=mic_feed rate=48000 channels=1 channel_map=mono sink_properties='device.description="Mic Feed"'
load-module module-remap-source master=mic_feed.monitor source_name=test_mic channels=1 channel_map=mono source_properties='device.description="Test Microphone"'
PA
        [ "$_cable" = 0 ] || cat <<'PA'
load-module module-null-sink sink_name=cable_in rate=48000 sink_properties='device.description="CABLE Input"'
load-module module-remap-source master=cable_in.monitor source_name=cable_out source_properties='device.description="CABLE Output"'
PA
        cat <<'PA'
load-module module-null-sink sink_name=speakers rate=48000 sink_properties='device.description="Speakers"'
set-default-source test_mic
set-default-sink speakers
PA
    } > "$pulse_testbed_dir/testbed.pa"

    pulseaudio -n -F "$pulse_testbed_dir/testbed.pa" --daemonize=no --exit-idle-time=-1 \
        --log-target=file:"$pulse_testbed_dir/pulse.log" > "$pulse_testbed_dir/pulse.out" 2>&1 < /dev/null &
    pulse_testbed_pid=$!
    local _
    for _ in $(seq 100); do pactl info > /dev/null 2>&1 && break; sleep 0.05; done
    if ! pactl info > /dev/null 2>&1; then
        echo "pulse_testbed: PulseAudio did not start:" >&2
        cat "$pulse_testbed_dir/pulse.out" "$pulse_testbed_dir/pulse.log" >&2
        pulse_testbed_stop
        return 1
    fi

    mkdir -p "$pulse_testbed_dir/scratch"
    export TVX_PULSE_TESTBED=1 TVX_E2E_DIR="$pulse_testbed_dir/scratch"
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
    if [ -n "$pulse_testbed_pid" ]; then
        kill "$pulse_testbed_pid" 2>/dev/null
        wait "$pulse_testbed_pid" 2>/dev/null
        pulse_testbed_pid=""
    fi
    if [ -n "$pulse_testbed_dir" ]; then
        rm -rf "$pulse_testbed_dir"
        pulse_testbed_dir=""
        unset $pulse_testbed_vars
        eval "$pulse_testbed_saved_env"
    fi
    return 0
}
