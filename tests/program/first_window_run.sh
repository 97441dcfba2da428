#!/usr/bin/env bash
# The built program's first window on a screen of its own (a display of its own): the window with
# its title bar, the title bar's buttons and the borders ("_NET_FRAME_EXTENTS" under a window
# manager) lies wholly on the screen. On 1366 x 768 without the frame counted, 768 px of content
# and a 20 px title bar put its bottom edge off the screen; on 800 x 600 (smaller than the
# 1020 x 680 the pages are laid out for) the window was centred, its title bar and close button
# above and left of the screen, with Openbox and without a window manager.
# Usage: first_window_run.sh path/to/TessavoxPro [WIDTHxHEIGHT] [openbox|none]
set -euo pipefail
program="$(realpath "$1")"
size="${2:-1366x768}"
manager="${3:-openbox}"
screen_w="${size%x*}" screen_h="${size#*x}"
source "$(dirname "$0")/own_display.sh"
trap 'own_display_end ${prog:-}' EXIT
own_display_folders
fail() { echo "FAIL ($size, $manager): $*"; exit 1; }
own_display_start "$size"
[ "$manager" != openbox ] || own_display_openbox

"$program" >"$work/program.out" 2>&1 &
prog=$!
window=""
find_window() { window="$(xwininfo -root -tree | awk '/"Tessavox Pro": \(/ { print $1; exit }')"; [ -n "$window" ]; }
framed() { [ "$manager" != openbox ] || xprop -id "$window" _NET_FRAME_EXTENTS | grep -q ","; }
wait_for 'find_window && xwininfo -id "$window" | grep -q "IsViewable" && framed' || fail "no window"
sleep 1 # a window manager may still place it
left=0 right=0 top=0 bottom=0
if [ "$manager" = openbox ]; then
    read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    [ "$top" -gt 0 ] || fail "the window manager gave no title bar"
fi
x="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')"
y="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')"
w="$(xwininfo -id "$window" | sed -n 's/.*Width: *//p')"
h="$(xwininfo -id "$window" | sed -n 's/.*Height: *//p')"
echo "$size, $manager: window ${w}x${h} at ${x},${y}; frame left $left right $right top $top bottom $bottom"
[ $((x - left)) -ge 0 ] && [ $((y - top)) -ge 0 ] || fail "the frame starts off the screen, at $((x - left)),$((y - top))"
[ $((x + w + right)) -le "$screen_w" ] || fail "the frame's right edge with the title bar's buttons is off the screen, at $((x + w + right))"
[ $((y + h + bottom)) -le "$screen_h" ] || fail "the frame ends off the screen: bottom edge at $((y + h + bottom))"
echo "1 passed, 0 failed"
