#!/usr/bin/env bash
# The microphone-to-cable path of one or more builds side by side, on each private test bed
# (PulseAudio, then PipeWire). A benchmark: it prints figures and judges nothing.
#
#   tests/engine/audio/pulse_path_bench.sh BUILD_DIR [OTHER_BUILD_DIR ...]
#
# Every run starts BUILD/tools/tvx_headless from "Test Microphone" to "CABLE Input" (default
# preset) and takes two stretches of it:
#   - at rest: nothing else plays or records on the bed; the figure the program prints once a
#     second (median from 5 s on) and its dropouts by kind over the stretch;
#   - under the latency test's streams: the first build's tvx_engine_bench (or TVX_PATH_BENCH)
#     (PathOfARunningProgram) measures what the running program adds between "Test Microphone"
#     and "CABLE Input" with its four streams (a voice into "Mic Feed", noise into "CABLE
#     Input", recorders of "Test Microphone" and "CABLE Output"), take by take; beside it the
#     program's own figure over the measured stretches and its dropouts over the whole stretch.
# The builds take turns within each block size, so a machine whose load changes meets them
# alike. Settings from the environment:
#   TVX_SOUND_SERVERS      the beds (default "pulseaudio pipewire")
#   TVX_PATH_BLOCKS        block sizes (default "256 480 512")
#   TVX_PATH_ROUNDS        turns per build and block size (default 2)
#   TVX_PATH_REST_SECONDS  the stretch at rest (default 40)
#   TVX_PATH_TAKES         measured takes of 9 s under the streams (default 3)
#   TVX_PATH_KEEP          a folder that keeps every run's files (the program's printed lines)
# Pin the whole run to the cores it may use (taskset -c 2,3 bash ...): the beds' servers, the
# programs and the measurement all inherit them.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [OTHER_BUILD_DIR ...]" >&2; exit 2; }
builds=()
for b in "$@"; do
    dir="$(cd "$b" && pwd)" || exit 2
    [ -x "$dir/tools/tvx_headless" ] || { echo "missing $dir/tools/tvx_headless" >&2; exit 2; }
    builds+=("$dir")
done
bench="${TVX_PATH_BENCH:-${builds[0]}/bench/tvx_engine_bench}"
[ -x "$bench" ] || { echo "missing $bench (the first build measures unless TVX_PATH_BENCH names one)" >&2; exit 2; }
rest="${TVX_PATH_REST_SECONDS:-40}"
takes="${TVX_PATH_TAKES:-3}"
rounds="${TVX_PATH_ROUNDS:-2}"
for n in "$rest" "$takes" "$rounds"; do
    case "$n" in '' | *[!0-9]* | 0) echo "the seconds, takes and rounds are whole numbers above 0" >&2; exit 2 ;; esac
done

# shellcheck source=../../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"

engine_pid=""
cleanup() {
    if [ -n "$engine_pid" ]; then
        kill -TERM "$engine_pid" 2> /dev/null
        wait "$engine_pid" 2> /dev/null
        engine_pid=""
    fi
    pulse_testbed_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Prefixes each line with the time (seconds since the epoch).
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }

# One run: $1 build, $2 block size, $3 folder for its files. Prints one line.
run_once() {
    local build="$1" block="$2" out="$3" t_start t_rest
    mkdir -p "$out"
    "$build/tools/tvx_headless" --input="Test Microphone" --cable="CABLE Input" --buffer="$block" \
        --seconds=$((rest + 12 * takes + 15)) > >(stamp > "$out/engine.log") 2> "$out/engine.err" &
    engine_pid=$!
    t_start="$(date +%s.%N)"
    sleep "$rest"
    t_rest="$(date +%s.%N)"
    TVX_PATH_OF_A_RUNNING_PROGRAM=1 TVX_PATH_TAKES="$takes" "$bench" --benchmark_filter=PathOfARunningProgram \
        > "$out/takes.log" 2> "$out/takes.err"
    kill -TERM "$engine_pid" 2> /dev/null
    wait "$engine_pid" 2> /dev/null
    engine_pid=""
    python3 - "$out" "$t_start" "$t_rest" << 'PY'
import re, statistics, sys

out, t_start, t_rest = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
lines = []  # (time, fields, figure)
with open(out + "/engine.log") as f:
    for line in f:
        t, _, text = line.partition(" ")
        fields = {}
        for field in text.strip().split(" | "):
            m = re.fullmatch(r"([a-z][a-z ]*?) (\d+)", field)
            if m:
                fields[m.group(1)] = int(m.group(2))
        m = re.search(r"latency (-?[0-9.]+) ms", text)
        if fields and m:
            lines.append((float(t), fields, float(m.group(1))))

takes = []
with open(out + "/takes.log") as f:
    for line in f:
        m = re.match(r"take \d+: measured (\S+) ms .* from (\S+) to (\S+)", line)
        if m:
            takes.append((float(m.group(1)), float(m.group(2)), float(m.group(3))))

def counts(a, b):
    """Dropouts by kind from the last line before a to the last line before b."""
    first = [fl for t, fl, _ in lines if t <= a]
    last = [fl for t, fl, _ in lines if t <= b]
    if not last:
        return "none printed"
    start, end = (first[-1] if first else {}), last[-1]
    kinds = [k for k in end if k not in ("load",)]
    return ", ".join("%s +%d" % (k, end[k] - start.get(k, 0)) for k in kinds)

def median(values):
    return statistics.median(values) if values else float("nan")

rest_figures = [fig for t, _, fig in lines if t_start + 5 <= t <= t_rest]
settled = t_start + 5  # the start itself (the servers hand over backlogs then) is counted apart
take_figures = [fig for t, _, fig in lines for _, a, b in takes if a <= t <= b]
measured = [m for m, _, _ in takes if m == m]
t_end = max([b for _, _, b in takes] or [t_rest])
print("start: %s | rest: figure %.1f ms (%.1f to %.1f), %s | streams: measured %.1f ms (takes %s), figure %.1f ms, %s"
      % (counts(t_start, settled), median(rest_figures), min(rest_figures or [float("nan")]), max(rest_figures or [float("nan")]), counts(settled, t_rest),
         median(measured), " ".join("%.1f" % m for m in measured) or "none", median(take_figures), counts(t_rest, t_end)))
PY
    grep -v "^Echtzeit\|^Real-time" "$out/engine.err" | sed 's/^/    engine: /'
    if [ -n "${TVX_PATH_KEEP:-}" ]; then mkdir -p "$TVX_PATH_KEEP" && cp -r "$out" "$TVX_PATH_KEEP/$TVX_SOUND_SERVER-$(basename "$out")"; fi
    grep -i "error\|fail" "$out/takes.err" "$out/takes.log" 2> /dev/null | sed 's/^/    measurement: /'
}

status=0
for server in ${TVX_SOUND_SERVERS:-pulseaudio pipewire}; do
    export TVX_SOUND_SERVER="$server"
    pulse_testbed_start || { status=1; continue; }
    echo "== $server test bed, $rest s at rest, $takes takes under the streams, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    for block in ${TVX_PATH_BLOCKS:-256 480 512}; do
        for round in $(seq "$rounds"); do
            for i in "${!builds[@]}"; do
                printf '%s, %s samples, %s, turn %d: ' "$server" "$block" "${builds[$i]}" "$round"
                run_once "${builds[$i]}" "$block" "$pulse_testbed_dir/run-$block-$round-$i"
            done
        done
    done
    pulse_testbed_stop
done
exit $status
