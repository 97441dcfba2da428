#!/usr/bin/env bash
# Installs what is missing, builds the headless runner and starts it (the windowed program comes
# with the user interface). Arguments go to the runner; --help lists them.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tvx_headless
exec build/tools/tvx_headless "$@"
