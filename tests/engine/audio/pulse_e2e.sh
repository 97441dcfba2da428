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
# A failing test is run up to three times: the test bed's null sinks very rarely stall for a
# moment, which shows up as a dropout (more often under ThreadSanitizer's slowdown). A test that
# changes the bed puts it back even when it fails, so the retry starts from the bed as started.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)" || exit 1

# shellcheck source=../../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"
trap pulse_testbed_stop EXIT

if grep -q '^TVX_TSAN:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/support/tsan.supp"
fi

# Reads ctest's output: every try of a test prints "Test #N: NAME ...<status>"; names the tests
# whose last try skipped after a try that did not pass, and fails when there is one.
pulse_e2e_skipped_after_failure() {
    awk '
        match($0, /Test +#[0-9]+: [^ ]+ /) {
            split(substr($0, RSTART, RLENGTH), f, " ")
            name = f[3]
            if ($0 ~ /\*\*\*Skipped/) last[name] = "skipped"
            else if ($0 ~ / Passed /) last[name] = "passed"
            else { last[name] = "failed"; failed[name] = 1 }
        }
        END {
            bad = 0
            for (name in last)
                if (last[name] == "skipped" && (name in failed)) {
                    print "== " name " failed, then skipped itself on a retry: counted as failed" > "/dev/stderr"
                    bad = 1
                }
            exit bad
        }' "$1"
}

status=0
for server in ${TVX_SOUND_SERVERS:-pulseaudio pipewire}; do
    echo "== the \"pulse\" tests on the $server test bed"
    export TVX_SOUND_SERVER="$server"; pulse_testbed_start || { status=1; continue; }
    if [ "${2:-}" = bench ]; then
        "$build/bench/tvx_engine_bench" --benchmark_filter=PulseTestBed || status=1
    else
        # One at a time: the tests share the test bed's devices.
        # A retry that skips proves nothing about the try that failed: ctest counts a skip as
        # passed, so a test whose last try skipped after an earlier one failed fails the stage.
        log="$(mktemp)"
        (cd "$build" && ctest -L pulse --output-on-failure --no-tests=error --repeat until-pass:3) | tee "$log"
        [ "${PIPESTATUS[0]}" = 0 ] || status=1
        pulse_e2e_skipped_after_failure "$log" || status=1
        rm -f "$log"
    fi
    pulse_testbed_stop
done
exit $status
