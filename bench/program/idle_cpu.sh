#!/usr/bin/env bash
# CPU of the windowed program at rest, in % of one core (user + system time from /proc over the
# measured seconds), in three window states: shown on the Dashboard, minimised, and hidden into
# the tray; each without a sound server (no device: the engine waits for one) and with a live
# engine (the PulseAudio test bed: a silent test microphone, the cable pair and speakers).
# Everything runs on a virtual display of its own (xvfb-run) with a window manager that
# minimises (openbox) and a tray host (trayer), in a temporary home: the user's settings and
# folders are never touched. Per state it also names the busiest threads (the scheduler's
# run time of each, and how often a second each went to sleep and woke again: a device thread
# needs one wake-up per block, 187.5 a second for 256 samples at 48 kHz) and what threads that
# ended during the measurement used. The device threads are named after their devices ("Tvx
# mic", "Tvx cable", "Tvx monitor").
#
# With the live engine, the floor follows on the same test bed: a bare libpulse client
# (bench/program/PulseFloor.cpp) that records the same microphone and plays the same cable at
# the same block size and buffer sizes, with nothing between them. What it costs is what
# libpulse and the server's messages cost per block on this machine; the engine's device
# threads cost that plus the chain (tvx_engine_core_bench, BM_ChainDefaults48k: 1 / x_realtime
# of a core) plus their own work.
#
# Usage: bench/program/idle_cpu.sh [SECONDS] [--program=PATH] [--floor=PATH] [--engine=none|live|both]
#   SECONDS   measured per state (default 60); each state first settles for 3 s
#   --program the built program (default build/program/TessavoxPro)
#   --floor   the bare client (default build/bench/tvx_pulse_floor; skipped when not built)
# Needs: xvfb-run, xwininfo and xprop (x11-utils), openbox, xdotool, trayer; pulseaudio for
# the live engine (apt-get install openbox xdotool trayer x11-utils xvfb pulseaudio), or
# TVX_SOUND_SERVER=pipewire for the PipeWire test bed (tests/support/pulse_testbed.sh).
# The figures depend on what else the machine runs: on a shared machine, repeat and compare.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

seconds=60
program="$here/build/program/TessavoxPro"
floor="$here/build/bench/tvx_pulse_floor"
engines="none live"
for arg in "$@"; do
    case "$arg" in
        --program=*) program="${arg#--program=}" ;;
        --floor=*) floor="${arg#--floor=}" ;;
        --engine=none) engines="none" ;;
        --engine=live) engines="live" ;;
        --engine=both) engines="none live" ;;
        [0-9]*) seconds="$arg" ;;
        *) echo "usage: $0 [SECONDS] [--program=PATH] [--floor=PATH] [--engine=none|live|both]" >&2; exit 2 ;;
    esac
done
[[ "$seconds" =~ ^[0-9]+$ ]] && [ "$seconds" -ge 1 ] || { echo "SECONDS must be a whole number from 1" >&2; exit 2; }
[ -x "$program" ] || { echo "no program at $program (cmake --build build --target TessavoxPro)" >&2; exit 2; }
program="$(realpath "$program")"
[ ! -x "$floor" ] || floor="$(realpath "$floor")"
for tool in xvfb-run xwininfo xprop openbox xdotool trayer; do
    command -v "$tool" > /dev/null || { echo "needs $tool (apt-get install openbox xdotool trayer x11-utils xvfb)" >&2; exit 2; }
done

# A display of our own, large enough for the window at its full size.
if [ -z "${TVX_IDLE_CPU_DISPLAY:-}" ]; then
    exec env TVX_IDLE_CPU_DISPLAY=1 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$seconds" "--program=$program" "--floor=$floor" \
        "--engine=$([ "$engines" = "none live" ] && echo both || echo "$engines")"
fi

ticks_per_second="$(getconf CLK_TCK)"
pids=()
percent=""
threads=""
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
    pids=()
}
# A run that fails also stops the test bed it started (the function is safe to call twice).
trap 'cleanup; if declare -F pulse_testbed_stop > /dev/null; then pulse_testbed_stop; fi; [ -n "${work:-}" ] && rm -rf "$work"' EXIT

# user + system ticks of a process (the total: it includes threads that ended meanwhile)
ticks_of() { awk '{ print $14 + $15 }' "$1" 2> /dev/null || echo 0; }
# nanoseconds a thread ran (the scheduler's own count). A thread's ticks in its stat file are
# sampled at the kernel's tick (4 ms at 250 Hz), which misses most of a thread that wakes for
# well under a tick: the threads of a program at rest looked as if they used half of the total,
# the rest as if spent in threads that had ended, though none had.
runtime_of() { cut -d' ' -f1 "$1/schedstat" 2> /dev/null || echo 0; }
# times a thread went to sleep of its own accord (each one a wake-up later)
wakeups_of() { awk '/^voluntary_ctxt_switches/ { print $2 }' "$1/status" 2> /dev/null || echo 0; }

# The main window (not the tray icon, which has the same name): the one at least 500 px wide.
top_level_window() {
    xwininfo -root -tree 2> /dev/null | grep '"Tessavox Pro": (' | sed -E 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)\+.*/\1 \2/' \
        | awk '$2 >= 500 { print $1; exit }'
}
# The tray icon (the small window of the same name) sits in the tray host's panel and shows.
tray_icon_docked() {
    local icon
    icon="$(xwininfo -root -tree 2> /dev/null | grep '"Tessavox Pro": (' | sed -E 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)\+.*/\1 \2/' \
        | awk '$2 < 500 { print $1; exit }')"
    [ -n "$icon" ] && xwininfo -id "$icon" 2> /dev/null | grep -q IsViewable \
        && ! xwininfo -id "$icon" -tree 2> /dev/null | grep -q 'Parent window id: .*(the root window)'
}
wait_for() {
    local i
    for i in $(seq 1 200); do
        if eval "$1"; then return 0; fi
        sleep 0.1
    done
    return 1
}

# Measures the program for $seconds: the percentage in $percent, the busiest threads (and what
# ended threads used, when anything) in $threads.
measure() {
    local pid="$1" before after start end t
    declare -A thread_before=() wakeups_before=()
    for t in /proc/"$pid"/task/*; do
        thread_before[$t]="$(runtime_of "$t")"
        wakeups_before[$t]="$(wakeups_of "$t")"
    done
    before="$(ticks_of "/proc/$pid/stat")"
    start="$(date +%s.%N)"
    sleep "$seconds"
    after="$(ticks_of "/proc/$pid/stat")"
    end="$(date +%s.%N)"
    percent="$(awk -v a="$before" -v b="$after" -v hz="$ticks_per_second" -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", (b - a) / hz / (e - s) * 100 }')"
    local list=""
    for t in /proc/"$pid"/task/*; do
        local now name wakeups
        now="$(runtime_of "$t")"
        wakeups="$(wakeups_of "$t")"
        name="$(tr ' ' '_' < "$t/comm" 2> /dev/null || echo '?')"
        list+="$(awk -v a="${thread_before[$t]:-0}" -v b="$now" -v s="$start" -v e="$end" -v n="$name" \
            -v wa="${wakeups_before[$t]:-0}" -v wb="$wakeups" \
            'BEGIN { printf "%s %.3f %.0f\n", n, (b - a) / 1e9 / (e - s) * 100, (wb - wa) / (e - s) }')"$'\n'
    done
    list="$(printf '%s' "$list" | sed '/^$/d')"
    local ended
    ended="$(printf '%s\n' "$list" | awk -v total="$percent" '{ sum += $2 } END { d = total - sum; if (d >= 0.05) printf "%.2f", d }')"
    threads="$(printf '%s\n' "$list" | awk '$2 >= 0.05 || $3 >= 10' | sort -k2 -nr | head -6 \
        | awk '{ printf "%s%s %.2f %% %d/s", sep, $1, $2, $3; sep = ", " }')"
    [ -z "$ended" ] || threads+=", ended threads $ended %"
}

# The bare libpulse client on the same test bed, at the program's block size (its default,
# 256 samples: the settings file above names none), for as long as a state of the program.
measure_floor() {
    if [ ! -x "$floor" ]; then
        echo "floor: no bare client at $floor (cmake --build build --target tvx_pulse_floor)"
        return 0
    fi
    "$floor" --source=test_mic --sink=cable_in --block=256 --seconds=$((seconds + 5)) > "$work/floor.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    sleep 3
    measure "$pid"
    local status=0
    wait "$pid" || status=$?
    pids=()
    [ "$status" = 0 ] || { echo "floor: the bare client failed:" >&2; cat "$work/floor.log" >&2; return 1; }
    echo "bare libpulse client, same sizes: $percent % of a core  ($threads; $(tr '\n' ' ' < "$work/floor.log" | sed 's/ *$//'))"
}

run_engine() {
    local engine="$1"
    work="$(mktemp -d)"
    mkdir -p "$work"/{home,config,data,runtime}
    chmod 700 "$work/runtime"
    if [ "$engine" = live ]; then
        # shellcheck source=/dev/null
        source "$here/tests/support/pulse_testbed.sh"
        pulse_testbed_start || { echo "live: the PulseAudio test bed did not start" >&2; return 1; }
    else
        export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/no-sound-server"
    fi
    export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

    # Not the first start: no tray hint box over the measurement, no autostart entry to write.
    mkdir -p "$XDG_CONFIG_HOME/Tessavox Pro"
    cat > "$XDG_CONFIG_HOME/Tessavox Pro/Tessavox Pro.settings" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="trayHintShown" val="1"/>
  <VALUE name="autostartDefaultApplied" val="1"/>
</PROPERTIES>
XML

    openbox > "$work/openbox.log" 2>&1 &
    pids+=($!)
    trayer --edge top --align right --widthtype request --height 30 > "$work/trayer.log" 2>&1 &
    pids+=($!)
    wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || { echo "openbox did not start" >&2; return 1; }
    # The tray host's panel first, so the program docks its icon at start (on a busy machine
    # trayer may take longer than openbox).
    wait_for 'xwininfo -root -tree 2>/dev/null | grep -q "(\"panel\" \"trayer\")"' || { echo "trayer did not start" >&2; return 1; }
    # trayer shows its panel before it takes dock requests: an icon asked for at once may stay
    # undocked (seen on a loaded machine), so the program starts a moment later.
    sleep 2

    "$program" > "$work/program.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    wait_for '[ -n "$(top_level_window)" ] && xwininfo -id "$(top_level_window)" | grep -q IsViewable' \
        || { echo "$engine: no window" >&2; cat "$work/program.log" >&2; return 1; }
    local id
    id="$(top_level_window)"
    wait_for 'tray_icon_docked' || { echo "$engine: the tray icon was not docked" >&2; return 1; }
    sleep 3

    measure "$pid"
    echo "$engine engine, shown on the Dashboard: $percent % of a core  ($threads)"

    xdotool windowminimize --sync "$id"
    wait_for 'xprop -id "$id" WM_STATE | grep -q Iconic' || { echo "$engine: the window did not minimise" >&2; return 1; }
    sleep 3
    measure "$pid"
    echo "$engine engine, minimised:            $percent % of a core  ($threads)"

    # Closed as a user closes it (Alt+F4 through the window manager): hidden into the tray.
    # Back from minimised first: a key sent to a window still minimised would leave it so (on a
    # busy machine the window manager takes a while), and minimised was measured already.
    xdotool windowactivate --sync "$id" > /dev/null 2>&1 || true
    wait_for 'xwininfo -id "$id" 2>/dev/null | grep -q IsViewable' || { echo "$engine: the window did not come back" >&2; return 1; }
    sleep 1
    xdotool windowactivate --sync "$id" > /dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
    wait_for '! xwininfo -id "$id" 2>/dev/null | grep -q IsViewable' || { echo "$engine: the window did not close" >&2; return 1; }
    # Hidden means gone: the program ends its window in the tray. A window that is only
    # minimised (no tray icon docked, so closing minimises) would measure the wrong state.
    wait_for '! xwininfo -id "$id" > /dev/null 2>&1' \
        || { echo "$engine: the window was minimised, not hidden into the tray (no tray icon docked?)" >&2; return 1; }
    sleep 3
    measure "$pid"
    echo "$engine engine, hidden in the tray:   $percent % of a core  ($threads)"

    cleanup
    if [ "$engine" = live ]; then measure_floor; fi
    if [ "$engine" = live ]; then pulse_testbed_stop; fi
    rm -rf "$work"
    work=""
}

echo "Idle CPU over $seconds s per state, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for engine in $engines; do
    run_engine "$engine"
done
