#pragma once

#include "engine/core/ChainParams.h"

namespace tvx
{
/** The one-click adjustments offered after a calibration, passed as an int (in button order). */
enum QuickTweak : int
{
    KeepNatural = 0,
    Warmer = 1,
    Punchier = 2,
    Clearer = 3,
    MoreBass = 4,
    LessNoise = 5
};

/** The record that is actually processed: the base shifted by the eight macro dials, with those
    dials stored in its macros section, sanitized. The base itself is not touched. */
ChainParams applyMacros (const ChainParams& base, const Macros& macros);

/** Applies one quick adjustment in place, then sanitizes. Unknown kinds only sanitize. */
void applyQuickTweak (ChainParams& params, int kind);

} // namespace tvx
