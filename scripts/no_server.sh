#!/usr/bin/env bash
# Runs a command where no sound server can be reached: PULSE_SERVER names a socket that does not
# exist (libpulse then neither connects nor starts a daemon) and XDG_RUNTIME_DIR and HOME are
# fresh empty folders, removed afterwards. Tests that behave differently without a server (the
# ALSA fallback, time-outs) run their no-server path here.
#
#   scripts/no_server.sh COMMAND [ARGUMENTS...]
set -uo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p -m 700 "$work/xdg" "$work/home"
PULSE_SERVER="unix:$work/no-such-socket" XDG_RUNTIME_DIR="$work/xdg" HOME="$work/home" "$@"
