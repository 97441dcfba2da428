#!/usr/bin/env bash
# Builds the libFuzzer target of the update verification with clang and runs it for a bounded
# time on a copy of the seed corpus (fuzz/corpus stays as committed). Exits non-zero when the
# fuzzer finds a crash, a leak, a sanitizer report or a hang; the input that triggered it is
# kept in <build dir>/fuzz-artifacts.
#
# Usage: scripts/fuzz.sh [seconds]
#   seconds          run time, default 60 (or FUZZ_SECONDS)
#   FUZZ_BUILD_DIR   build folder, default build-fuzz in the repository
#   FUZZ_JOBS        parallel compile jobs, default 2
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-2}

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "fuzz.sh: run time must be a whole number of seconds, not '$seconds'" >&2
    exit 2
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_FUZZ=ON -DTVX_WITH_JUCE=OFF \
    -DTVX_BUILD_TESTS=OFF -DTVX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target tvx_verify_fuzz --parallel "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$build/fuzz-artifacts"
cp -R "$root/fuzz/corpus/." "$work/corpus/"

echo "fuzz.sh: running tvx_verify_fuzz for $seconds s on $(ls "$work/corpus" | wc -l) seed inputs"
status=0
"$build/fuzz/tvx_verify_fuzz" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" \
    "$work/corpus" || status=$?

if [ "$status" -ne 0 ]; then
    echo "fuzz.sh: tvx_verify_fuzz failed (exit $status); reproducer in $build/fuzz-artifacts" >&2
    ls -l "$build/fuzz-artifacts" >&2 || true
    exit "$status"
fi
echo "fuzz.sh: no failure in $seconds s"
