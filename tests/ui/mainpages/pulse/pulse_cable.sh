#!/usr/bin/env bash
# The virtual microphone page's cable-pair test against a private headless PulseAudio that has
# a microphone and speakers but no cable yet; the daemon is stopped by its pid afterwards.
#
#   tests/ui/mainpages/pulse/pulse_cable.sh [BUILD_DIR]      (default: build)
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
tests="$build/tests/tvx_ui_mainpages_tests_pulse"
[ -x "$tests" ] || { echo "missing $tests (build tvx_ui_mainpages_tests_pulse first)" >&2; exit 1; }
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

mkdir -p -m 700 "$work/xdg" "$work/home"
export XDG_RUNTIME_DIR="$work/xdg" HOME="$work/home"
unset PULSE_SERVER

cat > "$work/testbed.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=mic_feed rate=48000 channels=1 channel_map=mono sink_properties='device.description="Mic Feed"'
load-module module-remap-source master=mic_feed.monitor source_name=test_mic channels=1 channel_map=mono source_properties='device.description="Test Microphone"'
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

TVX_PRIVATE_PULSE=1 "$tests"
