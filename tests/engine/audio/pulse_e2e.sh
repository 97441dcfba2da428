#!/usr/bin/env bash
# Runs every test that needs a sound server (ctest label "pulse": the PulseAudio device type,
# the engine's end-to-end test, and what later layers add) inside the private headless
# PulseAudio of tests/support/pulse_testbed.sh, then stops the daemon by its pid.
#
#   tests/engine/audio/pulse_e2e.sh [BUILD_DIR] [bench]      (default: build)
#
# With "bench", the engine's measured microphone-to-cable delay on the test bed is reported
# (tvx_engine_bench) instead of running the tests. In a ThreadSanitizer build the tests run
# with the one suppression file of every ThreadSanitizer stage.
#
# A failing test is run up to three times: the test bed's null sinks very rarely stall for a
# moment, which shows up as a dropout (more often under ThreadSanitizer's slowdown).
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)" || exit 1

# shellcheck source=../../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"
trap pulse_testbed_stop EXIT
pulse_testbed_start || exit 1

if grep -q '^TVX_TSAN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/support/tsan.supp"
fi

if [ "${2:-}" = bench ]; then
    "$build/bench/tvx_engine_bench" --benchmark_filter=PulseTestBed
    exit $?
fi

# One at a time: the tests share the test bed's devices.
cd "$build" && ctest -L pulse --output-on-failure --no-tests=error --repeat until-pass:3
