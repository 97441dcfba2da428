#!/usr/bin/env bash
# Installs what is missing, builds the windowed program and starts it. Arguments go to the program.
# Without a display it says so; the engine-only runner (build/tools/tvx_headless) needs none.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --screenshots="* ]]; then
    echo "No display (DISPLAY/WAYLAND_DISPLAY unset): the engine alone runs without one, see build/tools/tvx_headless --help (cmake --build build --target tvx_headless); so does the screenshot mode (--screenshots=FOLDER)." >&2
    exit 1
fi
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target TessavoxPro
exec build/program/TessavoxPro "$@"
