#!/usr/bin/env bash
# Layer check: every quoted include points down the table of layers, and the DSP core and the
# update verification stay free of JUCE. Header-only slips that the link does not catch show
# up here. Prints each offending line and exits 1; silent and 0 when the layers are clean.
#
#   engine/core, verify   include nothing above them, no JUCE
#   engine/audio          nothing from app, ui, account, updater
#   app                   nothing from ui, account, updater (app/program, the program itself, is
#                         the top and may include every layer)
#   ui/widgets            nothing from ui/pages, account
#   updater               only verify (and no JUCE)
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

status=0

# forbid <what> <pathspec...>: quoted includes matching the pattern in the given folders.
forbid() {
    local pattern="$1"
    shift
    local hits
    hits="$(git grep -n -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*$pattern" -- "$@" 2>/dev/null)"
    if [ -n "$hits" ]; then
        echo "$hits"
        status=1
    fi
}

above_core='"(engine/audio|app|ui|account|updater|tools)/'
forbid "$above_core" 'engine/core/*' 'verify/*'
forbid '"engine/' 'verify/*'
forbid '<juce_' 'engine/core/*' 'verify/*' 'updater/*'
forbid '"(app|ui|account|updater|tools)/' 'engine/audio/*'
forbid '"(ui|account|updater|tools)/' 'app/*' ':(exclude)app/program/*'
forbid '"(ui/pages|account)/' 'ui/widgets/*'
forbid '"(engine|app|ui|account|tools)/' 'updater/*'

[ "$status" -eq 0 ] || echo "layer check failed: the includes above point up the layer table (see the table at the top of scripts/check-layers.sh)" >&2
exit "$status"
