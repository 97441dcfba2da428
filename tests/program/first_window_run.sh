#!/usr/bin/env bash
# The built program's first window on a 1366 x 768 screen under a window manager (Openbox, on a
# display of its own): the window with its title bar and borders ("_NET_FRAME_EXTENTS") lies
# wholly on the screen. Without the frame counted, 768 px of content and a 20 px title bar put its
# bottom edge off the screen.
# Usage: first_window_run.sh path/to/TessavoxPro
set -euo pipefail
program="$(realpath "$1")"
work="$(mktemp -d)"
cleanup() {
    local pid
    for pid in ${prog:-} ${wm:-} ${xvfb:-}; do kill "$pid" 2>/dev/null || true; done
    for pid in ${prog:-} ${wm:-} ${xvfb:-}; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{home,config,data,runtime}
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
export PULSE_SERVER="unix:$work/no-sound-server"
fail() { echo "FAIL: $*"; exit 1; }
wait_for() { for _ in $(seq 1 300); do if eval "$1"; then return 0; fi; sleep 0.1; done; return 1; }

exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 10 number <&5 || fail "Xvfb did not start"
export DISPLAY=":$number"
openbox >"$work/openbox.log" 2>&1 &
wm=$!
wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || { cat "$work/openbox.log"; fail "openbox did not start within 30 s"; }

"$program" >"$work/program.out" 2>&1 &
prog=$!
window=""
find_window() { window="$(xwininfo -root -tree | awk '/"Tessavox Pro": \(/ { print $1; exit }')"; [ -n "$window" ]; }
wait_for 'find_window && xwininfo -id "$window" | grep -q "IsViewable" && xprop -id "$window" _NET_FRAME_EXTENTS | grep -q ","' \
    || fail "no framed window"
sleep 1 # a window manager may still place it
read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
x="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')"
y="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')"
w="$(xwininfo -id "$window" | sed -n 's/.*Width: *//p')"
h="$(xwininfo -id "$window" | sed -n 's/.*Height: *//p')"
echo "window ${w}x${h} at ${x},${y}; frame left $left right $right top $top bottom $bottom"
[ "$top" -gt 0 ] || fail "the window manager gave no title bar"
[ $((x - left)) -ge 0 ] && [ $((y - top)) -ge 0 ] || fail "the frame starts off the screen"
[ $((x + w + right)) -le 1366 ] && [ $((y + h + bottom)) -le 768 ] || fail "the frame ends off the screen: bottom edge at $((y + h + bottom))"
echo "1 passed, 0 failed"
