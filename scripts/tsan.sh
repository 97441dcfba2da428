#!/usr/bin/env bash
# Builds the hand-over buffer tests and the engine tests with ThreadSanitizer and runs them.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_TSAN=ON -DTVX_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target tvx_engine_core_tests tvx_engine_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build-tsan/tests/tvx_engine_core_tests --gtest_filter='*Handover*:*ThreeSlot*:*AdaptiveFifo*:*Fifo*'
build-tsan/tests/tvx_engine_tests --gtest_filter='*Engine*:*Handover*:*Playback*:*Recorder*'
