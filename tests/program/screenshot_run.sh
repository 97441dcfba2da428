#!/usr/bin/env bash
# The screenshot mode of the built program in a temporary HOME: thirteen PNGs of 2640 x 1720 in
# a folder with a blank, exit code 0, no connection to a sound server (though the cable pair is
# kept), the state record and the microphone profiles unchanged, "theme" stored, "uiMode"
# restored.
# Usage: screenshot_run.sh path/to/TessavoxPro
set -euo pipefail
program="$(realpath "$1")"
work="$(mktemp -d)"
trap '[ -n "${listener:-}" ] && kill "$listener" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work"/{home,config,data,runtime}
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"

# A sound server that only counts who knocks.
export PULSE_SERVER="unix:$work/pulse.sock"
python3 - "$work/pulse.sock" "$work/knocks" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8)
while True:
    c, _ = s.accept(); open(sys.argv[2], "a").write("knock\n"); c.close()
PY
listener=$!

settings="$XDG_CONFIG_HOME/Tessavox Pro/Tessavox Pro.settings"
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="cablePairKept" val="1"/>
  <VALUE name="inputDevice" val="Mikrofon (USB Audio)"/>
  <VALUE name="profile_Mikrofon (USB Audio)" val="{&quot;gainDb&quot;:4.5}"/>
  <VALUE name="state" val="{&quot;preset&quot;:&quot;Natural Studio&quot;}"/>
  <VALUE name="theme" val="light"/>
  <VALUE name="uiMode" val="1"/>
</PROPERTIES>
XML
value() { grep -F "name=\"$1\"" "$settings" | tr -d '\r' || true; }
state_before="$(value state)"; profile_before="$(value 'profile_Mikrofon (USB Audio)')"

fail() { echo "FAIL: $*"; exit 1; }
shots="$work/my shots"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$program" "--screenshots=$shots" --theme=dark --lang=en) \
    || fail "exit code $?"

count=0
for png in "$shots"/*.png; do
    size="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")"
    [ "$size" = "2640x1720" ] || fail "$png is $size"
    count=$((count + 1))
done
[ "$count" -eq 13 ] || fail "$count screenshots instead of 13"
[ ! -e "$work/knocks" ] || fail "the screenshot mode connected to the sound server"
[ "$(value state)" = "$state_before" ] || fail "state changed: [$state_before] -> [$(value state)]"
[ "$(value 'profile_Mikrofon (USB Audio)')" = "$profile_before" ] || fail "profile changed"
value theme | grep -q 'val="dark"' || fail "theme not stored"
value uiMode | grep -q 'val="1"' || fail "uiMode not restored"
[ ! -e "$XDG_CONFIG_HOME/autostart" ] || fail "autostart touched"
echo "1 passed, 0 failed"
