#!/usr/bin/env bash
# The screenshot mode beside a sound server: with the user's cable pair kept ("cablePairKept"),
# a screenshot run on each private test bed (PulseAudio, then PipeWire; no cable on it) leaves the
# server's modules as they were: it loads no cable pair and nothing else.
#
#   tests/program/screenshot_bed_run.sh [BUILD_DIR]      (default: build)
#
# TVX_SOUND_SERVERS names the beds (default "pulseaudio pipewire").
set -uo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
program="$build/program/TessavoxPro"
[ -x "$program" ] || { echo "missing $program (build TessavoxPro first)" >&2; exit 1; }

# shellcheck source=../support/pulse_testbed.sh
source "$top/tests/support/pulse_testbed.sh"
trap pulse_testbed_stop EXIT

modules() { pactl list modules short | awk '{ $1 = ""; print }' | sort; }

status=0
for server in ${TVX_SOUND_SERVERS:-pulseaudio pipewire}; do
    echo "== the screenshot mode on the $server test bed"
    export TVX_SOUND_SERVER="$server"
    pulse_testbed_start --no-cable || { status=1; continue; }
    settings="$XDG_CONFIG_HOME/Tessavox Pro/Tessavox Pro.settings"
    mkdir -p "$(dirname "$settings")"
    cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="cablePairKept" val="1"/>
</PROPERTIES>
XML
    before="$(modules)"
    if ! (cd "$TVX_E2E_DIR" && env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$program" "--screenshots=$TVX_E2E_DIR/shots"); then
        echo "FAIL: the screenshot run ended with an error"; status=1
    fi
    # The keeper checks at once when it starts, and a run takes seconds: a pair it made is there.
    after="$(modules)"
    if [ "$before" != "$after" ]; then
        echo "FAIL: the screenshot run changed the modules:"; diff <(echo "$before") <(echo "$after"); status=1
    elif pactl list sinks short | grep -q cable; then
        echo "FAIL: a cable sink appeared"; status=1
    else
        echo "$(echo "$after" | wc -l) modules before and after: unchanged"
    fi
    pulse_testbed_stop
done
[ $status -eq 0 ] && echo "1 passed, 0 failed"
exit $status
