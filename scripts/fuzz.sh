#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/CMakeLists.txt, tvx_add_fuzz_target) with clang, every
# library instrumented, and runs each for its share of a bounded time on a copy of its seed
# corpus (the committed corpus stays as it is). Exits non-zero when a fuzzer finds a crash, a
# leak, a sanitizer report or a hang; the input that triggered it is kept in
# <build dir>/fuzz-artifacts/<target>/. All targets run even when one fails.
#
# Usage: scripts/fuzz.sh [seconds]
#   seconds          total run time, default 120 (or FUZZ_SECONDS); each target gets an equal
#                    share, at least 10 s
#   FUZZ_TARGETS     run only these targets (names separated by spaces)
#   FUZZ_BUILD_DIR   build folder, default build-fuzz in the repository
#   FUZZ_JOBS        parallel compile jobs, default TVX_JOBS or all cores
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-120}}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-${TVX_JOBS:-$(nproc)}}

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "fuzz.sh: run time must be a whole number of seconds, not '$seconds'" >&2
    exit 2
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVX_FUZZ=ON \
    -DTVX_BUILD_TESTS=OFF -DTVX_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null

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
