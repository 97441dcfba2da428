#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   - the layer check (scripts/check-layers.sh) and the format check;
#   - every test with no sound server reachable (so the no-server paths, such as the ALSA
#     fallback, run), then the tests with the ctest label "pulse" inside a private headless
#     PulseAudio (tests/support/pulse_testbed.sh): no test is skipped in both runs;
#   - the same two runs of every layer, JUCE layers included, built with AddressSanitizer and
#     UndefinedBehaviorSanitizer;
#   - the tests labelled "tsan" under ThreadSanitizer, both ways (scripts/tsan.sh);
#   - a bounded libFuzzer run of every fuzz target (scripts/fuzz.sh).
# Three builds, each of only what its stages run: the release build (build/), one clang build
# with ASan, UBSan and the fuzzers' coverage for both the sanitizer tests and the fuzzing
# (build-asan/), and the ThreadSanitizer build of the "tsan" tests (build-tsan/). Each stage
# prints its wall-clock and CPU time, and all of them are listed at the end.
# ccache is used when it is installed. TVX_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${TVX_JOBS:-$(nproc)}"
export TVX_JOBS="$jobs"
cd "$top"

# shellcheck source=stages.sh
source scripts/stages.sh
TVX_STAGE_SUMMARY=$(mktemp)
export TVX_STAGE_SUMMARY
started=$SECONDS
summary() {
    local status=$?
    echo "== time per stage (wall clock, CPU user+sys) with $jobs jobs:"
    cat "$TVX_STAGE_SUMMARY"
    echo "== in all: $(tvx_stage_format $((SECONDS - started))) wall"
    [ "$status" -eq 0 ] || echo "== FAILED in: ${tvx_stage_current:-setup}"
    rm -f "$TVX_STAGE_SUMMARY"
    return $status
}
trap summary EXIT

tvx_stage "setup (packages for running and testing)" bash scripts/setup.sh --test

if [ -f scripts/check-layers.sh ]; then
    tvx_stage "layer check" bash scripts/check-layers.sh
fi

format_check() {
    git ls-files '*.cpp' '*.h' | grep -v '^third_party/' | xargs clang-format --dry-run --Werror
}
tvx_stage "format check" format_check

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths relative to the clone, so another clone of the same sources (a CI run) finds the
    # objects this one compiled.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$top}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi

# Every test without a server (the window tests, label "xvfb", apart: they need a display), then
# the "pulse" tests on the test bed.
run_both_ways() {
    (bash scripts/no_server.sh bash -c 'cd "$0" && ctest --output-on-failure --no-tests=error -j "$1" -LE xvfb' "$1" "$jobs")
    # Each of the two scripts runs its tests on the PulseAudio test bed, then on the PipeWire one.
    bash tests/engine/audio/pulse_e2e.sh "$1"
    # The virtual microphone page creates the cable pair on a server that has none yet.
    bash tests/ui/mainpages/pulse/pulse_cable.sh "$1"
    # The screenshot mode loads nothing into a server, though the user keeps the cable pair.
    bash tests/program/screenshot_bed_run.sh "$1"
}

build_release() {
    # Tests and benchmarks on explicitly: scripts/run.sh leaves them out of build/ when their
    # packages are not installed.
    # Line tables only (-g1): file and line in every backtrace and profile, and less
    # compile time than full debug information, which counts on a 2-core machine.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_BUILD_TESTS=ON -DTVX_BUILD_BENCH=ON \
          "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
          "${launcher[@]}" >/dev/null
    cmake --build build -j "$jobs"
}
tvx_stage "build (release with debug information, benchmarks included)" build_release

tvx_stage "tests, no sound server, then on the PulseAudio and PipeWire test beds" run_both_ways build

tvx_stage "window tests on a virtual display, no sound server" \
    bash scripts/no_server.sh xvfb-run -a bash -c 'cd "$0" && ctest --output-on-failure --no-tests=error -L xvfb' build

# One clang build serves the ASan/UBSan tests and the fuzzing: every library is instrumented
# for both, the tests link without libFuzzer (scripts/fuzz.sh, FUZZ_WITH_TESTS).
export FUZZ_BUILD_DIR="$top/build-asan" FUZZ_WITH_TESTS=1
# An older build-asan/ was a gcc build; CMake cannot switch a build folder's compiler in place.
if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^TVX_FUZZ:BOOL=ON' build-asan/CMakeCache.txt; then
    rm -rf build-asan
fi
tvx_stage "build with AddressSanitizer and UndefinedBehaviorSanitizer (clang)" bash scripts/fuzz.sh --build-only
tvx_stage "AddressSanitizer and UndefinedBehaviorSanitizer tests, both ways" run_both_ways build-asan

# tsan.sh times its own three stages.
tvx_stage_current="ThreadSanitizer (scripts/tsan.sh)"
bash scripts/tsan.sh

tvx_stage "fuzzing" bash scripts/fuzz.sh

echo "== all tests passed"
