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

# shellcheck source=../../../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"
trap pulse_testbed_stop EXIT
pulse_testbed_start --no-cable || exit 1

TVX_PRIVATE_PULSE=1 "$tests"
