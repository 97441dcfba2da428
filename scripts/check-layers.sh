#!/usr/bin/env bash
# Layer check: the folders are the layers. Every quoted include of a folder names a folder in
# that folder's row below (its own folder or one beneath it), and the DSP core, the update
# verification and the updater stay free of JUCE. Header-only slips that the link does not
# catch show up here. Prints each offending line and exits 1; silent and 0 when the layers are
# clean.
#
# Lowest first. A folder that is not in the table (tests/, bench/, fuzz/) may include anything.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

#          folder         may include
layers=(
    "engine/core          engine/core"
    "verify               verify"
    "engine/audio         engine/audio engine/core"
    "base                 base"
    "app                  app base engine/audio engine/core"
    "account/net          account/net base"
    "account/sync         account/sync base verify"
    "account              account account/net account/sync app base engine/audio engine/core verify"
    "ui/widgets           ui/widgets app base engine/audio engine/core"
    "ui                   ui ui/widgets account app base engine/audio engine/core"
    "program              program ui ui/widgets account app base engine/audio engine/core"
    "tools                tools app base engine/audio engine/core"
    "updater              updater verify"
)

status=0
report() {
    echo "$1"
    status=1
}

# One pass over every quoted include: a file belongs to the longest folder of the table that
# holds it, and so does an included path.
hits="$(git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' 2>/dev/null |
    awk -v table="$(printf '%s\n' "${layers[@]}")" '
        BEGIN {
            n = split(table, rows, "\n")
            for (i = 1; i <= n; i++) {
                k = split(rows[i], f, " ")
                if (k == 0) continue
                names[++count] = f[1]
                for (j = 2; j <= k; j++) ok[f[1] SUBSEP f[j]] = 1
            }
        }
        function folder_of(path,   i, best) {
            best = ""
            for (i = 1; i <= count; i++)
                if (index(path, names[i] "/") == 1 && length(names[i]) > length(best)) best = names[i]
            return best
        }
        {
            file = $0; sub(/:.*/, "", file)
            included = $0; sub(/^[^"]*"/, "", included); sub(/".*/, "", included)
            from = folder_of(file); to = folder_of(included)
            if (from != "" && to != "" && !((from SUBSEP to) in ok))
                print $0 "   (" from " may not include " to ")"
        }')"
[ -z "$hits" ] || report "$hits"

juce="$(git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<juce_' -- 'engine/core/*' 'verify/*' 'updater/*' 2>/dev/null)"
[ -z "$juce" ] || report "$juce   (no JUCE below engine/audio, nor in the updater)"

[ "$status" -eq 0 ] || echo "layer check failed: the includes above point up or sideways (see the table at the top of scripts/check-layers.sh)" >&2
exit "$status"
