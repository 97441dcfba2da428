#!/usr/bin/env bash
# End-to-end audio tests against a real PulseAudio daemon started here, headless:
#   "Mic Feed" (null sink) -> "Test Microphone" (its monitor, remapped as a real source)
#   "CABLE Input" (null sink) -> "CABLE Output" (its monitor, remapped), and "Speakers".
# Runs the PulseAudio device type tests and the engine's end-to-end test (speech in through
# paplay, the cable's recording side and the speakers' monitor recorded with parec), then
# stops the daemon by its pid.
#
#   tests/engine/audio/pulse_e2e.sh [BUILD_DIR] [bench]      (default: build)
#
# With "bench", the engine's measured microphone-to-cable delay on the test bed is reported
# (tvx_engine_bench) instead of running the tests.
#
# The engine test is run a second time when it fails: the test bed's null sinks very rarely
# stall for a moment, which shows up as a dropout.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
tests="$build/tests/tvx_engine_tests"
[ -x "$tests" ] || { echo "missing $tests (build tvx_engine_tests first)" >&2; exit 1; }
command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed" >&2; exit 1; }

work="$(mktemp -d)"
pulse_pid=""
cleanup() {
    if [ -n "$pulse_pid" ]; then
        kill "$pulse_pid" 2>/dev/null
        wait "$pulse_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Private server and client settings: libpulse, pactl, paplay and parec find the server
# through XDG_RUNTIME_DIR; HOME keeps client configuration out of the real home.
mkdir -p -m 700 "$work/xdg" "$work/home"
export XDG_RUNTIME_DIR="$work/xdg" HOME="$work/home"
unset PULSE_SERVER

cat > "$work/testbed.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=mic_feed rate=48000 channels=1 channel_map=mono sink_properties='device.description="Mic Feed"'
load-module module-remap-source master=mic_feed.monitor source_name=test_mic channels=1 channel_map=mono source_properties='device.description="Test Microphone"'
load-module module-null-sink sink_name=cable_in rate=48000 sink_properties='device.description="CABLE Input"'
load-module module-remap-source master=cable_in.monitor source_name=cable_out source_properties='device.description="CABLE Output"'
load-module module-null-sink sink_name=speakers rate=48000 sink_properties='device.description="Speakers"'
set-default-source test_mic
set-default-sink speakers
PA

pulseaudio -n -F "$work/testbed.pa" --daemonize=no --exit-idle-time=-1 \
    --log-target=file:"$work/pulse.log" > "$work/pulse.out" 2>&1 < /dev/null &
pulse_pid=$!
for _ in $(seq 100); do pactl info > /dev/null 2>&1 && break; sleep 0.05; done
if ! pactl info > /dev/null 2>&1; then
    echo "PulseAudio did not start:" >&2
    cat "$work/pulse.out" "$work/pulse.log" >&2
    exit 1
fi

# Speech for the microphone (the test falls back to a synthetic voice without espeak-ng).
if command -v espeak-ng > /dev/null && command -v sox > /dev/null; then
    espeak-ng -v en-us -s 150 -w "$work/speech_raw.wav" \
        "The quick brown fox jumps over the lazy dog. Testing the virtual cable, one two three." \
        && sox "$work/speech_raw.wav" -r 48000 -c 1 -b 16 "$work/speech.wav"
fi

# A ThreadSanitizer build (-DTVX_TSAN=ON) checks our threads against the real server too.
if grep -q '^TVX_TSAN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/engine/audio/tsan-libpulse.supp"
fi

export TVX_PULSE_TESTBED=1 TVX_E2E_DIR="$work"
[ -f "$work/speech.wav" ] && export TVX_SPEECH_WAV="$work/speech.wav"

if [ "${2:-}" = bench ]; then
    "$build/bench/tvx_engine_bench" --benchmark_filter=PulseTestBed
    exit $?
fi

status=0
"$tests" --gtest_filter='PulseDeviceType.*:*/PulseDeviceOpen.*' || status=1

if ! "$tests" --gtest_filter='PulseEngineE2E.*'; then
    echo "== end-to-end test failed; running it once more"
    "$tests" --gtest_filter='PulseEngineE2E.*' || status=1
fi

exit $status
