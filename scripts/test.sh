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
# ccache is used when it is installed. TVX_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${TVX_JOBS:-$(nproc)}"
export TVX_JOBS="$jobs"
cd "$top"

bash scripts/setup.sh

if [ -f scripts/check-layers.sh ]; then
    echo "== layer check"
    bash scripts/check-layers.sh
fi

echo "== format check"
git ls-files '*.cpp' '*.h' | grep -v '^third_party/' | xargs clang-format --dry-run --Werror

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Every test without a server (the window tests, label "xvfb", apart: they need a display), then
# the "pulse" tests on the test bed.
run_both_ways() {
    (bash scripts/no_server.sh bash -c 'cd "$0" && ctest --output-on-failure --no-tests=error -j "$1" -LE xvfb' "$1" "$jobs")
    # Each of the two scripts runs its tests on the PulseAudio test bed, then on the PipeWire one.
    bash tests/engine/audio/pulse_e2e.sh "$1"
    # The virtual microphone page creates the cable pair on a server that has none yet.
    bash tests/ui/mainpages/pulse/pulse_cable.sh "$1"
}

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j "$jobs"

echo "== tests, no sound server, then on the PulseAudio test bed"
run_both_ways build

echo "== window tests on a virtual display, no sound server"
bash scripts/no_server.sh xvfb-run -a bash -c 'cd "$0" && ctest --output-on-failure --no-tests=error -L xvfb' build

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTVX_SANITIZE=ON -DTVX_BUILD_BENCH=OFF \
      "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
run_both_ways build-asan

echo "== ThreadSanitizer"
bash scripts/tsan.sh

echo "== fuzzing"
bash scripts/fuzz.sh

echo "== all tests passed"
