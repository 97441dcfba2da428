#!/usr/bin/env bash
# The built program on a display (run under `xvfb-run -a`): a start with --minimized shows no
# window, a second start hands over and ends, the first then shows its window, and a
# termination signal ends the program in order (log "Beenden", window position and state
# record written). With something else in the single-instance socket's place, a start is refused
# with a box on the screen, a log line and a non-zero exit. Exit 77 (skipped) without a display.
# Usage: window_run.sh path/to/TessavoxPro
set -euo pipefail
program="$(realpath "$1")"
[ -n "${DISPLAY:-}" ] || { echo "skipped: needs a display (xvfb-run -a)"; exit 77; }
work="$(mktemp -d)"
trap '[ -n "${first:-}" ] && kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work"/{home,config,data,runtime}
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export PULSE_SERVER="unix:$work/no-sound-server"
log="$XDG_CONFIG_HOME/Tessavox Pro/tessavox.log"
settings="$XDG_CONFIG_HOME/Tessavox Pro/Tessavox Pro.settings"
fail() { echo "FAIL: $*"; [ -f "$log" ] && cat "$log"; exit 1; }
wait_for() { for _ in $(seq 1 100); do if eval "$1"; then return 0; fi; sleep 0.1; done; return 1; }
window_state() {
    local id
    id="$(xwininfo -root -tree | awk '/"Tessavox Pro": \(/ { print $1; exit }')"
    [ -n "$id" ] && xwininfo -id "$id" | sed -n 's/.*Map State: //p'
    return 0
}

"$program" --minimized >"$work/first.out" 2>&1 &
first=$!
wait_for '[ -f "$log" ] && grep -q "^Start: " "$log"' || fail "no start line"
sleep 1
[ -z "$(window_state)" ] || fail "--minimized showed a window: $(window_state)"

timeout 20 "$program" >"$work/second.out" 2>&1 || fail "second start ended with $?"
kill -0 "$first" 2>/dev/null || fail "the first program ended"
wait_for '[ "$(window_state)" = IsViewable ]' || fail "the second start did not show the window"
[ "$(grep -c '^Start: ' "$log")" -eq 1 ] && [ ! -s "$work/second.out" ] || fail "the second start ran its own start-up"

kill -TERM "$first"
code=0
wait "$first" || code=$?
first=""
[ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
tr -d '\r' <"$log" | grep -qx "Beenden" || fail "no orderly end"
grep -q 'name="windowState"' "$settings" || fail "windowState not written"
grep -q 'name="state"' "$settings" || fail "state not written"

# A folder in the socket's place: the start said so only on stderr and ended with 0, so a start
# from the menu or at log-in simply did not appear.
mkdir "$XDG_RUNTIME_DIR/tessavox-pro.socket"
"$program" >"$work/refused.out" 2>&1 &
refused=$!
box() { xwininfo -root -tree | awk '/"Tessavox Pro": \(/ && $0 !~ / 1x1\+/ { print $1; exit }'; }
wait_for '[ -n "$(box)" ]' || fail "the refused start showed no box"
xdotool windowfocus --sync "$(box)" key Return
code=0
timeout 20 tail --pid="$refused" -f /dev/null || fail "the refused start did not end when its box was closed"
wait "$refused" || code=$?
[ "$code" -ne 0 ] || fail "the refused start ended with 0"
tr -d '\r' <"$log" | tail -n 1 | grep -q "^Tessavox Pro startet nicht, .*tessavox-pro.socket$" || fail "no log line for the refused start"
echo "2 passed, 0 failed"
