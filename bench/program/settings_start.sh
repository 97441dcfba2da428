#!/usr/bin/env bash
# How long the program takes to its window with a planted settings file, on one core: the
# largest kind of file the program writes, files at each bound of the check before JUCE's parser
# and at all of them at once (read), and the files that hung every start before that check
# counted names and entities (moved aside with the notice now). Prints, per file, the time from
# the start to a viewable window, the program's CPU time (user + sys) at that moment, and whether
# the file was kept or moved aside.
#
#   bash bench/program/settings_start.sh build/program/TessavoxPro [core]
#
# Run it with nothing else on the core (default 7). Needs Xvfb, xwininfo and python3.
set -euo pipefail
program="$(realpath "$1")"
core="${2:-7}"
work="$(mktemp -d)"
cleanup() {
    local pid
    for pid in ${prog:-} ${xvfb:-}; do kill -9 "$pid" 2>/dev/null || true; done
    for pid in ${prog:-} ${xvfb:-}; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/files" <<'EOF'
import os, sys, random
out = sys.argv[1]
os.makedirs(out)
NAMES, READING, SIZE = 3000, 2_000_000_000, 8 * 1024 * 1024
theme = '<VALUE name="theme" val="dark"/>'

def reading(pieces):
    """Bytes JUCE's piecewise reading of a value goes over: the length after each piece."""
    total = length = 0
    for piece in pieces:
        length += piece
        total += length
    return total

def spread_value(size, limit):
    """A value of about `size` bytes with as many "&quot;" spread over it as `limit` allows."""
    best, k, step = 1, 1, 1024
    while step:
        n = k + step
        run = size // n - 6
        if reading([run, 1] * n) <= limit:
            k = n
        else:
            step //= 2
    run = size // k - 6
    return ("a" * run + "&quot;") * k

def write(name, body):
    with open(os.path.join(out, name), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>' + theme + body + "</PROPERTIES>\n")

# Like the largest file the program writes: 100 profiles of about 19 KB with their quotes as
# entities, a state record and 100 rules.
rnd = random.Random(1)
params = "{" + ", ".join('&quot;p%03d.someParameter&quot;: %.17g' % (i, rnd.random() * 100) for i in range(111)) + "}"
noise = ",".join("%.6f" % (rnd.random() * 4e6) for _ in range(1025))
profiles = "".join('<VALUE name="profile_%016x" val="{&quot;mic&quot;: &quot;Mikrofon %d xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx&quot;, &quot;params&quot;: %s, &quot;preset&quot;: &quot;Preset&quot;, &quot;modified&quot;: true, &quot;noiseFloor&quot;: -61.2345, &quot;noiseRate&quot;: 48000.0, &quot;noiseProfile&quot;: &quot;%s&quot;}"/>' % (i, i, params, noise) for i in range(100))
rules = '<VALUE name="appRules" val="[' + ", ".join('{&quot;enabled&quot;: true, &quot;process&quot;: &quot;prog%d&quot;, &quot;preset&quot;: &quot;Preset&quot;}' % i for i in range(100)) + ']"/>'
write("largest-like.settings", '<VALUE name="state" val="{&quot;params&quot;: %s}"/>' % params + profiles + rules)

write("names-at-bound.settings", "".join("<n%d/>" % i for i in range(NAMES - 4)))
write("reading-at-bound.settings", '<VALUE name="x" val="%s"/>' % spread_value(SIZE - 1000, READING - 100))
write("size-at-bound.settings", '<VALUE name="x" val="%s"/>' % ("a" * (SIZE - 200)))
write("every-bound-at-once.settings", "".join("<n%d/>" % i for i in range(NAMES - 7)) + '<VALUE name="x" val="%s"/>' % spread_value(SIZE - 64 * 1024, READING - 100))
# The planted files that hung every start.
write("hung-quot-300000.settings", '<VALUE name="x" val="%s"/>' % ("&quot;" * 300000))
with open(os.path.join(out, "hung-names-400000.settings"), "w") as f:
    f.write('<?xml version="1.0"?>\n<PROPERTIES ' + " ".join('a%x=""' % i for i in range(400000)) + '><VALUE name="theme" val="dark"/></PROPERTIES>\n')
EOF

exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1366x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 10 number <&5 || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$number"
ticks="$(getconf CLK_TCK)"

printf "%-30s %10s %10s %10s  %s\n" file bytes "window s" "CPU s" settings
for planted in "$work"/files/*.settings; do
    run="$work/run"
    rm -rf "$run"
    mkdir -p "$run"/{home,config/"Tessavox Pro",data,runtime}
    chmod 700 "$run/runtime"
    cp "$planted" "$run/config/Tessavox Pro/Tessavox Pro.settings"
    export HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime"
    export PULSE_SERVER="unix:$run/no-sound-server"
    start="$(date +%s.%N)"
    taskset -c "$core" "$program" >"$run/program.out" 2>&1 &
    prog=$!
    shown=""
    for _ in $(seq 1 1200); do
        window="$(xwininfo -root -tree 2>/dev/null | awk '/"Tessavox Pro": \(/ { print $1; exit }')"
        if [ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; then
            shown="$(date +%s.%N)"
            break
        fi
        sleep 0.05
    done
    read -r -a stat < "/proc/$prog/stat"
    cpu="$(echo "scale=2; (${stat[13]} + ${stat[14]}) / $ticks" | bc)"
    kept="read"
    ls "$run/config/Tessavox Pro/" | grep -q unlesbar && kept="moved aside"
    if [ -n "$shown" ]; then
        printf "%-30s %10s %10.2f %10s  %s\n" "$(basename "$planted")" "$(stat -c %s "$planted")" "$(echo "$shown - $start" | bc)" "$cpu" "$kept"
    else
        printf "%-30s %10s %10s %10s  %s\n" "$(basename "$planted")" "$(stat -c %s "$planted")" "none in 60" "$cpu" "$kept"
    fi
    kill -9 "$prog" 2>/dev/null || true
    wait "$prog" 2>/dev/null || true
    prog=""
done
