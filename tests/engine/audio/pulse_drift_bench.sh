#!/usr/bin/env bash
# The microphone-to-cable path over a take of minutes, on each private test bed (PulseAudio, then
# PipeWire). A benchmark: it prints figures and judges nothing.
#
#   tests/engine/audio/pulse_drift_bench.sh [BUILD_DIR] [SECONDS] [HEADLESS...]
#                                               (default: build, 600, BUILD_DIR/tools/tvx_headless)
#
# Per take, a tvx_headless runs the default preset from "Test Microphone" to "CABLE Input" while
# speech is played into "Mic Feed" for SECONDS, and BUILD_DIR/tests/tvx_path_recorder records
# "Test Microphone" and "CABLE Output". Printed per minute of the take:
#   - the path by the stamps: from the moment the server says "Test Microphone" captured a piece
#     of speech to the moment it says "CABLE Output" captured it (what a listener waits). That
#     holds the cable's own hop from "CABLE Input" to "CABLE Output", -1 to 0 ms on both beds
#     (tvx_path_recorder --noise-into): not measured here, as one more stream into "CABLE Input"
#     changes how fast that null sink runs on PulseAudio (+1400 to +1800 ppm with a second
#     stream of 480-sample blocks against +240 without);
#   - the lag by the sample counts: the same, counted in samples of the two recordings (what a
#     program that records "CABLE Output" and counts its samples sees). On the PulseAudio bed
#     the two null sinks run at different rates (below), so this lag grows by the difference
#     however the program keeps its path;
#   - the figure tvx_headless printed (median of the minute) and its dropouts at the minute's end;
# and per take the clock of each end: how many samples a second, in ppm above 48000, each
# source delivered against the moments the server stamped them.
# With several HEADLESS binaries (another build, for a side-by-side), they take turns on the same
# test bed, one take each. TVX_SOUND_SERVERS names the beds (default "pulseaudio pipewire").
# TVX_DRIFT_BENCH_DIR keeps each take's files there (the recorder's lag of every segment, what
# tvx_headless printed, time-stamped) instead of removing them.
# Memory: about 25 MB per minute of the take for the recorder.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)" || exit 1
seconds="${2:-600}"
shift 2 2> /dev/null || shift $#
headless_list=("$@")
[ ${#headless_list[@]} -gt 0 ] || headless_list=("$build/tools/tvx_headless")
recorder="$build/tests/tvx_path_recorder"
[ -x "$recorder" ] || { echo "missing $recorder (build the tests first)" >&2; exit 1; }
for h in "${headless_list[@]}"; do
    [ -x "$h" ] || { echo "missing $h" >&2; exit 1; }
done
for tool in paplay sox; do
    command -v "$tool" > /dev/null || { echo "pulse_drift_bench: $tool is not installed" >&2; exit 1; }
done
case "$seconds" in '' | *[!0-9]* | 0) echo "SECONDS must be a whole number above 0" >&2; exit 1 ;; esac

# shellcheck source=../../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"

child_pids=""
# SIGTERM: background jobs of a script ignore SIGINT; tvx_headless, paplay and the recorder end
# cleanly on it.
stop_pids() {
    local pid
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "$@"; do
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}
cleanup() {
    # shellcheck disable=SC2086
    stop_pids $child_pids
    child_pids=""
    pulse_testbed_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Prefixes each line with the time, so each figure falls in its minute.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }

# One take: $1 the tvx_headless, $2 a folder for its files.
take() {
    local headless="$1" out="$2" recorder_pid engine_pid player_pid
    mkdir -p "$out"
    "$recorder" --seconds="$seconds" --segments "Test Microphone" "CABLE Output" > "$out/recorder.txt" 2> "$out/recorder.err" &
    recorder_pid=$!
    child_pids="$recorder_pid"
    sleep 0.5
    date +%s.%N > "$out/start"
    "$headless" --input="Test Microphone" --cable="CABLE Input" --seconds=$((seconds + 5)) > >(stamp > "$out/engine.log") 2> "$out/engine.err" &
    engine_pid=$!
    paplay -d mic_feed "$speech" &
    player_pid=$!
    child_pids+=" $engine_pid $player_pid"
    wait "$recorder_pid"
    stop_pids "$player_pid" "$engine_pid"
    child_pids=""
    if grep -q '^minute' "$out/recorder.txt"; then
        awk -v start="$(cat "$out/start")" '
            FNR == NR {
                if ($1 == "minute") { sub(":", "", $2); stamps[$2] = $4; counts[$2] = $7; last = $2 + 0 }
                if ($1 == "clock") clocks = clocks "  " $0 "\n"
                next
            }
            match($0, /latency [-0-9.]+ ms/) {
                minute = int(($1 - start) / 60)
                split(substr($0, RSTART, RLENGTH), f, " ")
                figures[minute] = figures[minute] " " f[2]
                if (match($0, /dropouts [0-9]+/)) dropouts[minute] = substr($0, RSTART + 9, RLENGTH - 9)
            }
            function median(list,   n, v, i, j, t) {
                n = split(list, v, " ")
                for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
                return n == 0 ? "-" : (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2)
            }
            END {
                printf "  minute   path (stamps)   lag (counts)   figure   dropouts\n"
                for (m = 0; m <= last; m++)
                    printf "  %6d   %10s ms   %9s ms   %6s   %8s\n", m, stamps[m], counts[m], median(figures[m]), dropouts[m] == "" ? "-" : dropouts[m]
                printf "%s", clocks
            }' "$out/recorder.txt" "$out/engine.log"
    else
        echo "  no measurement:"
        cat "$out/recorder.txt" "$out/recorder.err" | sed 's/^/    /'
    fi
}

status=0
work="${TVX_DRIFT_BENCH_DIR:-}"
if [ -n "$work" ]; then mkdir -p "$work" || exit 1; else work="$(mktemp -d)"; fi
for server in ${TVX_SOUND_SERVERS:-pulseaudio pipewire}; do
    export TVX_SOUND_SERVER="$server"
    pulse_testbed_start || { status=1; continue; }
    if [ -z "${TVX_SPEECH_WAV:-}" ]; then
        echo "pulse_drift_bench: no speech (espeak-ng and sox make it)" >&2
        pulse_testbed_stop
        status=1
        continue
    fi
    # One player for the whole take: a new stream on "Mic Feed" every few seconds would make
    # the server shuffle its buffers each time.
    speech="$work/speech-$server.wav"
    sox "$TVX_SPEECH_WAV" "$speech" pad 0 0.5 repeat $((seconds / 6 + 10)) || { status=1; pulse_testbed_stop; continue; }
    n=0
    for headless in "${headless_list[@]}"; do
        n=$((n + 1))
        echo "== $server bed, ${seconds} s: $headless"
        take "$headless" "$work/$server-$n"
    done
    pulse_testbed_stop
done
[ -n "${TVX_DRIFT_BENCH_DIR:-}" ] || rm -rf "$work"
exit $status
