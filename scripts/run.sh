#!/usr/bin/env bash
# Installs what is missing, builds the windowed program and starts it. Arguments go to the program.
# Without a display it says so; the engine-only runner (build/app/tvx_headless) needs none.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --screenshots="* ]]; then
    echo "No display (DISPLAY/WAYLAND_DISPLAY unset): for the engine alone run build/app/tvx_headless (--help); the screenshot mode (--screenshots=FOLDER) works without one." >&2
    exit 1
fi
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target TessavoxPro
exec build/app/program/TessavoxPro "$@"
