#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit tests of each
# layer, the format check, the DSP tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# the end-to-end audio tests on a headless PulseAudio, the hand-over and engine tests under
# ThreadSanitizer, and a bounded fuzzing run.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
cd "$top"

bash scripts/setup.sh

echo "== format check"
git ls-files '*.cpp' '*.h' | grep -v '^third_party/' | xargs clang-format --dry-run --Werror

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
(cd build && ctest --output-on-failure --no-tests=error -j "$jobs" -LE xvfb)

echo "== window tests on a virtual display"
(cd build && xvfb-run -a ctest --output-on-failure --no-tests=error -L xvfb)

echo "== end to end on a headless PulseAudio"
bash tests/engine/audio/pulse_e2e.sh build

echo "== DSP core tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTVX_SANITIZE=ON -DTVX_WITH_JUCE=OFF \
      -DTVX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure --no-tests=error -j "$jobs")

if [ -x scripts/tsan.sh ]; then
    echo "== ThreadSanitizer"
    bash scripts/tsan.sh
fi

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing"
    bash scripts/fuzz.sh
fi

echo "== all tests passed"
