#!/usr/bin/env bash
# The virtual microphone page's cable-pair test against each private headless test bed in turn
# (PulseAudio, then PipeWire), each with a microphone and speakers but no cable yet; every
# server is stopped by its pids afterwards.
#
#   tests/ui/mainpages/pulse/pulse_cable.sh [BUILD_DIR]      (default: build)
#
# TVX_SOUND_SERVERS names the beds (default "pulseaudio pipewire").
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
tests="$build/tests/tvx_ui_mainpages_tests_pulse"
[ -x "$tests" ] || { echo "missing $tests (build tvx_ui_mainpages_tests_pulse first)" >&2; exit 1; }

# shellcheck source=../../../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"
trap pulse_testbed_stop EXIT

status=0
for server in ${TVX_SOUND_SERVERS:-pulseaudio pipewire}; do
    echo "== the cable-pair test on the $server test bed"
    export TVX_SOUND_SERVER="$server"; pulse_testbed_start --no-cable || { status=1; continue; }
    TVX_PRIVATE_PULSE=1 "$tests" || status=1
    pulse_testbed_stop
done
exit $status
