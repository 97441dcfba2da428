# Sourced by the window scripts: the built program in folders of its own (no sound server) on a
# display of its own, with or without Openbox.
#   own_display_folders            $work with HOME and the XDG folders, exported
#   own_display_start WxH          Xvfb on the first free display, exported as DISPLAY
#   own_display_openbox            Openbox on it, once it manages windows
#   own_display_end PID...         ends those processes, then Openbox and Xvfb, removes $work
# The caller sets `set -euo pipefail` and calls own_display_end from its EXIT trap.
fail() { echo "FAIL: $*"; exit 1; }
wait_for() { for _ in $(seq 1 "${2:-300}"); do if eval "$1"; then return 0; fi; sleep 0.1; done; return 1; }

own_display_folders() {
    work="$(mktemp -d)"
    mkdir -p "$work"/{home,config,data,runtime}
    chmod 700 "$work/runtime"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
    export PULSE_SERVER="unix:$work/no-sound-server"
}

own_display_start() {
    local number
    exec 5<> <(:)
    Xvfb -displayfd 5 -screen 0 "$1x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    own_xvfb=$!
    read -r -t 10 number <&5 || fail "Xvfb did not start"
    export DISPLAY=":$number"
}

own_display_openbox() {
    openbox >"$work/openbox.log" 2>&1 &
    own_wm=$!
    wait_for 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || { cat "$work/openbox.log"; fail "openbox did not start within 30 s"; }
}

own_display_end() {
    local pid
    for pid in "$@" ${own_wm:-} ${own_xvfb:-}; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
    for pid in "$@" ${own_wm:-} ${own_xvfb:-}; do [ -n "$pid" ] && wait "$pid" 2>/dev/null || true; done
    [ -n "${work:-}" ] && rm -rf "$work"
    return 0
}
