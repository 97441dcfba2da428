#!/usr/bin/env bash
# The built program's window shown again on a screen of its own with Openbox and a tray host
# (trayer): every path that shows it again puts it back where it was, its frame (title bar with
# its buttons) on the screen. The frame came back at y -20 in some tries: the saved position was
# read with the frame counted twice once the window manager had answered. Paths, each repeated:
#   - closed into the tray, the tray host stopped, the program started again (8 times);
#   - closed into the tray, opened with a click on the tray icon;
#   - the host stopped, a second start within the program's wait for a host (the window stays
#     shown: it was minimised again 5 s after the host's end), and after it (the window the
#     program showed minimised comes back);
#   - the program ended, started with --minimized (autostart), then opened by a second start.
# Usage: window_return_run.sh path/to/TessavoxPro [repeats]
set -euo pipefail
program="$(realpath "$1")"
repeats="${2:-8}"
screen_w=1366 screen_h=768
source "$(dirname "$0")/own_display.sh"
trap 'own_display_end ${prog:-} ${host:-}' EXIT
own_display_folders
log="$XDG_CONFIG_HOME/Tessavox Pro/tessavox.log"
fail() { echo "FAIL: $*"; [ -f "$log" ] && tail -n 20 "$log"; exit 1; }
own_display_start "${screen_w}x${screen_h}"
own_display_openbox

start_host() {
    trayer --edge top --align left --height 30 --SetDockType true >"$work/trayer.log" 2>&1 &
    host=$!
    if [ -n "${prog:-}" ]; then
        wait_for '[ -n "$(icon)" ]' || fail "the tray icon did not dock"
    else
        wait_for 'xwininfo -root -tree | grep -q "\"panel\""' || fail "trayer did not start"
    fi
}
stop_host() {
    kill "$host"
    wait "$host" 2>/dev/null || true
    host=""
    wait_for '[ -z "$(icon)" ]' || fail "the icon stayed docked after the host ended"
}
# The main window is the one of the program's windows wider than 900 px; the tray icon is the
# viewable one of 64 px or less.
window_id() { xwininfo -root -tree | awk '/"Tessavox Pro": \(/ { split($0, a, "\\)  "); split(a[2], b, "x"); if (b[1] + 0 > 900) { if (! found) print $1; found = 1 } }'; }
icon() {
    local id
    for id in $(xwininfo -root -tree | awk '/"Tessavox Pro": \(/ { split($0, a, "\\)  "); split(a[2], b, "x"); if (b[1] + 0 <= 64) print $1 }'); do
        xwininfo -id "$id" | grep -q IsViewable && { echo "$id"; return; }
    done
}
map_state() { local id; id="$(window_id)"; [ -n "$id" ] && xwininfo -id "$id" | sed -n 's/.*Map State: //p'; return 0; }
shown() { [ "$(map_state)" = IsViewable ] && xprop -id "$(window_id)" _NET_FRAME_EXTENTS | grep -q ","; }
# The frame's outer corner and the content's size: "x y w h".
frame_place() {
    local id left right top bottom x y w h
    id="$(window_id)"
    read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    x="$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left X: *//p')"
    y="$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left Y: *//p')"
    w="$(xwininfo -id "$id" | sed -n 's/.*Width: *//p')"
    h="$(xwininfo -id "$id" | sed -n 's/.*Height: *//p')"
    [ $((x - left)) -ge 0 ] && [ $((y - top)) -ge 0 ] && [ $((x + w + right)) -le $screen_w ] && [ $((y + h + bottom)) -le $screen_h ] \
        || fail "$2: the frame is off the screen: content ${w}x${h} at $x,$y, frame $left $right $top $bottom"
    eval "$1=\"$((x - left)) $((y - top)) $w $h\""
}
expect_back() { # what, then the place the window had
    wait_for shown || fail "$1: the window was not shown"
    sleep 1 # the window manager places it
    local now
    frame_place now "$1"
    [ "$now" = "$place" ] || fail "$1: the window came back at $now, not where it was ($place)"
}
close_into_tray() {
    xdotool windowactivate --sync "$(window_id)" key --clearmodifiers alt+F4
    wait_for '[ "$(map_state)" != IsViewable ]' || fail "closing did not hide the window"
}
dismiss_hint() { # the once-only hint after the first close into the tray ("Tessavox Pro läuft weiter")
    local box=""
    hint_box() { xwininfo -root -tree | awk '/"Tessavox Pro [^"]+": \(/ { if (! found) print $1; found = 1 }'; }
    wait_for 'box="$(hint_box)"; [ -n "$box" ] && xwininfo -id "$box" | grep -q IsViewable' || fail "no hint box after the first close"
    xdotool windowactivate --sync "$box" key Return
    wait_for '[ -z "$(hint_box)" ]' || fail "the hint box did not close"
}
second_start() { timeout 20 "$program" >/dev/null 2>&1 || fail "a second start ended with $?"; }

start_host
"$program" >"$work/program.out" 2>&1 &
prog=$!
wait_for shown || fail "no first window"
sleep 1
frame_place place "first window"
echo "first window: frame at and content size $place"

close_into_tray
dismiss_hint
stop_host
for i in $(seq 1 "$repeats"); do
    second_start
    expect_back "second start without a tray host, try $i"
    start_host
    close_into_tray
    stop_host
done
echo "second start without a tray host: back in place $repeats of $repeats"

start_host
second_start
wait_for shown || fail "the window was not shown"
for i in 1 2 3; do
    close_into_tray
    read -r ix iy < <(xwininfo -id "$(icon)" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
    xdotool mousemove $((ix + 8)) $((iy + 8)) click 1
    expect_back "tray click, try $i"
done
echo "tray click: back in place 3 of 3"

for i in 1 2; do
    close_into_tray
    stop_host
    second_start
    expect_back "second start while waiting for a host, try $i"
    sleep 6 # past the program's wait for a host (5 s)
    [ "$(map_state)" = IsViewable ] || fail "the window shown by the second start was minimised afterwards (try $i)"
    start_host
done
echo "second start while waiting for a host: stays shown 2 of 2"

for i in 1 2; do
    close_into_tray
    stop_host
    # Nothing can open the hidden window now: after 5 s the program shows it minimised.
    wait_for '[ -n "$(window_id)" ] && xprop -id "$(window_id)" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN' 150 \
        || fail "the window hidden into the ended host was not given back minimised"
    second_start
    expect_back "second start after the host was given up, try $i"
    start_host
done
echo "host given up, then a second start: back in place 2 of 2"

for i in 1 2; do
    kill -TERM "$prog"
    wait "$prog" || fail "the program ended with $? after SIGTERM"
    "$program" --minimized >"$work/program.out" 2>&1 &
    prog=$!
    wait_for '[ -n "$(icon)" ]' || fail "the minimised start docked no icon"
    [ -z "$(window_id)" ] || fail "--minimized showed a window"
    second_start
    expect_back "--minimized, then a second start, try $i"
done
echo "--minimized, then opened: back in place 2 of 2"
echo "5 passed, 0 failed"
