#!/usr/bin/env bash
# Builds every test executable with the ctest label "tsan" with ThreadSanitizer and runs them
# twice: once with no sound server reachable, once inside each private test bed, PulseAudio and PipeWire (the
# "pulse" tests among them). Both runs use the one suppression file tests/support/tsan.supp.
#
# A suite joins with `tvx_add_test_suite(... LABELS tsan)` in tests/CMakeLists.txt; tests in a
# "threads" sub-folder of a suite join on their own.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${TVX_JOBS:-$(nproc)}"
cd "$top"
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# shellcheck source=stages.sh
source scripts/stages.sh

# Only the "tsan" executables and what they link; line tables only (-g1) are enough for the
# reports' file and line and compile faster than full debug information.
build_tsan() {
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_TSAN=ON -DTVX_BUILD_BENCH=OFF \
          "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
          "${launcher[@]}" >/dev/null
    cmake --build build-tsan -j "$jobs" --target tvx_tests_tsan
}
tvx_stage "ThreadSanitizer build (the \"tsan\" tests)" build_tsan
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/support/tsan.supp"

tvx_stage "ThreadSanitizer, no sound server" \
    bash scripts/no_server.sh bash -c 'cd build-tsan && ctest -L tsan --output-on-failure --no-tests=error -j "$0"' "$jobs"

tvx_stage "ThreadSanitizer, on the PulseAudio and PipeWire test beds" bash tests/engine/audio/pulse_e2e.sh build-tsan
