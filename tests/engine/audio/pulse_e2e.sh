#!/usr/bin/env bash
# Runs every test that needs a sound server (ctest label "pulse": the PulseAudio device type,
# the engine's end-to-end test, and what later layers add) inside each private headless test bed
# of tests/support/pulse_testbed.sh in turn, PulseAudio and PipeWire, stopping each by its pids.
#
#   tests/engine/audio/pulse_e2e.sh [BUILD_DIR] [bench]      (default: build)
#
# TVX_SOUND_SERVERS names the beds (default "pulseaudio pipewire"). With "bench", the engine's
# measured microphone-to-cable delay on each bed is reported (tvx_engine_bench) instead of
# running the tests. In a ThreadSanitizer build the tests run with the one suppression file of
# every ThreadSanitizer stage.
#
# Every test judges its first run: none is run again after a failure. A test that passed only on
# a second try would say nothing of the first, and a path that breaks now and then would pass.
# A test that changes the bed puts it back even when it fails, so the next one starts from the
# bed as started.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)" || exit 1

# shellcheck source=../../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"
trap pulse_testbed_stop EXIT

if grep -q '^TVX_TSAN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/support/tsan.supp"
fi

status=0
for server in ${TVX_SOUND_SERVERS:-pulseaudio pipewire}; do
    echo "== the \"pulse\" tests on the $server test bed"
    export TVX_SOUND_SERVER="$server"; pulse_testbed_start || { status=1; continue; }
    if [ "${2:-}" = bench ]; then
        "$build/bench/tvx_engine_bench" --benchmark_filter=PulseTestBed || status=1
    else
        # One at a time: the tests share the test bed's devices.
        (cd "$build" && ctest -L pulse --output-on-failure --no-tests=error) || status=1
    fi
    pulse_testbed_stop
done
exit $status
