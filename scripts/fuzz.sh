#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/CMakeLists.txt, tvx_add_fuzz_target) with clang, every
# library instrumented, and runs each for its share of a bounded time on a copy of its seed
# corpus (the committed corpus stays as it is). Exits non-zero when a fuzzer finds a crash, a
# leak, a sanitizer report or a hang; the input that triggered it is kept in
# <build dir>/fuzz-artifacts/<target>/. All targets run even when one fails.
#
# Usage: scripts/fuzz.sh [seconds | --build-only]
#   seconds          total run time, default 120 (or FUZZ_SECONDS); each target gets an equal
#                    share, at least 10 s
#   --build-only     configure and build, run nothing
#   FUZZ_TARGETS     run only these targets (names separated by spaces)
#   FUZZ_BUILD_DIR   build folder, default build-fuzz in the repository
#   FUZZ_WITH_TESTS  1: build every test in the same folder too (they run without libFuzzer, with
#                    ASan and UBSan: scripts/test.sh runs its sanitizer stage from this build)
#   FUZZ_JOBS        parallel compile jobs, default TVX_JOBS or all cores
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_only=0
if [ "${1:-}" = --build-only ]; then
    build_only=1
    shift
fi
seconds=${1:-${FUZZ_SECONDS:-120}}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-${TVX_JOBS:-$(nproc)}}
with_tests=OFF
[ "${FUZZ_WITH_TESTS:-0}" != 1 ] || with_tests=ON

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "fuzz.sh: run time must be a whole number of seconds, not '$seconds'" >&2
    exit 2
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 and line tables only (-g1): what the sanitizers need for exact reports with file and line,
# and they compile faster than -O2 with full debug information.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_FUZZ=ON \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DTVX_BUILD_TESTS="$with_tests" -DTVX_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
if [ "$build_only" = 1 ] && [ "$with_tests" = ON ]; then
    cmake --build "$build" --parallel "$jobs"
    exit 0
fi

list="$build/fuzz-targets.txt"
targets=()
while IFS=$'\t' read -r name _ _ _; do
    if [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]]; then
        targets+=("$name")
    fi
done < "$list"
if [ "${#targets[@]}" -eq 0 ]; then
    echo "fuzz.sh: no fuzz target to run (FUZZ_TARGETS='${FUZZ_TARGETS:-}')" >&2
    exit 2
fi
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"
[ "$build_only" = 0 ] || exit 0

share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 10 ] || share=10

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
while IFS=$'\t' read -r name exe corpus maxlen; do
    [[ " ${targets[*]} " == *" $name "* ]] || continue
    mkdir -p "$work/$name" "$build/fuzz-artifacts/$name"
    [ "$corpus" = "-" ] || cp -R "$corpus/." "$work/$name/"
    echo "fuzz.sh: running $name for $share s on $(ls "$work/$name" | wc -l) seed inputs"
    status=0
    "$exe" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len="$maxlen" \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name/" \
        "$work/$name" > "$work/$name.log" 2>&1 || status=$?
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$work/$name.log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$work/$name.log" >&2
        echo "fuzz.sh: $name failed (exit $status); reproducer in $build/fuzz-artifacts/$name" >&2
        ls -l "$build/fuzz-artifacts/$name" >&2 || true
        failed+=("$name")
    fi
done < "$list"

if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz.sh: failures in ${failed[*]}" >&2
    exit 1
fi
echo "fuzz.sh: no failure in ${#targets[@]} targets, $share s each"
