#!/usr/bin/env bash
# Builds the windowed program and starts it, as the desktop user (it needs that user's sound
# session and settings). Arguments go to the program. TVX_JOBS sets the parallel build jobs
# (default: all cores).
#
# Packages: `sudo bash scripts/setup.sh` once; this script only checks them and says the command
# when something is missing. Under sudo it refuses. Without a display it still builds, then says
# so and names the engine-only runner build/tools/tvx_headless, which needs none.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="${TVX_JOBS:-$(nproc)}"
printf -v here_run '%q' "$top/scripts/run.sh"
printf -v here_setup '%q' "$top/scripts/setup.sh"

# Started through sudo (or doas, pkexec) from a desktop session, the program would run as root:
# in root's sound session (none, on a desktop) with root's settings, and the build folder would
# belong to root.
if [ "$(id -u)" -eq 0 ]; then
    by="${SUDO_USER:-${DOAS_USER:-}}"
    [ -n "$by" ] || [ -z "${PKEXEC_UID:-}" ] || by="uid $PKEXEC_UID"
    if [ -n "$by" ] && [ "$by" != root ]; then
        echo "Do not start Tessavox Pro with sudo: it has to run as you ($by), in your sound session." >&2
        echo "Install the packages once with: sudo bash $here_setup" >&2
        echo "then start it without sudo:     bash $here_run" >&2
        exit 1
    fi
    echo "Running as root: the program uses root's sound session and settings, not a desktop user's." >&2
fi

display=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --screenshots="* ]]; then
    display=0
fi

# As a user: checks the packages (and names the sudo command when some are missing), fetches
# the RNNoise package. As root (no sudo): installs what is missing.
bash scripts/setup.sh

# Tests and benchmarks stay in the build only when their packages are there (setup.sh --test).
options=()
if ! bash scripts/setup.sh --check --test >/dev/null 2>&1; then
    options=(-DTVX_BUILD_TESTS=OFF -DTVX_BUILD_BENCH=OFF)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
if [ ! -x build/program/TessavoxPro ]; then
    echo "First build: this takes several minutes ($jobs parallel jobs; TVX_JOBS sets them)."
fi
cmake --build build -j "$jobs" --target TessavoxPro tvx_headless

if [ "$display" = 0 ]; then
    echo "No display (DISPLAY/WAYLAND_DISPLAY unset): the window cannot open. The engine alone runs without one: build/tools/tvx_headless --help; so does the screenshot mode: bash $here_run --screenshots=FOLDER" >&2
    exit 1
fi
exec build/program/TessavoxPro "$@"
