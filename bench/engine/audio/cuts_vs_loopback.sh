#!/usr/bin/env bash
# Does the engine cut the voice where the sound server's own loopback does not? On each private
# test bed (PulseAudio, then PipeWire; tests/support/pulse_testbed.sh), in one run on the same
# bed, with the same recorders and the same looped speech:
#   1. the engine: tvx_headless --input="Test Microphone" --cable="CABLE Input" (default preset);
#   2. the server's loopback in its place: pactl load-module module-loopback source=test_mic
#      sink=cable_in latency_msec=L, with L the engine's own figure (the median of the latency it
#      printed over its take), or as --loopback-ms says.
#   3. with --floor, bench/program's tvx_pulse_floor in its place: a bare libpulse client that
#      records "Test Microphone" and plays "CABLE Input" with the engine's buffer sizes and
#      learned slack, no chain and no FIFO (its underflows count as its dropouts).
# A benchmark: it prints figures and judges nothing.
#
#   bench/engine/audio/cuts_vs_loopback.sh [--build=DIR] [--headless=PATH] [--seconds=N]
#       [--beds=pulseaudio,pipewire] [--cores=LIST] [--busy] [--loopback-ms=figure|measured|MS] [--witness]
#       [--floor] [--floor-slack-ms=MS] [--together] [--keep=DIR]
#
#   --build        the build with tools/tvx_headless and bench/tvx_cable_cuts (default build)
#   --headless     another tvx_headless to measure (another build's, e.g. main's)
#   --seconds      measured per take (default 600); 60 is enough for a quick look
#   --beds         which beds, in that order (default pulseaudio,pipewire)
#   --cores        runs everything (the bed's servers, the engine, the recorders, the player and
#                  the busy loops) on these cores only (taskset -c LIST), e.g. 6,7
#   --busy         one busy loop per core the run may use (as tests/engine/audio/pulse_load_bench.sh
#                  does), at normal priority, for the whole of both takes
#   --loopback-ms  the loopback's latency_msec: "figure" (default) the engine's median figure,
#                  "measured" the engine's median measured delay, or a number of milliseconds
#   --witness      during each take a thread on each core of the run (SCHED_FIFO at the highest
#                  priority where allowed) wakes every millisecond and notes each wake-up 2 ms or
#                  more late: the machine's own stalls (a virtual machine's host that stops it,
#                  for instance). Each cut that came in such a stall is named with it, and the
#                  table counts them ("in stall"). It costs the run a wake-up a millisecond per core
#   --floor        a third take per bed: the bare client (above)
#   --floor-slack-ms  on PipeWire, the slack the bare client's output starts with (default the
#                  engine's 20 ms): how much a client without chain or FIFO needs to ride the bed
#   --together     the takes of a bed at the same time, each on a bed of its own and on its own
#                  share of --cores (split in order: the engine, the loopback, the bare client),
#                  so that they meet the same stalls of the machine. One after the other they
#                  meet different ones: the host of our virtual machines stopped its cores for
#                  60 to 130 ms every 120 s, on every core at once, and whether a take met three
#                  or five of those set its count. Needs --cores (two or more per take) and
#                  --loopback-ms in ms (the engine's figure is known only after its take). Adds
#                  a line per bed: the minutes in which the engine cut more often than the
#                  loopback beside it. The engine's cuts of its own that came at the moment a
#                  stream of the loopback's bed broke off too (its microphone's recording, its
#                  path's output, and on PipeWire the tone beside its path) are named and
#                  counted in the table ("at other's"), with how many would meet one by chance:
#                  another server on other cores broke off then, so the moment was the whole
#                  machine's. They stay in the engine's own count: the loopback's path rode them
#   --keep         keeps every take's files (recordings, time stamps, the engine's lines) there
#
# Per take: the speech (the bed's espeak-ng sentence with 0.5 s of silence, looped with sox) plays
# into "Mic Feed" as one stream; parec records "Test Microphone" and the left channel of "CABLE
# Output" (raw float, 10 ms fragments) through bench/tvx_cable_cuts, which stamps every read with
# CLOCK_MONOTONIC. Each take settles for 8 s (the null sinks wake up to a new stream up to 2 s
# late, the engine settles its figure) before the measured stretch. Per minute of it:
#   - cuts: runs of at least 1 ms of exact zeros in the recording of "CABLE Output" with the signal
#     above -50 dBFS in the 2 ms before and after (the voice cut off and resumed at its level, not
#     the gate's fade). The same rule on "Test Microphone" finds the bed's own breaks (PipeWire's
#     bed zero-fills whole quanta now and then): a cut at the same moment as such a break (both
#     recordings broke off at once) or at the moment it reaches the cable (a break of the feed,
#     passed on) is the bed's and is counted apart ("bed's own"). The microphone's recorder does
#     not see the breaks of the cable's side: PipeWire runs "Mic Feed" and "CABLE Input" as two
#     driver groups when the engine bridges them, and a missed cycle of the cable's group
#     zero-fills its whole mix. So on PipeWire a quiet tone (997 Hz, -30 dBFS) plays into the
#     right channel of "CABLE Input" beside the path's stream, and a third recorder takes that
#     channel: a cut at the same moment as a break of the tone is the bed's too; a cut of the
#     path's own leaves the tone. Not on PulseAudio: there the tone's stream moved the null
#     sink's pace (the cable's recorder +1860 ppm where it ran +80 to +180), and that bed broke
#     off the tone nowhere in ten minutes;
#   - dropouts: how far the engine's dropout count rose (its status line once a second);
#     "uncounted" in the table: the path's own cuts it does not show (each rise of the count
#     stands for one cut up to 2 s before the line that shows it or 1 s after). Each counted
#     cut is named with the kind of dropout whose counter rose with it (a FIFO ran dry, the
#     microphone's stream overran, the cable's stream ran dry: where the voice waited), and
#     the take's dropouts are summed by kind;
#   - delay: from the moment the recorder of "Test Microphone" captured a piece of speech to the
#     moment the recorder of "CABLE Output" captured it, each recorder's samples placed in time by
#     its earliest arrivals (its own rate, the server's own hand-over, and a step where a recording
#     lost or got samples, as PipeWire's bed makes them now and then). Not a
#     lag counted in samples: each null sink of the PulseAudio bed runs at its own pace (set by
#     its clients), so such a lag grows while the delay stays. It holds the cable's own hop from
#     "CABLE Input" to "CABLE Output" (-1 to 0 ms on both beds), for both takes alike;
#   - figure: the latency the engine printed (median of the minute);
#   - held (PulseAudio only; PipeWire's pulse server states 0): what the server held of the path
#     in its own buffer, the path's stream into "CABLE Input" (the engine's, the loopback's or the
#     bare client's), asked for once a second ("Buffer Latency" of pactl list sink-inputs): the
#     least, the 5th percentile and the median, in ms. That much plays on through a stall of
#     the client's threads; a stall longer than what is held runs the stream dry. Of the
#     engine's delay the rest waits where a stall of its threads stops it too: the chain's own
#     delay, the microphone's block, the FIFO.
# At the end, one table: per bed and take the cuts in all and per minute, the bed's own, the
# dropouts, the cuts they do not show, what the server held (5th percentile / median) and the
# delay per minute.
# Needs pactl, parec, paplay, sox and espeak-ng (the speech), taskset for --cores; memory about
# 25 MB per minute of a take for the analysis, disk the same for the recordings.
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"

build="$top/build"
headless=""
seconds=600
beds="pulseaudio,pipewire"
cores=""
busy=0
loopback_ms="figure"
witness=0
floor=0
floor_slack_ms=""
together=0
keep=""
usage() {
    echo "usage: $0 [--build=DIR] [--headless=PATH] [--seconds=N] [--beds=pulseaudio,pipewire] [--cores=LIST] [--busy] [--loopback-ms=figure|measured|MS] [--witness] [--floor] [--floor-slack-ms=MS] [--together] [--keep=DIR]" >&2
    exit 2
}
for arg in "$@"; do
    case "$arg" in
        --build=*) build="${arg#--build=}" ;;
        --headless=*) headless="${arg#--headless=}" ;;
        --seconds=*) seconds="${arg#--seconds=}" ;;
        --beds=*) beds="${arg#--beds=}" ;;
        --cores=*) cores="${arg#--cores=}" ;;
        --busy) busy=1 ;;
        --loopback-ms=*) loopback_ms="${arg#--loopback-ms=}" ;;
        --witness) witness=1 ;;
        --floor) floor=1 ;;
        --floor-slack-ms=*) floor_slack_ms="${arg#--floor-slack-ms=}" ;;
        --together) together=1 ;;
        --keep=*) keep="${arg#--keep=}" ;;
        *) usage ;;
    esac
done
case "$seconds" in '' | *[!0-9]* | 0) echo "--seconds takes a whole number above 0" >&2; exit 2 ;; esac
case "$floor_slack_ms" in '') ;; *[!0-9]*) echo "--floor-slack-ms takes a whole number of ms" >&2; exit 2 ;; esac
case "$loopback_ms" in figure | measured) ;; '' | *[!0-9]* | 0) echo "--loopback-ms takes figure, measured or a whole number of ms above 0" >&2; exit 2 ;; esac
for bed in ${beds//,/ }; do
    case "$bed" in pulseaudio | pipewire) ;; *) echo "--beds takes pulseaudio and pipewire, not $bed" >&2; exit 2 ;; esac
done
build="$(cd "$build" 2> /dev/null && pwd)" || { echo "no build folder" >&2; exit 2; }
if [ -z "$headless" ]; then headless="$build/tools/tvx_headless"; fi
headless="$(realpath "$headless" 2> /dev/null || echo "$headless")"
tool="$build/bench/tvx_cable_cuts"
floor_tool="$build/bench/tvx_pulse_floor"
for f in "$headless" "$tool" $([ "$floor" = 1 ] && echo "$floor_tool"); do
    [ -x "$f" ] || { echo "missing $f (cmake --build $build --target tvx_headless tvx_cable_cuts tvx_pulse_floor)" >&2; exit 2; }
done
for t in pactl parec paplay sox; do
    command -v "$t" > /dev/null || { echo "cuts_vs_loopback: $t is not installed" >&2; exit 2; }
done

summary_field() { grep '^summary' "$1" 2> /dev/null | tr ' ' '\n' | sed -n "s/^$2=//p"; }

# One line of the closing table: bed $1, take $2, its folder $3.
table_row() {
    local bed="$1" kind="$2" dir="$3" a label dropouts stalled other uncounted held
    a="$dir/analysis"
    [ -f "$a" ] || return 0
    label="$kind"
    [ "$kind" = loopback ] && label="loopback ${loopback} ms"
    [ "$kind" = floor ] && label="bare client"
    dropouts="$(summary_field "$a" dropouts)"
    # The bare client's underflows (its last line), over its whole run.
    [ "$kind" = floor ] && dropouts="$(sed -n 's/.*underflows \([0-9]*\).*/\1/p' "$dir/floor.log" | tail -n 1)"
    stalled="$(summary_field "$a" stall_cuts)"
    other="$(summary_field "$a" other_cuts)"
    uncounted="$(summary_field "$a" uncounted)"
    held="$(summary_field "$a" held)"
    printf '%-10s  %-16s  %5s  %7s  %8s  %11s  %5s  %8s  %9s  %11s  %8s  %s\n' "$bed" "$label" "$(summary_field "$a" cuts)" \
        "$(summary_field "$a" per_minute)" "${stalled:--}" "${other:--}" "$(summary_field "$a" bed)" "${dropouts:--}" \
        "${uncounted:--}" "${held:--}" "$(summary_field "$a" delay)" "$(summary_field "$a" delays)"
}

print_table() {
    echo
    echo "== ${seconds} s per take$([ "$busy" = 1 ] && echo ', cores busy')$([ "$together" = 1 ] && echo ', the takes at the same time'); cuts of the path's own, the bed's own apart; delay in ms"
    printf '%-10s  %-16s  %5s  %7s  %8s  %11s  %5s  %8s  %9s  %11s  %8s  %s\n' bed take cuts "a minute" "in stall" "at other's" "bed's" dropouts uncounted "held p5/med" delay "delay by minute"
    printf '%s' "$table"
}

# --together: one run of this script per take, each with a bed of its own on its share of the
# cores, all started at once; then their table.
if [ "$together" = 1 ] && [ -z "${TVX_CUTS_TAKE:-}" ]; then
    case "$loopback_ms" in figure | measured) echo "--together needs --loopback-ms in ms: the engine's figure is known only after its take" >&2; exit 2 ;; esac
    kinds="engine loopback"
    [ "$floor" = 1 ] && kinds+=" floor"
    set -f
    all_cores=()
    for part in ${cores//,/ }; do
        case "$part" in
            *-*) for ((c = ${part%-*}; c <= ${part#*-}; c++)); do all_cores+=("$c"); done ;;
            *) all_cores+=("$part") ;;
        esac
    done
    set +f
    takes=$(echo "$kinds" | wc -w)
    share=$((${#all_cores[@]} / takes))
    [ "$share" -ge 2 ] || { echo "--together needs --cores with two or more cores per take ($takes takes)" >&2; exit 2; }
    if [ -n "$keep" ]; then mkdir -p "$keep" && work="$(cd "$keep" && pwd)" || exit 2; else work="$(mktemp -d)"; fi
    trap '[ -n "$keep" ] || rm -rf "$work"' EXIT
    trap 'kill -TERM $(jobs -p) 2> /dev/null; wait; exit 130' INT TERM
    loopback="$loopback_ms"
    table=""
    status=0
    for bed in ${beds//,/ }; do
        echo "== $bed beds, the takes at the same time: $kinds"
        i=0
        for kind in $kinds; do
            group="$(IFS=,; echo "${all_cores[*]:$((i * share)):$share}")"
            i=$((i + 1))
            args=(--build="$build" --headless="$headless" --seconds="$seconds" --beds="$bed" --cores="$group" --loopback-ms="$loopback_ms" --keep="$work/$kind")
            [ "$busy" = 1 ] && args+=(--busy)
            [ "$witness" = 1 ] && args+=(--witness)
            [ "$kind" = floor ] && args+=(--floor ${floor_slack_ms:+--floor-slack-ms=$floor_slack_ms})
            TVX_CUTS_TAKE="$kind" TVX_CUTS_OTHER="$work/loopback/$bed-loopback" bash "$0" "${args[@]}" > "$work/$kind.$bed.out" 2>&1 &
        done
        for job in $(jobs -p); do wait "$job" || status=1; done
        for kind in $kinds; do
            echo "-- $kind:"
            grep -v -e '^== ' -e '^bed  ' -e "^$bed  " "$work/$kind.$bed.out" | sed '/^$/d'
            table+="$(table_row "$bed" "$kind" "$work/$kind/$bed-$kind")"$'\n'
        done
        # The minutes side by side: each take's table of minutes, cuts in its third column.
        more="$(paste <(awk '$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ { print $3 }' "$work/engine/$bed-engine/analysis" 2> /dev/null) \
                      <(awk '$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ { print $3 }' "$work/loopback/$bed-loopback/analysis" 2> /dev/null) \
            | awk -F'\t' '$1 != "" && $2 != "" { n++; if ($1 + 0 > $2 + 0) m++ } END { printf "%d of %d", m, n }')"
        table+="$bed: minutes in which the engine cut more often than the loopback beside it: $more"$'\n'
    done
    print_table
    exit $status
fi

# Pinned once, at the start: everything started from here inherits the cores.
if [ -n "$cores" ] && [ -z "${TVX_CUTS_PINNED:-}" ]; then
    command -v taskset > /dev/null || { echo "--cores needs taskset" >&2; exit 2; }
    exec env TVX_CUTS_PINNED=1 taskset -c "$cores" bash "$0" "$@"
fi

# shellcheck source=../../../tests/support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"

child_pids=""
stamp_pids=""
busy_pids=""
module=""
# SIGTERM: background jobs of a script ignore SIGINT; tvx_headless, paplay and parec end cleanly
# on it (parec then closes its pipe and the stamping recorder ends).
stop_pids() {
    local pid
    for pid in "$@"; do kill -TERM "$pid" 2> /dev/null; done
    for pid in "$@"; do
        for _ in $(seq 100); do kill -0 "$pid" 2> /dev/null || break; sleep 0.05; done
        kill -KILL "$pid" 2> /dev/null
        wait "$pid" 2> /dev/null
    done
}
cleanup() {
    # shellcheck disable=SC2086
    stop_pids $busy_pids $child_pids
    busy_pids="" child_pids=""
    [ -z "$module" ] || pactl unload-module "$module" 2> /dev/null
    module=""
    pulse_testbed_stop
    [ -n "$keep" ] || [ -z "${work:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One busy loop per core this run may use, each held to its core.
start_busy() {
    local core
    for core in $(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))' 2> /dev/null || seq 0 $(($(nproc) - 1))); do
        taskset -c "$core" bash -c 'while :; do :; done' &
        busy_pids+=" $!"
    done
}

# A recorder: parec of source $1 (channel map $2) into the stamping recorder with prefix $3.
# Leaves the pids of both in child_pids, the parec's in $recorder_pid and the stamping one's
# in stamp_pids (it ends by itself once parec has ended; it is waited for, not stopped).
start_recorder() {
    local source="$1" map="$2" prefix="$3"
    rm -f "$prefix.pipe"
    mkfifo "$prefix.pipe"
    "$tool" record "$prefix" < "$prefix.pipe" &
    child_pids+=" $!"
    stamp_pids+=" $!"
    parec -d "$source" --channel-map="$map" --channels=1 --rate=48000 --format=float32le --raw --latency-msec=10 > "$prefix.pipe" &
    recorder_pid=$!
    child_pids+=" $recorder_pid"
}

# PulseAudio: what the server holds of the path, once a second into file $1 (us, one a line; see
# the header). Leaves the sampler's pid in child_pids and $held_pid.
start_held_sampler() {
    local file="$1" sink
    sink="$(pactl list short sinks | awk '$2 == "cable_in" { print $1 }')"
    (
        while :; do
            pactl list sink-inputs 2> /dev/null \
                | awk -v sink="$sink" '/^Sink Input #/ { s = "" } /^\tSink: / { s = $2 } /^\tBuffer Latency: / && s == sink { print $3 }'
            sleep 1
        done
    ) > "$file" &
    held_pid=$!
    child_pids+=" $held_pid"
}

# The least, 5th percentile and median of file $1 (us), as "least/p5/median" in ms ("" for none).
held_figures() {
    sort -n "$1" 2> /dev/null | awk '{ v[NR] = $1 / 1000 }
        END { if (NR > 0) printf "%.1f/%.1f/%.1f", v[1], v[int((NR - 1) * 0.05) + 1], v[int((NR - 1) * 0.5) + 1] }'
}

# One take: $1 "engine", "loopback" or "floor", $2 its folder. What it measured goes to $2/analysis.
settle=8
take() {
    local kind="$1" out="$2" engine_pid="" player_pid mic_rec cable_rec tone_rec="" tone_pid="" from witness_pid="" held_pid=""
    mkdir -p "$out"
    rm -f "$out/analysis" # a kept folder's, from a run before: the take beside this one waits for it
    child_pids=""
    stamp_pids=""
    if [ "$witness" = 1 ]; then
        rm -f "$out/witness"
        "$tool" witness "$out/witness" &
        witness_pid=$!
        child_pids+=" $witness_pid"
    fi
    if [ "$kind" = engine ]; then
        rm -f "$out/engine.pipe"
        mkfifo "$out/engine.pipe"
        "$tool" lines < "$out/engine.pipe" > "$out/engine.log" &
        child_pids+=" $!"
        stamp_pids+=" $!"
        "$headless" --input="Test Microphone" --cable="CABLE Input" --seconds=$((seconds + settle + 10)) > "$out/engine.pipe" 2> "$out/engine.err" &
        engine_pid=$!
        child_pids+=" $engine_pid"
    elif [ "$kind" = floor ]; then
        "$floor_tool" --source=test_mic --sink=cable_in --seconds=$((seconds + settle + 10)) ${floor_slack_ms:+--slack-ms=$floor_slack_ms} > "$out/floor.log" 2>&1 &
        engine_pid=$!
        child_pids+=" $engine_pid"
    else
        module="$(pactl load-module module-loopback source=test_mic sink=cable_in latency_msec="$loopback")" \
            || { echo "  the server did not load module-loopback" >&2; return 1; }
    fi
    sleep 2
    start_recorder test_mic mono "$out/mic"
    mic_rec=$recorder_pid
    start_recorder cable_out front-left "$out/cable"
    cable_rec=$recorder_pid
    # PipeWire: the tone beside the path on the cable's right channel, and its recorder (see
    # the header).
    if [ "$bed" = pipewire ]; then
        start_recorder cable_out front-right "$out/tone"
        tone_rec=$recorder_pid
        sox -n -r 48000 -c 1 -b 32 -e floating-point -t raw - synth "$((seconds + settle + 10))" sine 997 vol 0.03 2> /dev/null \
            | pacat -d cable_in --raw --format=float32le --rate=48000 --channels=1 --channel-map=front-right &
        tone_pid=$!
        child_pids+=" $tone_pid"
    fi
    paplay -d mic_feed "$speech" &
    player_pid=$!
    child_pids+=" $player_pid"
    sleep "$settle"
    from="$("$tool" now)"
    rm -f "$out/held"
    [ "$bed" = pulseaudio ] && start_held_sampler "$out/held"
    sleep "$seconds"
    sleep 0.5
    # The player and the recorders first (their pipes end, the stamping recorders finish), then
    # what ran the path.
    stop_pids "$player_pid" $tone_pid "$mic_rec" "$cable_rec" $tone_rec $held_pid
    # The bare client prints its counts only at its end: it is waited for, not stopped.
    if [ "$kind" = floor ]; then wait "$engine_pid" 2> /dev/null; elif [ -n "$engine_pid" ]; then stop_pids "$engine_pid"; fi
    if [ -n "$witness_pid" ]; then stop_pids "$witness_pid"; fi
    if [ -n "$module" ]; then
        pactl unload-module "$module"
        module=""
    fi
    # shellcheck disable=SC2086
    wait $stamp_pids 2> /dev/null # they end once their pipes closed
    child_pids=""
    stamp_pids=""
    rm -f "$out"/*.pipe
    local log_args=()
    [ "$kind" = engine ] && log_args=(--engine-log="$out/engine.log")
    [ -n "$witness_pid" ] && log_args+=(--witness="$out/witness")
    [ -n "$tone_rec" ] && log_args+=(--cable-tone="$out/tone")
    # --together: the loopback's take beside this one, once it is analysed (its delay tells
    # which breaks of its output only passed on its feed's). It ran as long, so it ends within
    # seconds of this one, and its analysis takes about as long as this one's.
    local other="${TVX_CUTS_OTHER:-}" other_delay=""
    if [ "$kind" = engine ] && [ -n "$other" ]; then
        for _ in $(seq 3000); do
            other_delay="$(summary_field "$other/analysis" delay)"
            [ -n "$other_delay" ] && break
            sleep 0.1
        done
        if [ -n "$other_delay" ] && [ "$other_delay" != "-" ]; then
            log_args+=(--other-mic="$other/mic" --other-cable="$other/cable" --other-delay-ms="$other_delay")
            [ -f "$other/tone.f32" ] && log_args+=(--other-tone="$other/tone")
        else
            echo "  the loopback's take beside this one gave no analysis with a delay: its breaks are not compared" >&2
        fi
    fi
    echo "$from" > "$out/from" # with --keep, for analysing the take again
    "$tool" analyse --mic="$out/mic" --cable="$out/cable" --from="$from" --seconds="$seconds" "${log_args[@]}" > "$out/analysis"
    local held
    held="$(held_figures "$out/held")"
    if [ -n "$held" ]; then
        echo "held by the server in the path's stream into \"CABLE Input\" (once a second), least/5th percentile/median: $held ms" >> "$out/analysis"
        # The table shows the 5th percentile and the median.
        echo "summary held=${held#*/}" >> "$out/analysis"
    fi
    sed 's/^/  /' "$out/analysis" | grep -v '^  summary'
    if [ -s "$out/engine.err" ]; then sed 's/^/  engine: /' "$out/engine.err" | head -20; fi
    if [ -s "$out/floor.log" ]; then sed 's/^/  bare client: /' "$out/floor.log" | head -20; fi
    [ -n "$keep" ] || rm -f "$out"/*.f32
}

if [ -n "$keep" ]; then mkdir -p "$keep" && work="$(cd "$keep" && pwd)" || exit 2; else work="$(mktemp -d)"; fi
table=""
status=0
for bed in ${beds//,/ }; do
    export TVX_SOUND_SERVER="$bed"
    pulse_testbed_start || { status=1; continue; }
    if [ -z "${TVX_SPEECH_WAV:-}" ]; then
        echo "cuts_vs_loopback: no speech (espeak-ng and sox make it)" >&2
        pulse_testbed_stop
        status=1
        continue
    fi
    # One stream for the whole take: a new one on "Mic Feed" every few seconds would make the
    # server shuffle its buffers each time.
    speech="$work/speech.wav"
    length="$(soxi -D "$TVX_SPEECH_WAV")"
    sox "$TVX_SPEECH_WAV" "$speech" pad 0 0.5 repeat "$(awk -v s="$((seconds + settle + 30))" -v l="$length" 'BEGIN { printf "%d", s / (l + 0.5) + 1 }')" \
        || { status=1; pulse_testbed_stop; continue; }
    echo "== $bed bed: ${seconds} s per take, cores $(taskset -pc $$ 2> /dev/null | sed 's/.*: //')$([ "$busy" = 1 ] && echo ', each busy')"
    [ "$busy" = 1 ] && start_busy

    # Under --together each run takes one of them (TVX_CUTS_TAKE).
    if [ "${TVX_CUTS_TAKE:-engine}" = engine ]; then
        echo "-- the engine ($headless)"
        take engine "$work/$bed-engine" || status=1
    fi
    case "$loopback_ms" in
        figure) loopback="$(summary_field "$work/$bed-engine/analysis" figure)" ;;
        measured) loopback="$(summary_field "$work/$bed-engine/analysis" delay)" ;;
        *) loopback="$loopback_ms" ;;
    esac
    loopback="$(awk -v v="${loopback:-}" 'BEGIN { if (v + 0 > 0) printf "%d", v + 0.5 }')"
    if [ "${TVX_CUTS_TAKE:-loopback}" != loopback ]; then
        :
    elif [ -z "$loopback" ]; then
        echo "-- no loopback take: the engine gave no figure to set its latency from" >&2
        status=1
    else
        echo "-- the server's loopback (latency_msec=$loopback)"
        take loopback "$work/$bed-loopback" || status=1
    fi
    if [ "$floor" = 1 ] && [ "${TVX_CUTS_TAKE:-floor}" = floor ]; then
        echo "-- the bare client ($floor_tool)"
        take floor "$work/$bed-floor" || status=1
    fi
    # shellcheck disable=SC2086
    stop_pids $busy_pids
    busy_pids=""
    pulse_testbed_stop
    for kind in engine loopback floor; do
        table+="$(table_row "$bed" "$kind" "$work/$bed-$kind")"$'\n'
    done
done

# Under --together this run's lines go to the run that started it.
print_table
exit $status
