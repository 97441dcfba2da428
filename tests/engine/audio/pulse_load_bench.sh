#!/usr/bin/env bash
# How the engine holds up under CPU load, on each private test bed (PulseAudio, then PipeWire).
# A benchmark: it prints figures and judges nothing.
#
#   tests/engine/audio/pulse_load_bench.sh [BUILD_DIR] [SECONDS]     (default: build, 60)
#
# For every run, build/tools/tvx_headless runs the default preset from "Test Microphone" to
# "CABLE Input" while speech is played into "Mic Feed" for SECONDS; parec records the left
# channel of "CABLE Output" and, as a witness of what reached the engine, "Test Microphone".
# Printed per run:
#   - silent 10 ms windows of the cable recording (below -80 dBFS) where the microphone had
#     speech (above -40 dBFS in the aligned window and both neighbours), and the same for the
#     microphone recording against the played file (gaps of the test bed's feed, not the engine);
#     and the breaks of the feed finer than that: runs of 1.3 ms and more of digital silence
#     inside speech on the microphone (PipeWire's bed inserts whole 5.3 ms quanta of silence into
#     "Mic Feed" now and then), with the cable's silent windows that fall on one (the engine only
#     passed such a break on; its own inputs match the microphone's recording sample for sample);
#   - the engine's own counters as tvx_headless prints them once a second (underruns, dropouts
#     and whatever else it counts), at the end and how far they rose during the speech;
#   - the latency it reported during the speech: min / median / max, and the median against
#     the idle run's;
#   - the machine's own stalls: on every core the run may use, a witness thread at real-time
#     priority asks to wake every 2 ms and notes each time it woke 5 ms late or more. On a
#     virtual machine whose cores the host holds now and then, no buffer the servers and the
#     engine keep at their usual size outlasts such a stall; the line says how many stalls
#     there were and how many dropouts came in a second that had one.
# The runs (TVX_LOAD_BENCH_RUNS, default "idle:granted load:granted load:refused"):
#   idle      nothing else runs;
#   load      one busy process per core (nproc), at normal priority, for the whole run;
#   granted   real-time scheduling may be granted: run as root (or with RLIMIT_RTPRIO above 0);
#   refused   real-time scheduling is denied: RLIMIT_RTPRIO 0, CAP_SYS_NICE dropped from the
#             process (setpriv), and TVX_NO_REALTIME=1 so the engine does not ask for it.
# TVX_SOUND_SERVERS names the beds (default "pulseaudio pipewire").
# Aim: no silent window and a median latency within 5 ms of the idle median at full load.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)" || exit 1
seconds="${2:-60}"
headless="$build/tools/tvx_headless"
[ -x "$headless" ] || { echo "missing $headless (build tvx_headless first)" >&2; exit 1; }
for tool in parec paplay sox python3 setpriv; do
    command -v "$tool" > /dev/null || { echo "pulse_load_bench: $tool is not installed" >&2; exit 1; }
done
case "$seconds" in '' | *[!0-9]* | 0) echo "SECONDS must be a whole number above 0" >&2; exit 1 ;; esac

# shellcheck source=../../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"

busy_pids=""
child_pids=""
# SIGTERM: background jobs of a script ignore SIGINT; parec and tvx_headless end cleanly on it.
stop_pids() {
    local pid
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "$@"; do
        for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
}
cleanup() {
    # shellcheck disable=SC2086
    stop_pids $busy_pids $child_pids
    busy_pids="" child_pids=""
    pulse_testbed_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_busy() {
    local _
    for _ in $(seq "$(nproc)"); do
        (while :; do :; done) &
        busy_pids+=" $!"
    done
}

# Prefixes each line with the time, so the figures can be taken from the speech only.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }

# The stall witness of one core: $1 core, $2 file. Prints "time lateness" (seconds, wall clock
# like stamp) for every wake-up 5 ms late or more. At real-time priority where that is allowed,
# so that it measures the machine and not the load next to it.
stall_witness() {
    local core="$1" file="$2" rt=()
    [ "$rt_possible" = yes ] && rt=(chrt -f 50)
    taskset -c "$core" "${rt[@]}" python3 -c '
import sys, time
period, late_from = 0.002, 0.005
due = time.monotonic() + period
with open(sys.argv[1], "w", buffering=1) as out:
    while True:
        time.sleep(max(0.0, due - time.monotonic()))
        now = time.monotonic()
        if now - due >= late_from:
            out.write("%.6f %.4f\n" % (time.time(), now - due))
        due = max(due + period, now)
' "$file" &
    child_pids+=" $!"
}

rt_possible="no"
chrt -f 1 true 2> /dev/null && rt_possible="yes"

# One run: $1 idle|load, $2 granted|refused, $3 folder for its files, $4 the line's label.
# Prints one line of figures and leaves the latency median in $3/median. Not run in a subshell:
# the EXIT trap must know every pid it started.
run_once() {
    local load="$1" rt="$2" out="$3" label="$4" engine_pid cable_pid mic_pid player_pid t_start t_end
    mkdir -p "$out"
    local args=(--input="Test Microphone" --cable="CABLE Input" --seconds=$((seconds + 8)))
    if [ "$rt" = refused ]; then
        (ulimit -r 0 && export TVX_NO_REALTIME=1 && exec setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice \
            "$headless" "${args[@]}") > >(stamp > "$out/engine.log") 2> "$out/engine.err" &
    else
        "$headless" "${args[@]}" > >(stamp > "$out/engine.log") 2> "$out/engine.err" &
    fi
    engine_pid=$!
    child_pids="$engine_pid"
    local core witnesses=""
    for core in $(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))'); do
        stall_witness "$core" "$out/stalls-$core"
        witnesses+=" $!"
    done
    sleep 3 # the test bed's null sinks wake up to a new stream only after up to 2 s
    [ "$load" = load ] && start_busy
    sleep 1
    parec -d cable_out --channel-map=front-left --channels=1 --rate=48000 --format=float32le --raw \
        --latency-msec=20 "$out/cable.f32" &
    cable_pid=$!
    parec -d test_mic --channel-map=mono --channels=1 --rate=48000 --format=float32le --raw \
        --latency-msec=20 "$out/microphone.f32" &
    mic_pid=$!
    child_pids+=" $cable_pid $mic_pid"
    sleep 0.5
    t_start="$(date +%s.%N)"
    paplay -d mic_feed "$speech" &
    player_pid=$!
    child_pids+=" $player_pid"
    wait "$player_pid"
    t_end="$(date +%s.%N)"
    sleep 0.7
    stop_pids "$cable_pid" "$mic_pid"
    # shellcheck disable=SC2086
    stop_pids $busy_pids
    busy_pids=""
    stop_pids "$engine_pid"
    # shellcheck disable=SC2086
    stop_pids $witnesses
    child_pids=""
    printf '%s: ' "$label"
    python3 - "$out" "$speech" "$t_start" "$t_end" "${idle_median:-}" << 'PY'
import array, math, re, statistics, sys, wave

out, speech, t_start, t_end = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
idle = float(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5] else None
W = 480  # 10 ms at 48 kHz
LOUD, SILENT = 0.01, 1.0e-4  # -40 dBFS, -80 dBFS

def envelope(samples):
    return [math.sqrt(sum(v * v for v in samples[i * W:(i + 1) * W]) / W) for i in range(len(samples) // W)]

def raw(path):
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 4 * 4])
    return samples

def recording(path):
    return envelope(raw(path))

def feed_gaps(samples, env):
    """The 10 ms windows in which the feed itself broke off inside speech: a run of 64 samples
    (1.3 ms) and more of digital silence with speech in the windows on both sides. PipeWire's
    bed inserts silence of one or more 256-sample quanta into "Mic Feed" now and then (the
    player's stream ran dry); a gap of 5.3 ms leaves no 10 ms window silent on the microphone,
    but the same gap after the engine can fill one of the cable's, whose windows fall
    elsewhere on the voice."""
    windows = set()
    run = 0
    for i, v in enumerate(samples):
        if v == 0.0:
            run += 1
            continue
        if run >= 64:
            first, last = (i - run) // W, (i - 1) // W
            if first > 0 and last + 1 < len(env) and env[first - 1] > LOUD and env[last + 1] > LOUD:
                windows.update(range(first, last + 1))
        run = 0
    return windows

def played(path):
    with wave.open(path) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
    return envelope([v / 32768.0 for v in samples])

def gaps(ref, cap, ref_breaks=frozenset()):
    """Windows where ref has signal (the window and both neighbours) and cap, aligned, is silent.
    The alignment is found again for every 5 s stretch, from 1.5 s early to 3 s late: the two
    recordings start apart by as much as the test bed takes to wake a new stream (up to 2 s), and
    under load the engine's FIFOs move the delay by 100 ms and more within a take."""
    def likeness(lag, first, count):
        pairs = [(ref[i], cap[i + lag]) for i in range(first, min(first + count, len(ref))) if 0 <= i + lag < len(cap)]
        if len(pairs) < 10:
            return -2.0
        n = len(pairs)
        sa = sum(a for a, _ in pairs); sb = sum(b for _, b in pairs)
        saa = sum(a * a for a, _ in pairs); sbb = sum(b * b for _, b in pairs); sab = sum(a * b for a, b in pairs)
        return (sab - sa * sb / n) / math.sqrt(max(1e-30, (saa - sa * sa / n) * (sbb - sb * sb / n)))
    signal = silent = at_break = 0
    # The sentence repeats, so a stretch can match a later repetition at another lag (the
    # cable's windows then compared with other speech: silent windows 490-540 ms off the true
    # lag of 40-110 ms). The lag stays within 200 ms of the median of all stretches.
    stretches = range(0, len(ref), 500)
    centre = round(statistics.median([max(range(-150, 300), key=lambda l: likeness(l, first, 500)) for first in stretches] or [0]))
    lags = []
    for first in stretches:
        lag = max(range(centre - 20, centre + 21), key=lambda l: likeness(l, first, 500))
        lags.append(lag)
        for i in range(max(first, 1), min(first + 500, len(ref) - 1)):
            if ref[i - 1] > LOUD and ref[i] > LOUD and ref[i + 1] > LOUD and i + lag < len(cap):
                signal += 1
                if cap[i + lag] < SILENT:
                    silent += 1
                    at_break += any(j in ref_breaks for j in range(i - 2, i + 3))
    return signal, silent, round(10 * statistics.median(lags)) if lags else 0, round(10 * min(lags or [0])), round(10 * max(lags or [0])), at_break

mic_samples = raw(out + "/microphone.f32")
mic = envelope(mic_samples)
breaks = feed_gaps(mic_samples, mic)
signal, silent, lag, lag_min, lag_max, at_break = gaps(mic, recording(out + "/cable.f32"), breaks)
feed_signal, feed_silent = gaps(played(speech), mic)[:2]

counters_start, counters_end, latency = {}, {}, []
with open(out + "/engine.log") as f:
    for line in f:
        t, _, text = line.partition(" ")
        t = float(t)
        fields = {}
        for field in text.strip().split(" | "):
            m = re.fullmatch(r"([a-z][a-z ]*?) (\d+)", field)
            if m:
                fields[m.group(1)] = int(m.group(2))
        m = re.search(r"latency (-?[0-9.]+) ms", text)
        if t < t_start:
            counters_start = fields or counters_start
        elif t <= t_end:
            if m:
                latency.append(float(m.group(1)))
            counters_end = fields or counters_end
counters = ", ".join("%s %d (+%d)" % (k, v, v - counters_start.get(k, 0)) for k, v in counters_end.items()) or "none printed"

# The machine's own stalls during the speech, and the dropouts counted in a second (from one
# printed line to the next) in which one ended.
import glob
stalls = []
for path in glob.glob(out + "/stalls-*"):
    with open(path) as f:
        for line in f:
            t, late = map(float, line.split())
            if t_start <= t <= t_end:
                stalls.append((t, late))
seconds = []  # (from, to, dropouts added)
previous = None
with open(out + "/engine.log") as f:
    for line in f:
        t, _, text = line.partition(" ")
        t = float(t)
        m = re.search(r"\| dropouts (\d+)", text)
        if m and t_start <= t <= t_end:
            count = int(m.group(1))
            if previous is not None:
                seconds.append((previous[0], t, count - previous[1]))
            previous = (t, count)
        elif m and t < t_start:
            previous = (t, int(m.group(1)))
after_stall = sum(n for a, b, n in seconds if any(a - 0.05 <= t <= b for t, _ in stalls))
counters += " | the machine stalled %d times of 5 ms and more (%d of 10 ms and more, longest %.1f ms); %d of %d dropouts in a second with such a stall" % (
    len(stalls), sum(late >= 0.010 for _, late in stalls), 1000 * max([late for _, late in stalls] or [0]), after_stall, sum(n for _, _, n in seconds))
if latency:
    median = statistics.median(latency)
    lat = "latency min %.1f / median %.1f / max %.1f ms" % (min(latency), median, max(latency))
    if idle is not None:
        lat += " (median %+.1f ms against idle)" % (median - idle)
    open(out + "/median", "w").write("%.3f\n" % median)
else:
    lat = "no latency printed"
print("cable silent in %d of %d 10 ms windows with speech, %d of them at a break of the feed (cable recording aligned %d ms after the microphone's, %d to %d; the microphone itself silent in %d of %d, and its feed broke off for 1.3 ms or more in %d windows inside speech) | %s | %s"
      % (silent, signal, at_break, lag, lag_min, lag_max, feed_silent, feed_signal, len(breaks), counters, lat))
PY
}

status=0
for server in ${TVX_SOUND_SERVERS:-pulseaudio pipewire}; do
    export TVX_SOUND_SERVER="$server"
    pulse_testbed_start || { status=1; continue; }
    # Speech for the whole run: the bed's sentence repeated, or a warbling tone without it.
    speech="$pulse_testbed_dir/load_speech.wav"
    if [ -n "${TVX_SPEECH_WAV:-}" ]; then
        length="$(soxi -D "$TVX_SPEECH_WAV")"
        repeats="$(python3 -c "import math, sys; print(max(0, math.ceil(float(sys.argv[1]) / float(sys.argv[2])) - 1))" "$seconds" "$length")"
        sox "$TVX_SPEECH_WAV" "$speech" repeat "$repeats" trim 0 "$seconds"
    else
        sox -n -r 48000 -c 1 -b 16 "$speech" synth "$seconds" sine 150-450 sine 3 vol 0.3
    fi
    echo "== $server test bed, $seconds s per run, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
    idle_median=""
    for run in ${TVX_LOAD_BENCH_RUNS:-idle:granted load:granted load:refused}; do
        load="${run%%:*}" rt="${run#*:}"
        note=""
        [ "$rt" = granted ] && [ "$rt_possible" = no ] && note=" (but this user may not use real-time scheduling)"
        run_once "$load" "$rt" "$pulse_testbed_dir/$load-$rt" "$server, $load, real-time $rt$note"
        if [ "$load" = idle ] && [ -z "$idle_median" ] && [ -f "$pulse_testbed_dir/$load-$rt/median" ]; then
            idle_median="$(cat "$pulse_testbed_dir/$load-$rt/median")"
        fi
        if [ -s "$pulse_testbed_dir/$load-$rt/engine.err" ]; then
            sed 's/^/    engine: /' "$pulse_testbed_dir/$load-$rt/engine.err"
        fi
    done
    pulse_testbed_stop
done
exit $status
