#!/usr/bin/env bash
# The screenshot mode of the built program in a temporary HOME where the files JUCE reads on its
# own are planted: ~/.config/user-dirs.dirs as a FIFO (JUCE read it whole and blocking for the
# configuration folder before any settings: no window, SIGTERM ignored), FIFOs and links to
# /dev/zero named like fonts in both user font folders, and two folder links back into
# ~/.fonts (JUCE's font scan follows links; FreeType opens each font blocking). The run must end
# by itself with its thirteen PNGs; the log names the font folders left out.
# Usage: planted_files_run.sh path/to/TessavoxPro
set -euo pipefail
program="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,runtime} "$work/home/.config" "$work/home/.fonts/sub" "$work/home/.local/share/fonts/deeper/still"
chmod 700 "$work/runtime"
# XDG_CONFIG_HOME unset: the configuration folder comes from user-dirs.dirs as JUCE looks it up.
unset XDG_CONFIG_HOME XDG_DATA_HOME JUCE_FONT_PATH
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/no-server"

mkfifo "$HOME/.config/user-dirs.dirs"
mkfifo "$HOME/.fonts/sub/planted.ttf"
ln -s /dev/zero "$HOME/.fonts/zero.otf"
ln -s .. "$HOME/.fonts/sub/up"
ln -s "$HOME/.fonts" "$HOME/.fonts/sub/home"
mkfifo "$HOME/.local/share/fonts/deeper/still/planted.PCF"

fail() { echo "FAIL: $*"; exit 1; }
shots="$work/shots"
# SIGKILL: a program held by a FIFO ignores SIGTERM.
status=0
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY timeout -s KILL 120 "$program" "--screenshots=$shots") || status=$?
[ "$status" -eq 0 ] || fail "exit code $status (137: killed after 120 s)"
count="$(find "$shots" -name '*.png' | wc -l)"
[ "$count" -eq 13 ] || fail "$count screenshots instead of 13"

log="$HOME/.config/Tessavox Pro/tessavox.log"
[ -f "$log" ] || fail "no log at $log"
lines="$(tr -d '\r' <"$log")" # JUCE's log ends its lines with CR LF
grep -q "^Schriftordner übergangen (.*): $HOME/.fonts\$" <<<"$lines" || fail "~/.fonts not named as left out"
grep -q "^Schriftordner übergangen (keine reguläre Datei: .*planted.PCF): $HOME/.local/share/fonts\$" <<<"$lines" \
    || fail "~/.local/share/fonts not named as left out"
echo "1 passed, 0 failed"
